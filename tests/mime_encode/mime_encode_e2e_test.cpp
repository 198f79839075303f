// Messages composed by the encode chain and by CEmailDATA, read by independent readers: Python's email
// package (no defects, identical decoded bytes, a Date that email.utils accepts), munpack, ripmime and
// reformime (attachments byte-identical), coreutils base64 (identical lines) and the library's own
// decoder; a CEmailDATA message sent through aiosmtpd and parsed on arrival.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "mailnet/client_smtp.h"
#include "mailnet/email_data.h"
#include "mailnet/mime_decode_mail.h"
#include "mailnet/mime_encode_mail.h"
#include "tests/support/peers/aiosmtpd.h"
#include "tests/support/test_support.h"

namespace {

using kaldera::test::ReadFile;
using kaldera::test::TempRoot;
using kaldera::test::WriteFile;

// Output of a shell command; the exit status through `status`.
std::string Shell(const std::string& command, int* status = nullptr) {
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        ADD_FAILURE() << "cannot run " << command;
        return output;
    }
    char buffer[4096];
    // The output is read to its end before pclose, so the child cannot block on a full pipe.
    // Standard error comes along only where the command adds 2>&1, as the callers here do.
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
        output.append(buffer, got);
    }
    const int rc = ::pclose(pipe);
    // -1 when the shell did not exit normally, for example when a signal killed it.
    if (status != nullptr) {
        *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    }
    return output;
}

// A final separator gives no empty last piece, so a report ending in a line end splits into
// exactly its lines. "a\tb\n" gives one piece; "a\n\nb" gives three, with an empty one in the
// middle.
std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> pieces;
    std::stringstream stream(text);
    for (std::string piece; std::getline(stream, piece, separator);) {
        pieces.push_back(piece);
    }
    return pieces;
}

bool HavePythonEmail() {
    // Python counts as present only when it can import email.policy; std::system returns 0 only
    // for exit status 0.
    return ::kaldera::test::FindProgram("/usr/bin/python3").has_value() &&
           std::system("/usr/bin/python3 -c 'import email.policy' 2>/dev/null") == 0;
}

// do/while(0) makes the macro a single statement. FAIL and GTEST_SKIP return from the enclosing
// function, so the macro belongs directly in a test body.
#define REQUIRE_PYTHON()                                         \
    do {                                                         \
        if (!HavePythonEmail()) {                                \
            if (::kaldera::test::PeersRequired())                \
                FAIL() << "/usr/bin/python3 with email missing"; \
            GTEST_SKIP() << "/usr/bin/python3 missing";          \
        }                                                        \
    } while (0)

std::string RandomBytes(size_t size, unsigned seed) {
    // The same seed gives the same bytes, the low byte of each mt19937 output. So random.bin and
    // the Base64 test files are the same on every run.
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& ch : bytes) {
        ch = static_cast<char>(random() & 0xFF);
    }
    return bytes;
}

struct Attachment {
    std::string path;
    const char* contentType;
    const char* encoding;
    std::string displayName;  // empty: taken from the path
};

// Every reader must give back bodyText byte for byte.
struct Composition {
    const char* name;
    const char* bodyType;
    const char* bodyCharset;
    const char* bodyEncoding;
    std::string bodyText;
    std::vector<Attachment> attachments;
};

// Writes the message and returns its path.
std::string Compose(const TempRoot& root, const Composition& c) {
    // The body item goes in first, then the attachments in order. The readers below expect
    // attachment n as part n + 1 in Python's report, as section 1.(n + 2) for reformime and as
    // index n for the decoder.
    CEncodeMAIL mail;
    mail.from = "Sender <sender@example.org>";
    mail.to = "to@example.org";
    mail.cc = "cc1@example.org, cc2@example.org";
    mail.subject = c.name;
    CHeaderITEM body;
    body.contentType = c.bodyType;
    body.charset = c.bodyCharset;
    body.encodeType = c.bodyEncoding;
    body.messageText = CString(c.bodyText);
    EXPECT_EQ(mail.EncodeAddBodyItem(body), 0);
    for (const Attachment& a : c.attachments) {
        CHeaderITEM item;
        item.contentType = a.contentType;
        item.encodeType = a.encoding;
        item.filePath = CString(a.path);
        item.fileName = CString(a.displayName);
        EXPECT_EQ(mail.EncodeAddAttchment(item), 0) << a.path;
    }
    // The file is named by a hash of the composition name, so each composition writes its own file
    // and composing one twice overwrites it.
    std::string path = root.Path(std::string("message-") + std::to_string(std::hash<std::string>{}(c.name)));
    EXPECT_EQ(mail.EncodeMessageToFile(path.data()), 0);
    return path;
}

