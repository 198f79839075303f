// Unit tests of the encode chain: header lines, the transfer encodings byte for byte, part headers and
// the layout of composed messages. Oracles (Python's email package, munpack, ripmime, reformime, the
// library's decoder, an SMTP server) are in tests/mime_encode.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "mailnet/mime_encode_mail.h"
#include "mailnet/testing/non_regular_files.h"
#include "tests/support/test_support.h"

namespace {

using kaldera::test::ReadFile;
using kaldera::test::WriteFile;

// Re-exports the protected field writers so the tests can call them with a null line.
class Head : public CEncodeHEAD {
public:
    using CEncodeHEAD::EncodeFieldCc;
    using CEncodeHEAD::EncodeFieldDate;
    using CEncodeHEAD::EncodeFieldFrom;
    using CEncodeHEAD::EncodeFieldMailerX;
    using CEncodeHEAD::EncodeFieldPriorityX;
    using CEncodeHEAD::EncodeFieldReferences;
    using CEncodeHEAD::EncodeFieldSubject;
    using CEncodeHEAD::EncodeFieldTo;
};

// Re-exports the protected base64 helpers and EncodeBinHex for direct calls.
class Atch : public CEncodeATCH {
public:
    using CEncodeATCH::EncodeBase64Bytes;
    using CEncodeATCH::EncodeBinHex;
    using CEncodeATCH::FindBase64Val;
};

// Runs `write` on a temporary stream and gives what it wrote.
template <typename Write>
std::string Captured(int* result, Write write) {
    // An anonymous temporary file, closed by fclose when the pointer goes, so each call reads back
    // only its own output.
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::tmpfile(), std::fclose);
    *result = write(file.get());
    // Flushing before the rewind makes the buffered writes visible to the reads that follow.
    std::fflush(file.get());
    std::rewind(file.get());
    std::string text;
    char buffer[4096];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, file.get())) > 0;) {
        text.append(buffer, got);
    }
    return text;
}

std::string Repeat(const std::string& text, int times) {
    std::string all;
    for (int i = 0; i < times; ++i) {
        all += text;
    }
    return all;
}

}  // namespace

TEST(EncodeHEAD, HeaderLinesInOrder) {
    CEncodeHEAD head;
    // Any text is taken as the date verbatim, which lets the expected header be fixed.
    head.sendDate = "whatever text";
    head.from = "a@x.org";
    head.to = "b@x.org";
    head.cc = "c@x.org, d@x.org";
    head.subject = "hello";
    head.references = "<r@x>";
    // Priority is not optional, so an empty value still gives "X-Priority: \r\n".
    head.priority.Empty();
    CString header;
    ASSERT_EQ(head.EncodeMessageHEAD(&header), 0);
    // Content-Type and the encoding come from the untouched part fields: TEXT/PLAIN with US-ASCII,
    // and BINARY.
    EXPECT_EQ(header.str(),
              "Date: whatever text\r\nFrom: a@x.org\r\nTo: b@x.org\r\nCc: c@x.org, d@x.org\r\n"
              "Subject: hello\r\nContent-Type: TEXT/PLAIN;\r\n\tCharset=US-ASCII\r\n"
              "Content-Transfer-Encoding: BINARY\r\nReferences: <r@x>\r\nX-Priority: \r\n"
              "X-Mailer: Vizorovi Revu Vivedov\r\nMIME-Version: 1.0\r\n\r\n");

    // Optional lines left out; the date of now, in GMT with English names.
    CEncodeHEAD bare;
    // An empty encoding drops the Content-Transfer-Encoding line, as the expected text below
    // shows.
    bare.encodeType.Empty();
    ASSERT_EQ(bare.EncodeMessageHEAD(&header), 0);
    const std::string text = header.str();
    const size_t end = text.find("\r\n");
    const std::string date = text.substr(0, end);
    // The date changes with each run. Only its length, compared with a sample of the same format,
    // and its " GMT" end are checked.
    EXPECT_EQ(date.size(), std::string("Date: Tue, 09 May 00 14:03:07 GMT").size()) << date;
    EXPECT_EQ(date.substr(date.size() - 4), " GMT");
    EXPECT_EQ(text.substr(end + 2),
              "Subject: \r\nContent-Type: TEXT/PLAIN;\r\n\tCharset=US-ASCII\r\n"
              "X-Priority: 0\r\nX-Mailer: Vizorovi Revu Vivedov\r\nMIME-Version: 1.0\r\n\r\n");

    // An empty content type stops the header with the Content-Type writer's code.
    bare.contentType.Empty();
    // -326 comes from the Content-Type writer. The lines built before it stay in `header`, but the
    // MIME-Version line is never reached.
    EXPECT_EQ(bare.EncodeMessageHEAD(&header), -326);
    EXPECT_EQ(header.Find("MIME-Version"), -1);
    EXPECT_EQ(bare.EncodeMessageHEAD(nullptr), -321);

    bare.from = "x";
    bare.subject = "s";
    // Initialization clears the message fields and restores the part defaults such as TEXT/PLAIN.
    ASSERT_EQ(bare.InitializeEncodeHEAD(), 0);
    EXPECT_TRUE(bare.from.IsEmpty());
    EXPECT_TRUE(bare.subject.IsEmpty());
    EXPECT_EQ(bare.contentType, "TEXT/PLAIN");
    EXPECT_EQ(bare.priority, "0");
}

TEST(EncodeHEAD, NullOutputsGiveEachWritersCode) {
    Head head;
    EXPECT_EQ(head.EncodeFieldDate(nullptr), -321);
    EXPECT_EQ(head.EncodeFieldFrom(nullptr), -322);
    EXPECT_EQ(head.EncodeFieldTo(nullptr), -323);
    EXPECT_EQ(head.EncodeFieldCc(nullptr), -324);
    EXPECT_EQ(head.EncodeFieldSubject(nullptr), -325);
    EXPECT_EQ(head.EncodeFieldPriorityX(nullptr), -329);
    EXPECT_EQ(head.EncodeFieldMailerX(nullptr), -330);
    // References reports -330, the same code as X-Mailer.
    EXPECT_EQ(head.EncodeFieldReferences(nullptr), -330);
}

TEST(EncodeATCH, TransferEncodingsOfFilesAndTexts) {
    struct Case {
        const char* name;
        const char* encoding;
        std::string content;
        int result;
        std::string output;
    };
    // 200 letters give two soft breaks, each after 73 characters, with 54 left over: 73 + 73 + 54
    // = 200.
    const std::string letters(200, 'q');
    // Worked values: one zero byte is two zero sextets, "AA", plus "==". 0xFF 0xFF gives sextets
    // 63, 63 and 60, so "//8=". 57 bytes of 'M' (0x4D4D4D per group, sextets 19, 20, 53, 13) make
    // 19 groups of "TU1N", exactly one 76-character line.
    const Case cases[] = {
        {"base64 one byte", "BASE64", std::string(1, '\0'), 0, "AA==\r\n"},
        {"base64 two bytes", "base64", "\xFF\xFF", 0, "//8=\r\n"},
        {"base64 57 bytes", "BASE64", std::string(57, 'M'), 0, Repeat("TU1N", 19) + "\r\n"},
        {"base64 empty", "BASE64", "", 0, ""},
        {"qp specials", "QUOTED-PRINTABLE", "a=b\r\n\xE9\tz", 0, "a=3Db=0D=0A=E9\tz"},
        {"qp final blank", "QUOTED-PRINTABLE", "end ", 0, "end=20"},
        {"qp final tab", "QUOTED-PRINTABLE", "end\t", 0, "end=09"},
        {"qp soft breaks", "QUOTED-PRINTABLE", letters, 0,
         std::string(73, 'q') + "=\r\n" + std::string(73, 'q') + "=\r\n" + std::string(54, 'q')},
        {"qp empty", "QUOTED-PRINTABLE", "", 0, ""},
        {"7bit", "7BIT", "plain\r\ntext", 0, "plain\r\ntext"},
        {"8bit", "8BIT", "\xE9t\xE9", 0, "\xE9t\xE9"},
        {"binary", "BINARY", std::string("a\0b", 3), 0, std::string("a\0b", 3)},
        {"binhex", "BINHEX40", "x", -394, ""},
        {"unknown name", "X-UUENCODE", "x", -394, ""},
    };
    kaldera::test::TempRoot root;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = root.Path("in");
        // The same path is rewritten for each case, so each case reads only its own content.
        WriteFile(path, c.content);
        CEncodeATCH file;
        file.encodeType = c.encoding;
        file.filePath = CString(path);
        int result = 1;
        std::string output =
            Captured(&result, [&](FILE* out) { return file.EncodeAttachmentToFile(out, 0); });
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(output, c.output);
        CEncodeATCH text;
        text.encodeType = c.encoding;
        text.messageText = CString(c.content);
        std::string fromText =
            Captured(&result, [&](FILE* out) { return text.EncodeMessageTextToFile(out, 0); });
        EXPECT_EQ(result, c.content.empty() ? 0 : c.result);  // an empty text writes nothing, 0
        // Both forms must give the same bytes. For the refused encodings both write nothing.
        EXPECT_EQ(fromText, output);
    }
}