// Drops a CR only where an LF follows, so "x\r\ny\r" gives "x\ny\r"; the length lost is then
// exactly the number of CR LF pairs.
std::string ToLf(const std::string& text) {
    std::string lf;
    for (size_t i = 0; i < text.size(); ++i) {
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) {
            lf += text[i];
        }
    }
    return lf;
}

std::string BaseName(const std::string& path) {
    // With no '/', rfind gives npos, and npos + 1 wraps to 0, so the whole string is the name.
    return path.substr(path.rfind('/') + 1);
}

std::string ShownName(const Attachment& a) {
    return a.displayName.empty() ? BaseName(a.path) : a.displayName;
}

class ComposedMessages : public ::testing::Test {
protected:
    // Each test gets fresh files in its own TempRoot. They hold edge cases for the encoders: an
    // '=' sign, a line starting with a dot, and a tab with a trailing blank. small.bin has NUL,
    // 0xFF, 0x80 and a bare CR LF; latin.txt has Latin-1 bytes and a literal "=3D" that must come
    // back as written. One file name has a blank and a ';', so it must be quoted.
    void SetUp() override {
        WriteFile(root.Path("notes.txt"), "first line\r\nsecond = line\r\n.dot line\r\n\tend \r\n");
        WriteFile(root.Path("random.bin"), RandomBytes(10007, 7));
        WriteFile(root.Path("small.bin"), std::string("\x00\xFF\r\n\x80", 5));
        WriteFile(root.Path("latin.txt"), "caf\xE9 cr\xE8me\r\n=3D is not decoded\r\n");
        WriteFile(root.Path("report 2026;final.txt"), "quoted name\r\n");
        const std::string program = "/usr/bin/ls";
        // Non-ASCII UTF-8, an '=' and a line of over 150 characters, longer than the 76-character
        // lines of quoted-printable and base64. The quoted-printable case adds a trailing blank,
        // which that encoding has to protect.
        const std::string utf8 =
            "Gr\xC3\xBC\xC3\x9F"
            "e\r\n= sign, long line " +
            std::string(150, 'x') + " end";
        // MailToolsExtractIdenticalAttachments takes compositions[6], the multipart message, by
        // index, so the order matters. notes.txt is attached twice, the second time as notes7.txt,
        // so no two attachments share a name.
        compositions = {
            {"single 7bit", "text/plain", "us-ascii", "7BIT", "Hello\r\nworld\r\n.\r\nlast line", {}},
            {"single quoted-printable", "text/plain", "utf-8", "QUOTED-PRINTABLE", utf8 + " ", {}},
            {"single base64", "text/plain", "utf-8", "BASE64", utf8, {}},
            {"single 8bit", "text/plain", "utf-8", "8BIT", utf8, {}},
            {"single binary", "text/plain", "utf-8", "BINARY", utf8, {}},
            {"single html", "text/html", "utf-8", "QUOTED-PRINTABLE", "<p>caf\xC3\xA9</p>", {}},
            {"multipart",
             "text/plain",
             "utf-8",
             "QUOTED-PRINTABLE",
             utf8,
             {
                 {program, "application/octet-stream", "BASE64", ""},
                 {root.Path("random.bin"), "application/octet-stream", "BASE64", "random.bin"},
                 {root.Path("small.bin"), "application/octet-stream", "BASE64", ""},
                 {root.Path("notes.txt"), "text/plain", "QUOTED-PRINTABLE", ""},
                 {root.Path("latin.txt"), "text/plain", "8BIT", ""},
                 {root.Path("notes.txt"), "text/plain", "7BIT", "notes7.txt"},
             }},
            {"multipart binary",
             "text/plain",
             "us-ascii",
             "7BIT",
             "see the program\r\n",
             {{"/usr/bin/true", "application/octet-stream", "BINARY", ""}}},
            {"quoted file name",
             "text/plain",
             "us-ascii",
             "7BIT",
             "name",
             {{root.Path("report 2026;final.txt"), "text/plain", "BASE64", ""}}},
        };
    }