TEST(EncodeATCH, Base64LinesAndGroups) {
    kaldera::test::TempRoot root;
    std::string bytes;
    for (int i = 0; i < 58; ++i) {
        // The values wrap past 127; only the count, 58, matters to the line layout checked.
        bytes += static_cast<char>(i * 7);
    }
    WriteFile(root.Path("58"), bytes);
    CEncodeATCH part;
    part.encodeType = "BASE64";
    part.filePath = CString(root.Path("58"));
    int result = 1;
    const std::string output =
        Captured(&result, [&](FILE* out) { return part.EncodeAttachmentToFile(out, 0); });
    ASSERT_EQ(result, 0);
    // 57 of the 58 bytes fill one 76-character line plus CR LF. The last byte gives one
    // 4-character group and its CR LF: 76 + 2 + 4 + 2 = 84.
    ASSERT_EQ(output.size(), 76u + 2 + 4 + 2);
    EXPECT_EQ(output.substr(76, 2), "\r\n");
    // Offset 80 is the third character of the final group, so only the padding "==" and the line
    // end remain.
    EXPECT_EQ(output.substr(80), "==\r\n");

    Atch atch;
    unsigned char in[3] = {'M', 'a', 'n'}, out[4];
    // "Man" is 0x4D 0x61 0x6E, sextets 19, 22, 5 and 46, giving "TWFu". With count 1 only 'M' is
    // used, sextets 19 and 16, padded with two '='.
    atch.EncodeBase64Bytes(in, out, 3);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 4), "TWFu");
    atch.EncodeBase64Bytes(in, out, 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 4), "TQ==");
    EXPECT_EQ(atch.FindBase64Val('A'), 0);
    EXPECT_EQ(atch.FindBase64Val('/'), 63);
    // '=' is padding, not an alphabet character, so it gets 255.
    EXPECT_EQ(atch.FindBase64Val('='), 255);
}

TEST(EncodeATCH, SevenBitStopsAtTheFirstBadBlock) {
    kaldera::test::TempRoot root;
    std::string content(997, 'a');
    // 1000 bytes in all, with the only byte above 127 at the very end.
    content += "bb\x80";
    WriteFile(root.Path("in"), content);
    CEncodeATCH part;
    part.encodeType = "7BIT";
    part.filePath = CString(root.Path("in"));
    int result = 0;
    std::string output = Captured(&result, [&](FILE* out) { return part.EncodeAttachmentToFile(out, 0); });
    EXPECT_EQ(result, -389);
    // Only the 997 'a' are expected. The two valid 'b' before the bad byte are not written either,
    // so the output is not cut byte by byte.
    EXPECT_EQ(output, std::string(997, 'a'));
    part.messageText = CString(std::string("x\0y", 3));
    output = Captured(&result, [&](FILE* out) { return part.EncodeMessageTextToFile(out, 0); });
    EXPECT_EQ(result, -389);
    // A NUL in the text also gives -389, and nothing of the text is written.
    EXPECT_EQ(output, "");
}

TEST(EncodeATCH, PartHeadersAndFailures) {
    kaldera::test::TempRoot root;
    // The blank and the ';' in the name force the display name to be quoted.
    WriteFile(root.Path("my report;v2.txt"), "data");
    CEncodeATCH part;
    part.contentType = "text/plain";
    part.encodeType = "7BIT";
    // With no charset, the Content-Type line carries only the name parameter.
    part.charset.Empty();
    part.filePath = CString(root.Path("my report;v2.txt"));
    int result = 1;
    std::string output = Captured(&result, [&](FILE* out) { return part.EncodeAttachmentToFile(out, 1); });
    ASSERT_EQ(result, 0);
    // The display name is the last path part, quoted because it holds a blank and a ';'.
    EXPECT_EQ(output,
              "Content-Type: text/plain;\r\n\tname=\"my report;v2.txt\"\r\n"
              "Content-Transfer-Encoding: 7BIT\r\n\r\ndata");
    // The display name taken from the path is stored back into fileName.
    EXPECT_EQ(part.fileName, "my report;v2.txt");

    // Each pair holds a display name and the parameter expected for it. A plain name stays bare;
    // quotes and backslashes get a backslash; CR LF becomes two blanks, keeping the value on one
    // header line; UTF-8 bytes pass unchanged inside quotes.
    const std::pair<const char*, const char*> names[] = {
        {"a.gif", "name=a.gif"},
        {"say \"hi\"\\now", "name=\"say \\\"hi\\\"\\\\now\""},
        {"line\r\nBcc: x", "name=\"line  Bcc: x\""},
        {"caf\xC3\xA9.txt", "name=\"caf\xC3\xA9.txt\""},
    };
    for (auto [name, written] : names) {
        CEncodeATCH named;
        named.fileName = name;
        named.messageText = "t";
        output = Captured(&result, [&](FILE* out) { return named.EncodeMessageTextToFile(out, 1); });
        // The parameter must appear as its own continuation line, after ";\r\n\t" and before CR
        // LF.
        EXPECT_NE(output.find(std::string(";\r\n\t") + written + "\r\n"), std::string::npos) << output;
    }

    // Header flag 2 writes no header; an empty text writes only the header.
    CEncodeATCH text;
    text.messageText = "body";
    // Only flag value 1 writes the part header, so 2 gives the text alone.
    EXPECT_EQ(Captured(&result, [&](FILE* out) { return text.EncodeMessageTextToFile(out, 2); }), "body");
    text.messageText.Empty();
    // The header comes from the default part fields even though no text follows it.
    EXPECT_EQ(Captured(&result, [&](FILE* out) { return text.EncodeMessageTextToFile(out, 1); }),
              "Content-Type: TEXT/PLAIN;\r\n\tCharset=US-ASCII\r\nContent-Transfer-Encoding: BINARY\r\n\r\n");
    EXPECT_EQ(result, 0);

    CEncodeATCH missing;
    missing.filePath = CString(root.Path("none"));
    // A missing source writes nothing and gives -387.
    EXPECT_EQ(Captured(&result, [&](FILE* out) { return missing.EncodeAttachmentToFile(out, 0); }), "");
    EXPECT_EQ(result, -387);
    // A null stream gives -383.
    EXPECT_EQ(missing.EncodeAttachmentToFile(static_cast<FILE*>(nullptr), 0), -383);
    std::string badPath = root.Path("no/such/dir/out");
    // The folders of this path do not exist, so the named-file form cannot create its output.
    EXPECT_EQ(text.EncodeMessageTextToFile(badPath.data(), 1), -384);
    Atch atch;
    EXPECT_EQ(atch.EncodeBinHex(nullptr), -383);

    // The named-file form truncates and writes the same bytes.
    std::string outPath = root.Path("out");
    // The 5000 bytes already in the file must be gone after the call, not partly overwritten.
    WriteFile(outPath, std::string(5000, 'z'));
    CEncodeATCH named;
    named.encodeType = "BASE64";
    named.filePath = CString(root.Path("my report;v2.txt"));
    ASSERT_EQ(named.EncodeAttachmentToFile(outPath.data(), 0), 0);
    // "data" in base64 is "ZGF0YQ==", followed by the line end after the last group.
    EXPECT_EQ(ReadFile(outPath), "ZGF0YQ==\r\n");
    named.contentType = "x/y";
    named.messageText = "m";
    // InitializeATCH resets the part fields and also clears messageText.
    ASSERT_EQ(named.InitializeATCH(), 0);
    EXPECT_EQ(named.contentType, "TEXT/PLAIN");
    EXPECT_TRUE(named.messageText.IsEmpty());
}