    TempRoot root;
    std::vector<Composition> compositions;
};

}  // namespace

TEST_F(ComposedMessages, PythonReadsThemWithoutDefects) {
    REQUIRE_PYTHON();
    for (const Composition& c : compositions) {
        SCOPED_TRACE(c.name);
        const std::string message = Compose(root, c);
        const std::string out = root.Path("py");
        // A fresh output folder for each composition, so part files left by the previous one
        // cannot be read again.
        ASSERT_EQ(std::system(("rm -rf '" + out + "' && mkdir '" + out + "'").c_str()), 0);
        int status = -1;
        const std::string report = Shell(
            std::string("/usr/bin/python3 ") + MIME_ENCODE_PARSER + " '" + message + "' '" + out + "' 2>&1",
            &status);
        ASSERT_EQ(status, 0) << report;
        const std::vector<std::string> lines = Split(report, '\n');
        // One head line plus one line per part (the body and each attachment), each with four
        // tab-separated fields. The parser writes part n's decoded bytes to part-n.
        ASSERT_EQ(lines.size(), c.attachments.size() + 2) << report;
        const std::vector<std::string> head = Split(lines[0], '\t');
        ASSERT_EQ(head.size(), 4u) << lines[0];
        // Without attachments the message is the body alone; with them, the top part is
        // multipart/mixed.
        EXPECT_EQ(head[1], c.attachments.empty() ? std::string(c.bodyType) : "multipart/mixed");
        EXPECT_EQ(head[2], "0") << report;
        EXPECT_EQ(head[3], "ok") << report;
        for (size_t n = 0; n <= c.attachments.size(); ++n) {
            const std::vector<std::string> part = Split(lines[n + 1], '\t');
            ASSERT_EQ(part.size(), 4u) << lines[n + 1];
            EXPECT_EQ(part[3], "0") << "defects in part " << n << "\n" << ReadFile(message).substr(0, 2000);
            const std::string decoded = ReadFile(out + "/part-" + std::to_string(n));
            if (n == 0) {
                EXPECT_EQ(part[1], c.bodyType);
                EXPECT_EQ(decoded, c.bodyText);
            } else {
                const Attachment& a = c.attachments[n - 1];
                EXPECT_EQ(part[2], ShownName(a));
                // EXPECT_TRUE on == keeps the contents of a large binary mismatch out of the
                // failure message.
                EXPECT_TRUE(decoded == ReadFile(a.path)) << "part " << n << " of " << a.path << " differs";
            }
        }
    }
}

TEST_F(ComposedMessages, MailToolsExtractIdenticalAttachments) {
    const Composition& c = compositions[6];  // the multipart message
    const std::string message = Compose(root, c);
    struct Tool {
        const char* program;
        std::string command;  // %D output folder
    };
    // Each tool writes every attachment under its name in `out`, and that is the name ShownName
    // gives.
    for (const char* program : {"munpack", "ripmime"}) {
        SCOPED_TRACE(program);
        KALDERA_REQUIRE_PROGRAM(program);
        const std::string out = root.Path(std::string("out-") + program);
        ASSERT_EQ(std::system(("mkdir -p '" + out + "'").c_str()), 0);
        const std::string command = std::string(program) == "munpack"
                                        ? "cd '" + out + "' && munpack -q -C '" + out + "' '" + message + "'"
                                        : "ripmime -i '" + message + "' -d '" + out + "'";
        int status = -1;
        const std::string log = Shell(command + " 2>&1", &status);
        ASSERT_EQ(status, 0) << log;
        for (const Attachment& a : c.attachments) {
            // munpack rewrites the line ends of text parts (it adds and moves CR LF pairs): its check
            // covers the binary attachments; ripmime and reformime check every part.
            if (std::string(program) == "munpack" && std::string(a.contentType).starts_with("text/")) {
                continue;
            }
            // ripmime keeps the CR LF that precedes the next boundary line in the parts it does not
            // decode from base64 (RFC 2046 gives it to the boundary; Python and reformime do so).
            const bool keepsLineEnd =
                std::string(program) == "ripmime" && std::string(a.encoding) != "BASE64";
            const std::string original = ReadFile(a.path) + (keepsLineEnd ? "\r\n" : "");
            EXPECT_TRUE(ReadFile(out + "/" + ShownName(a)) == original)
                << ShownName(a) << " differs; " << log << Shell("ls -l '" + out + "'");
        }
    }
    // reformime: the sections 1.2 onwards are the attachments, decoded to standard output.
    KALDERA_REQUIRE_PROGRAM("reformime");
    // reformime -i lists the MIME sections; 1.1 is the body, so attachment n is section 1.(n + 2),
    // which -e -s writes decoded to standard output. Here the text attachments are compared too,
    // with no allowance for line ends.
    const std::string info = Shell("reformime -i < '" + message + "'");
    for (size_t n = 0; n < c.attachments.size(); ++n) {
        const std::string section = "1." + std::to_string(n + 2);
        EXPECT_NE(info.find("section: " + section), std::string::npos) << info;
        EXPECT_TRUE(Shell("reformime -e -s " + section + " < '" + message + "'") ==
                    ReadFile(c.attachments[n].path))
            << "reformime section " << section;
    }
}

TEST_F(ComposedMessages, Base64LinesMatchCoreutils) {
    KALDERA_REQUIRE_PROGRAM("base64");
    std::vector<std::string> files = {"/usr/bin/ls", root.Path("random.bin")};
    // 57 input bytes make exactly one 76-character line. So 56, 57 and 58 sit around one full
    // line, 114 and 115 around two, and 0 to 3 cover the padding. Each size also seeds its own
    // bytes.
    for (size_t size : {0, 1, 2, 3, 56, 57, 58, 114, 115, 1000}) {
        files.push_back(root.Path("b" + std::to_string(size)));
        WriteFile(files.back(), RandomBytes(size, static_cast<unsigned>(size)));
    }
    for (const std::string& file : files) {
        CEncodeATCH part;
        part.encodeType = "BASE64";
        part.filePath = CString(file);
        std::string out = root.Path("encoded");
        // The same output file is overwritten for each input.
        ASSERT_EQ(part.EncodeAttachmentToFile(out.data(), 0), 0);
        const std::string ours = ReadFile(out);
        const std::string lf = ToLf(ours);
        // Removing each CR before an LF made the text shorter by exactly the number of LFs, so
        // every LF had a CR before it.
        EXPECT_EQ(ours.size() - lf.size(), static_cast<size_t>(std::count(lf.begin(), lf.end(), '\n')))
            << "every line ends in CR LF";
        // With -w76, coreutils writes 76-character lines ending in LF; an empty file gives empty
        // output on both sides.
        EXPECT_TRUE(lf == Shell("base64 -w76 '" + file + "'")) << file;
    }
}

TEST_F(ComposedMessages, LibraryDecoderReadsThemBack) {
    for (const Composition& c : compositions) {
        SCOPED_TRACE(c.name);
        std::string message = Compose(root, c);
        CDecodeMAIL decoder;
        // The body must come back exactly. Attachment n must give the bytes of the n-th file
        // added, under its shown name.
        ASSERT_EQ(decoder.DecodeMessageMAIL(message.data()), 0);
        int count = -1;
        ASSERT_EQ(decoder.DecodeGetAttachmentNumber(&count), 0);
        ASSERT_EQ(count, static_cast<int>(c.attachments.size()));
        CString body;
        ASSERT_EQ(decoder.DecodeGetMessageBody(&body), 0);
        EXPECT_EQ(body.str(), c.bodyText);
        for (int n = 0; n < count; ++n) {
            std::string out = root.Path("decoded-" + std::to_string(n));
            ASSERT_EQ(decoder.DecodeAttachmentToFile(n, out.data()), 0);
            EXPECT_TRUE(ReadFile(out) == ReadFile(c.attachments[n].path)) << c.attachments[n].path;
            CDecodeMAIL* part = nullptr;
            ASSERT_EQ(decoder.DecodeGetAttachmentDetails(n, &part), 0);
            // A quoted name is read whole, ';' and blanks included.
            EXPECT_EQ(part->fileName.str(), ShownName(c.attachments[n]));
        }
    }
}