// A source that opens but cannot be read to its end (a folder; /proc/self/mem, whose first page is
// not mapped, fails its read with EIO) is -386 in every transfer encoding, never an empty part with
// success; a composed message stops at it with the same code.
TEST(EncodeATCH, UnreadableSourcesAreReadErrors) {
    kaldera::test::TempRoot root;
    const std::string folder = root.Path("folder");
    std::filesystem::create_directories(folder);
    int result = 0;
    // Each unreadable source is tried in all five handled encodings.
    for (const std::string& source : {folder, std::string("/proc/self/mem")}) {
        for (const char* encoding : {"7BIT", "QUOTED-PRINTABLE", "BASE64", "8BIT", "BINARY"}) {
            SCOPED_TRACE(source + " " + encoding);
            CEncodeATCH part;
            part.filePath = CString(source);
            part.encodeType = encoding;
            EXPECT_EQ(Captured(&result, [&](FILE* out) { return part.EncodeAttachmentToFile(out, 0); }), "");
            EXPECT_EQ(result, -386);
        }
    }

    // The file is regular when added and becomes a folder before the message is written.
    // Composition must therefore catch it itself, with -386.
    const std::string file = root.Path("later-a-folder");
    kaldera::test::WriteFile(file, "data");
    CEncodeMAIL mail;
    CHeaderITEM item;
    item.contentType = "application/octet-stream";
    item.encodeType = "BASE64";
    item.filePath = CString(file);
    ASSERT_EQ(mail.EncodeAddAttchment(item), 0);
    std::filesystem::remove(file);
    std::filesystem::create_directories(file);
    const std::string message = root.Path("m.eml");
    EXPECT_EQ(mail.EncodeMessageToFile(const_cast<char*>(message.c_str())), -386);
}

// A source that is no regular file (a device that never ends, a FIFO without a writer, a socket) is
// refused when it is added, at once and before anything is written; one that a regular file has
// become by the time the message or the part is written (a link to it now) is not read either: the
// write fails, and no file is left, neither the target nor a temporary one beside it.
TEST(EncodeMAIL, SourcesThatAreNoRegularFileAreRefused) {
    kaldera::test::TempRoot root;
    const quillet::testing::NonRegularFiles sources(root.path());
    const std::string file = root.Path("attached");
    const std::string message = root.Path("message.eml");
    const std::string encoded = root.Path("part.txt");
    // Each kind of source is checked twice: refused when added directly, then reached through a
    // link after a regular file was accepted.
    for (const quillet::testing::NonRegularFile& source : sources.all()) {
        SCOPED_TRACE(source.kind + " " + source.path);
        CEncodeMAIL mail;
        CHeaderITEM item;
        item.contentType = "application/octet-stream";
        item.encodeType = "BASE64";
        item.filePath = CString(source.path);
        sources.Run([&] { EXPECT_EQ(mail.EncodeAddAttchment(item), -392); });
        // A refused item is not stored.
        EXPECT_EQ(mail.GetAttachmentCount(), 0);

        WriteFile(file, "data");
        item.filePath = CString(file);
        ASSERT_EQ(mail.EncodeAddAttchment(item), 0);
        ASSERT_EQ(::unlink(file.c_str()), 0);
        // The accepted path now points at the non-regular source, which is what the later writes
        // open.
        ASSERT_EQ(::symlink(source.path.c_str(), file.c_str()), 0);
        const int refused = source.kind == "socket" ? -387 : -386;  // a socket does not even open
        sources.Run(
            [&] { EXPECT_EQ(mail.EncodeMessageToFile(const_cast<char*>(message.c_str())), refused); });
        CEncodeATCH part;
        part.filePath = CString(file);
        part.encodeType = "BASE64";
        sources.Run(
            [&] { EXPECT_EQ(part.EncodeAttachmentToFile(const_cast<char*>(encoded.c_str()), 1), refused); });

        std::vector<std::string> left;
        for (const auto& entry : std::filesystem::directory_iterator(root.path())) {
            left.push_back(entry.path().filename().string());
        }
        std::sort(left.begin(), left.end());
        // Only the link and the entries the source set made in root remain. No message.eml, no
        // part.txt and no temporary file is left.
        EXPECT_EQ(left, (std::vector<std::string>{"attached", "fifo", "socket"}));
        // Removing the link lets the next iteration's WriteFile create a regular file again.
        ASSERT_EQ(::unlink(file.c_str()), 0);
    }
}

TEST(EncodeMAIL, LayoutOfComposedMessages) {
    kaldera::test::TempRoot root;
    WriteFile(root.Path("a.bin"), std::string("\x01\x02\x03", 3));
    std::string path = root.Path("message.eml");

    CEncodeMAIL mail;
    // A fixed date makes the whole header comparable.
    mail.sendDate = "Tue, 09 May 00 14:03:07 GMT";
    mail.from = "a@x.org";
    mail.to = "b@x.org";
    mail.subject = "s";
    CHeaderITEM body;
    body.contentType = "text/plain";
    body.charset = "utf-8";
    body.encodeType = "8BIT";
    body.messageText = "first body";
    ASSERT_EQ(mail.EncodeAddBodyItem(body), 0);
    // The second item copies the first except for its text. It is stored but never written.
    CHeaderITEM second = body;
    second.messageText = "second body";
    ASSERT_EQ(mail.EncodeAddBodyItem(second), 0);
    ASSERT_EQ(mail.EncodeMessageToFile(path.data()), 0);
    // Without attachments, the message header takes the first body item's type, charset and
    // encoding, and the text follows the empty line with no part header.
    EXPECT_EQ(ReadFile(path),
              "Date: Tue, 09 May 00 14:03:07 GMT\r\nFrom: a@x.org\r\nTo: b@x.org\r\nSubject: s\r\n"
              "Content-Type: text/plain;\r\n\tCharset=utf-8\r\nContent-Transfer-Encoding: 8BIT\r\n"
              "X-Priority: 0\r\nX-Mailer: Vizorovi Revu Vivedov\r\nMIME-Version: 1.0\r\n\r\nfirst body");

    CHeaderITEM attachment;
    attachment.contentType = "application/octet-stream";
    attachment.encodeType = "BASE64";
    attachment.filePath = CString(root.Path("a.bin"));
    ASSERT_EQ(mail.EncodeAddAttchment(attachment), 0);
    ASSERT_EQ(mail.EncodeMessageToFile(path.data()), 0);
    const std::string text = ReadFile(path);
    const size_t at = text.find("boundary=\"");
    ASSERT_NE(at, std::string::npos) << text;
    // at + 10 skips `boundary="`, which is 10 characters. The mark is 30 long, so the closing
    // quote sits at at + 40.
    const std::string mark = text.substr(at + 10, 30);
    EXPECT_EQ(mark.substr(0, 6), "Mark=_");
    EXPECT_EQ(mark.find('/'), std::string::npos);
    EXPECT_EQ(text.substr(at + 40, 1), "\"");
    // Charset=utf-8 in the multipart header is the value copied from the body item during the
    // previous call.
    EXPECT_NE(
        text.find("Content-Type: MULTIPART/MIXED;\r\n\tCharset=utf-8;\r\n\tboundary=\"" + mark + "\"\r\n"),
        std::string::npos)
        << text;
    // "AQID" is the base64 of 01 02 03 (sextets 0, 16, 8, 3). Its CR LF and the closing boundary's
    // leading CR LF make the "\r\n\r\n--".
    const std::string tail = "MIME-Version: 1.0\r\n\r\n\r\n--" + mark +
                             "\r\nContent-Type: text/plain;\r\n\tCharset=utf-8\r\nContent-Transfer-Encoding: "
                             "8BIT\r\n\r\nfirst body\r\n--" +
                             mark +
                             "\r\nContent-Type: application/octet-stream;\r\n\tname=a.bin\r\n"
                             "Content-Transfer-Encoding: BASE64\r\n\r\nAQID\r\n\r\n--" +
                             mark + "--\r\n";
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);

    // BinHex is accepted when added but refused when written: the message file stays as it was.
    CHeaderITEM binhex = attachment;
    binhex.encodeType = "BINHEX40";
    ASSERT_EQ(mail.EncodeAddAttchment(binhex), 0);
    EXPECT_EQ(mail.EncodeMessageToFile(path.data()), -394);
    // The earlier message, `text`, is still in the file byte for byte.
    EXPECT_EQ(ReadFile(path), text);

    // The reset clears both lists, the message fields and the part fields set by the header step.
    ASSERT_EQ(mail.InitializeEncodeMAIL(), 0);
    EXPECT_EQ(mail.GetBodyItemCount(), 0);
    EXPECT_EQ(mail.GetAttachmentCount(), 0);
    EXPECT_TRUE(mail.from.IsEmpty());
    EXPECT_EQ(mail.contentType, "TEXT/PLAIN");
}