TEST(EmailDataOverSmtp, AiosmtpdReceivesAMessagePythonAccepts) {
    KALDERA_REQUIRE_NETNS();
    REQUIRE_PYTHON();
    if (std::system("/usr/bin/python3 -c 'import aiosmtpd' 2>/dev/null") != 0) {
        if (kaldera::test::PeersRequired()) {
            FAIL() << "python3-aiosmtpd missing";
        }
        GTEST_SKIP() << "python3-aiosmtpd missing";
    }
    TempRoot root;
    kaldera::test::AiosmtpdPeer server(root.Path("smtp"));
    ASSERT_TRUE(server.Start()) << server.Log();

    CEmailDATA data;
    data.from = "Monitor <monitor@example.org>";
    data.toText = "Ann <ann@example.org>;bob@example.org";
    data.ccText = "carl@example.org";
    data.bccText = "Hidden <hidden@example.org>";
    data.subject = "web probe failed";
    // Lines starting with a dot, including a lone "." that would otherwise end the SMTP data
    // early, test the client's dot handling. Each must arrive unchanged.
    const std::string body = ".leading dot\r\nline\r\n.\r\n..two dots\r\nlast";
    data.bodyText = CString(body);
    // The CEmailDATA builders report success as 1, while the client calls report it as 0.
    ASSERT_EQ(data.BuildMessageHeaderDATA(), 1);
    ASSERT_EQ(data.BuildMessageBodyDATA(), 1);

    CClientSMTP client;
    ASSERT_EQ(client.LogonSERVER("127.0.0.1", 25), 0);
    CString from = "monitor@example.org";
    ASSERT_EQ(client.SendMailUserFROM(from), 0);
    // Each recipient of every kind gets its own RCPT. Bcc addresses go only there and never into
    // the header; the check for "hidden@" below confirms this.
    for (int kind : {CEmailDATA::kTo, CEmailDATA::kCc, CEmailDATA::kBcc}) {
        for (int i = 0; i < data.GetRecipientNumber(kind); ++i) {
            CString address, name;
            ASSERT_EQ(data.GetRecipient(kind, address, name, i), 1);
            ASSERT_EQ(kind == CEmailDATA::kTo   ? client.SendMailUserTO(address)
                      : kind == CEmailDATA::kCc ? client.SendMailUserCC(address)
                                                : client.SendMailUserBCC(address),
                      0);
        }
    }
    ASSERT_EQ(client.SendMailMessageContentBegin(), 0);
    // The header text and the body are sent separately, so the empty line that ends the header has
    // to be sent on its own between them.
    CString blank = "\r\n";
    ASSERT_EQ(client.SendMailMessageContent(&data.headerText), 0);
    ASSERT_EQ(client.SendMailMessageContent(&blank), 0);
    ASSERT_EQ(client.SendMailMessageContent(&data.bodyText), 0);
    ASSERT_EQ(client.SendMailMessageContentEnd(), 0);
    ASSERT_EQ(client.LogoffSERVER(), 0);

    const std::vector<std::string> messages = server.Messages();
    ASSERT_EQ(messages.size(), 1u);
    const std::string received = messages[0];
    WriteFile(root.Path("received.eml"), received);
    ASSERT_EQ(std::system(("mkdir -p '" + root.Path("py") + "'").c_str()), 0);
    int status = -1;
    const std::string report = Shell(std::string("/usr/bin/python3 ") + MIME_ENCODE_PARSER + " '" +
                                         root.Path("received.eml") + "' '" + root.Path("py") + "' 2>&1",
                                     &status);
    ASSERT_EQ(status, 0) << report;
    EXPECT_EQ(report.substr(0, report.find('\n')), "message\ttext/plain\t0\tok") << received;
    // Every dot line intact; the body's final CR LF and the client's "\r\n.\r\n" end leave an empty last
    // line.
    EXPECT_EQ(ReadFile(root.Path("py/part-0")), body + "\r\n\r\n");
    // The ';'-separated To text comes out as a comma-separated field, with the bare address in
    // angle brackets.
    EXPECT_NE(received.find("\r\nTo: Ann <ann@example.org>, <bob@example.org>\r\n"), std::string::npos)
        << received;
    EXPECT_NE(received.find("\r\nCc: <carl@example.org>\r\n"), std::string::npos);
    EXPECT_NE(received.find("\r\nSubject: web probe failed\r\n"), std::string::npos);
    EXPECT_EQ(received.find("hidden@"), std::string::npos);
    std::vector<std::string> lines = server.ClientLines();
    // The server records the RCPT line exactly as the client sent it, including the blank before
    // CR LF.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "RCPT TO:<hidden@example.org> \r\n"), lines.end());
}