TEST(EncodeMAIL, RefusedItems) {
    kaldera::test::TempRoot root;
    WriteFile(root.Path("f"), "x");
    CEncodeMAIL mail;
    CHeaderITEM body;
    // An item with no content type is refused with -391.
    EXPECT_EQ(mail.EncodeAddBodyItem(body), -391);
    struct Case {
        const char* contentType;
        const char* encodeType;
        std::string filePath;
    };
    // One case per refusal: no content type, no encoding, no path, a path that does not exist, and
    // a folder.
    const Case refused[] = {
        {"", "BASE64", root.Path("f")},          {"a/b", "", root.Path("f")},    {"a/b", "BASE64", ""},
        {"a/b", "BASE64", root.Path("missing")}, {"a/b", "BASE64", root.path()},  // a folder
    };
    for (const Case& c : refused) {
        CHeaderITEM item;
        item.contentType = c.contentType;
        item.encodeType = c.encodeType;
        item.filePath = CString(c.filePath);
        EXPECT_EQ(mail.EncodeAddAttchment(item), -392) << c.contentType << c.encodeType << c.filePath;
    }
    // None of the refused items was stored.
    EXPECT_EQ(mail.GetAttachmentCount(), 0);
    EXPECT_EQ(mail.GetBodyItemCount(), 0);
    // No body item: the header alone.
    std::string path = root.Path("m");
    ASSERT_EQ(mail.EncodeMessageToFile(path.data()), 0);
    // 21 is the length of "MIME-Version: 1.0" (17) plus the two CR LF pairs.
    EXPECT_EQ(ReadFile(path).substr(ReadFile(path).size() - 21), "MIME-Version: 1.0\r\n\r\n");
    std::string bad = root.Path("none/m");
    // A missing folder in the target path gives -384.
    EXPECT_EQ(mail.EncodeMessageToFile(bad.data()), -384);
}
