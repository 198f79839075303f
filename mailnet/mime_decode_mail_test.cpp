// Message decoding: splitting into text parts and attachments, the getters, and the ownership of
// the message file and of the parts.
#include "mailnet/mime_decode_mail.h"

#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/fsuid.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "mailnet/testing/non_regular_files.h"
#include "tests/support/test_support.h"

namespace {

using kaldera::test::ReadFile;
using kaldera::test::TempRoot;
using kaldera::test::WriteFile;

const char* const kHead = "From: Ann <ann@example.org>\r\nTo: bob@example.org\r\nSubject: Test\r\n";

std::string Mixed(const std::string& boundary, const std::string& parts) {
    return std::string(kHead) + "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"" + boundary +
           "\"\r\n\r\npreamble\r\n" + parts + "--" + boundary + "--\r\nepilogue\r\n";
}

std::string Part(const std::string& boundary, const std::string& header, const std::string& body) {
    return "--" + boundary + "\r\n" + header + "\r\n" + body + "\r\n";
}

// A multipart part of `type` holding `parts`, with a boundary of its own.
std::string Multi(const std::string& type, const std::vector<std::string>& parts) {
    static int count = 0;
    const std::string b = "bound-" + std::to_string(++count);
    std::string text = "Content-Type: " + type + "; boundary=" + b + "\r\n\r\n";
    for (const std::string& part : parts) {
        text += "--" + b + "\r\n" + part + "\r\n";
    }
    return text + "--" + b + "--";
}

// A leaf part of `type` holding `data`, named when `name` is not empty.
std::string Leaf(const std::string& type, const std::string& name, const std::string& data) {
    return "Content-Type: " + type + (name.empty() ? "" : "; name=" + name) + "\r\n\r\n" + data;
}

// The parts of a decoded object: the text parts' types, then each attachment's name or type.
std::string Layout(const CDecodeMAIL& mail) {
    std::string text;
    for (const auto& part : mail.bodyParts) {
        text += part->contentType.str() + " ";
    }
    text += "|";
    for (const auto& part : mail.attachments) {
        text += " " + (part->fileName.IsEmpty() ? part->contentType.str() : part->fileName.str());
    }
    return text;
}

int OpenDescriptors() {
    int count = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (::readdir(dir) != nullptr) {
            ++count;
        }
        ::closedir(dir);
    }
    return count;
}

class MimeDecodeMail : public ::testing::Test {
protected:
    // Writes `bytes` as a message file and decodes it.
    int Decode(const std::string& bytes, const std::string& name = "m.eml") {
        path_ = root_.Path(name);
        WriteFile(path_, bytes);
        return mail_.DecodeMessageMAIL(path_.data());
    }
    std::string Body() {
        CString body;
        EXPECT_EQ(mail_.DecodeGetMessageBody(&body), 0);
        return body.str();
    }
    std::string Attachment(int index) {
        const std::string out = root_.Path("att" + std::to_string(index));
        EXPECT_EQ(mail_.DecodeAttachmentToFile(index, const_cast<char*>(out.c_str())), 0);
        return ReadFile(out);
    }
    int Count() {
        int count = -1;
        EXPECT_EQ(mail_.DecodeGetAttachmentNumber(&count), 0);
        return count;
    }

    TempRoot root_;
    std::string path_;
    CDecodeMAIL mail_;
};

TEST_F(MimeDecodeMail, PlainSinglePart) {
    ASSERT_EQ(Decode(std::string(kHead) + "Content-Transfer-Encoding: quoted-printable\r\n\r\ncaf=C3=A9\r\n"),
              0);
    EXPECT_EQ(Count(), 0);
    EXPECT_EQ(Body(), "caf\xc3\xa9\r\n");
    EXPECT_EQ(mail_.subject.str(), "Test");
    CString header;
    ASSERT_EQ(mail_.DecodeGetMessageHeader(&header), 0);
    EXPECT_EQ(header.str().rfind("From: Ann", 0), 0u);
}

TEST_F(MimeDecodeMail, NamedSinglePartIsOneAttachment) {
    ASSERT_EQ(Decode(std::string(kHead) +
                     "Content-Type: application/zip\r\nContent-Disposition: attachment; filename=a.zip\r\n"
                     "Content-Transfer-Encoding: base64\r\n\r\nUEsDBA==\r\n"),
              0);
    ASSERT_EQ(Count(), 1);
    CDecodeMAIL* part = nullptr;
    ASSERT_EQ(mail_.DecodeGetAttachmentDetails(0, &part), 0);
    EXPECT_EQ(part->fileName.str(), "a.zip");
    EXPECT_EQ(part->parent, &mail_);
    EXPECT_EQ(Attachment(0), "PK\x03\x04");
    EXPECT_EQ(Body(), "");
    EXPECT_EQ(mail_.contentType.str(), "TEXT/PLAIN");
    EXPECT_EQ(mail_.from.str(), "Ann <ann@example.org>");
    EXPECT_EQ(mail_.subject.str(), "Test");
}

TEST_F(MimeDecodeMail, MixedSortsTextAndAttachments) {
    const std::string b = "==frontier_42";
    ASSERT_EQ(
        Decode(Mixed(b, Part(b, "Content-Type: text/plain\r\n", "hello\r\n") +
                            Part(b, "Content-Type: text/html\r\n", "<p>hello</p>") + "--" + b + "\r\n\r\n" +
                            Part(b,
                                 "Content-Type: application/octet-stream; name=\"d.bin\"\r\n"
                                 "Content-Transfer-Encoding: 8bit\r\n",
                                 std::string("\0\xff\r\n", 4)))),
        0);
    EXPECT_EQ(mail_.bodyParts.size(), 2u);
    ASSERT_EQ(Count(), 1);  // the empty part is not listed
    // The CR LF before a boundary line is the boundary's: the data keep their own last CR LF only.
    EXPECT_EQ(Body(), "hello\r\n");
    EXPECT_EQ(Attachment(0), std::string("\0\xff\r\n", 4));
    CDecodeMAIL* part = nullptr;
    ASSERT_EQ(mail_.DecodeGetAttachmentDetails(0, &part), 0);
    EXPECT_EQ(part->fileName.str(), "d.bin");
}

// Blanks after the delimiter (transport padding) keep the boundary line whole: the next part's
// header starts on the following line.
TEST_F(MimeDecodeMail, PaddedBoundaryLines) {
    const std::string b = "padded-bound";
    ASSERT_EQ(Decode(Mixed(b, "--" + b + "  \t \r\nContent-Type: text/plain\r\n\r\ntext\r\n" + "--" + b +
                                  "  \r\nContent-Type: image/gif; name=p.gif\r\n\r\nGIF\r\n")),
              0);
    EXPECT_EQ(Body(), "text");
    ASSERT_EQ(Count(), 1);
    EXPECT_EQ(Attachment(0), "GIF");
}

// A boundary of any length splits the body, and only at whole delimiter lines: a line that merely
// begins with the delimiter (text, a longer boundary of a nested part) is data. A multipart without a
// boundary is not split: its body is the text.
TEST_F(MimeDecodeMail, BoundariesOfAnyLengthAndNone) {
    const std::string data = "--Ab\r\n-- A\r\n--A-\r\n--A--x\r\n--AB--\r\nend";
    struct Case {
        std::string type;  // the Content-Type value
        std::string body;
        std::string text;
        int attachments;
    } cases[] = {
        {"multipart/mixed; boundary=\"A\"",
         "--A\r\n\r\ntext\r\n--A\r\nContent-Type: a/b; name=d.bin\r\n\r\n" + data + "\r\n--A--\r\n", "text",
         1},
        // Comments where blanks may stand.
        {"multipart/mixed (c); (d) boundary=\"A\"",
         "--A\r\n\r\ntext\r\n--A\r\nContent-Type: a/b (e); name=d.bin\r\n\r\n" + data + "\r\n--A--\r\n",
         "text", 1},
        {"multipart/mixed; boundary=(c)\"A\" (d)",
         "--A\r\n\r\ntext\r\n--A\r\nContent-Type: a/b; name=(e) d.bin\r\n\r\n" + data + "\r\n--A--\r\n",
         "text", 1},
        {"multipart/mixed; boundary=XYZ",
         "--XYZ\r\nContent-Type: text/plain\r\n\r\n" + data + "\r\n--XYZ--\r\n", data, 0},
        {"multipart/mixed", "no parts here\r\n--x\r\n", "no parts here\r\n--x\r\n", 0},
        {"multipart/related; charset=x", "kept\r\n", "kept\r\n", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        ASSERT_EQ(Decode(std::string(kHead) + "Content-Type: " + c.type + "\r\n\r\n" + c.body), 0);
        EXPECT_EQ(Body(), c.text);
        ASSERT_EQ(Count(), c.attachments);
        if (c.attachments == 1) {
            EXPECT_EQ(Attachment(0), data);
            EXPECT_EQ(mail_.attachments[0]->contentType.str(), "a/b");
            EXPECT_EQ(mail_.attachments[0]->fileName.str(), "d.bin");
        }
    }
}

// A body cut before its closing boundary keeps its last part up to the end of the file (less the line
// end a boundary would have claimed); a part cut inside its header is dropped; after the closing
// boundary nothing is a part, even a line that looks like a boundary.
TEST_F(MimeDecodeMail, CutBodiesAndTheClosingBoundary) {
    const std::string b = "cut-bound";
    const std::string head = std::string(kHead) + "Content-Type: multipart/mixed; boundary=" + b + "\r\n\r\n";
    const std::string text = Part(b, "Content-Type: text/plain\r\n", "hello");
    const struct {
        const char* name;
        std::string bytes;
        int attachments;
        const char* last;  // the last attachment's data
    } cases[] = {
        {"no closing line", head + text + Part(b, "Content-Type: image/gif; name=p.gif\r\n", "GIF89a"), 1,
         "GIF89a"},
        {"cut in the data", head + text + "--" + b + "\r\nContent-Type: image/gif; name=p.gif\r\n\r\nGIF8", 1,
         "GIF8"},
        {"cut in the header", head + text + "--" + b + "\r\nContent-Type: image/gif; na", 0, ""},
        {"epilogue",
         Mixed(b, text + Part(b, "Content-Type: image/gif; name=p.gif\r\n", "GIF")) + "--" + b +
             "\r\nContent-Type: image/gif; name=q.gif\r\n\r\nnot a part\r\n",
         1, "GIF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(Decode(c.bytes), 0);
        EXPECT_EQ(Body(), "hello");
        ASSERT_EQ(Count(), c.attachments);
        if (c.attachments > 0) {
            EXPECT_EQ(Attachment(c.attachments - 1), c.last);
        }
    }
}

// Every multipart type but alternative is split as mixed; an unknown subtype too.
TEST_F(MimeDecodeMail, OtherMultipartTypesAreSplitAsMixed) {
    const std::string b = "other-bound";
    for (const char* type : {"multipart/related", "Multipart/Signed", "multipart/report", "multipart/digest",
                             "multipart/x-unknown"}) {
        SCOPED_TRACE(type);
        ASSERT_EQ(Decode(std::string(kHead) + "Content-Type: " + type + "; boundary=" + b + "\r\n\r\n" +
                         Part(b, "Content-Type: text/plain\r\n", "signed text") +
                         Part(b, "Content-Type: application/pgp-signature; name=signature.asc\r\n", "SIG") +
                         "--" + b + "--\r\n"),
                  0);
        EXPECT_EQ(Body(), "signed text");
        ASSERT_EQ(Count(), 1);
        EXPECT_EQ(Attachment(0), "SIG");
    }
}

// A digest's parts are embedded messages unless their header gives another type: such a part is an
// attachment whatever header it has (none at all, the usual form, or fields without a type).
TEST_F(MimeDecodeMail, DigestPartsAreMessages) {
    const std::string b = "digest-bound";
    const std::string first = "From: carl@example.org\r\nSubject: one\r\n\r\nfirst message";
    const std::string second = "From: dora@example.org\r\n\r\nsecond message";
    ASSERT_EQ(Decode(std::string(kHead) + "Content-Type: Multipart/Digest; boundary=" + b + "\r\n\r\n" +
                     Part(b, "Content-Type: text/plain\r\n", "table of contents") + Part(b, "", first) +
                     Part(b, "Content-Description: the second\r\n", second) + "--" + b + "--\r\n"),
              0);
    EXPECT_EQ(Body(), "table of contents");
    ASSERT_EQ(Count(), 2);
    EXPECT_EQ(Layout(mail_), "text/plain | Undefined Message.eml the second");
    EXPECT_EQ(mail_.attachments[0]->contentType.str(), "message/rfc822");
    EXPECT_EQ(mail_.attachments[1]->contentType.str(), "message/rfc822");
    EXPECT_EQ(Attachment(0), first);
    EXPECT_EQ(Attachment(1), second);

    // In any other multipart a part without a type is text.
    ASSERT_EQ(Decode(Mixed(b, Part(b, "", first))), 0);
    EXPECT_EQ(Body(), first);
    EXPECT_EQ(Count(), 0);
}

// The decoding classes are part of libQuillet.so's interface.
TEST(MimeDecodeExports, ClassesAreVisible) {
    const std::string path = std::string(KALDERA_PROGRAM_DIR) + "/libQuillet.so";
    void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << ::dlerror();
    for (const char* name :
         {"_ZN11CDecodeMAIL17DecodeMessageMAILEPc", "_ZTV11CDecodeMAIL", "_ZTV11CDecodeATCH",
          "_ZN11CDecodeHEAD17DecodeMessageHEADEPc", "_ZN15CAttachmentHEAD20DecodeAttachmentHEADEPc",
          "_ZN11CSearchFILE9FindTextAEP8_IO_FILEPKclil"}) {
        EXPECT_NE(::dlsym(library, name), nullptr) << name;
    }
    ::dlclose(library);
}

TEST_F(MimeDecodeMail, LeadingAlternativeGivesTheText) {
    const std::string b = "outer-bound";
    const std::string a = "inner-bound";
    const std::string alternative = "Content-Type: multipart/alternative; boundary=" + a + "\r\n";
    const std::string inner = "\r\n" + Part(a, "Content-Type: text/plain\r\n", "plain") +
                              Part(a, "Content-Type: text/html\r\n", "<b>html</b>") +
                              Part(a, "Content-Type: image/gif; name=inner.gif\r\n", "GIF") + "--" + a + "--";
    ASSERT_EQ(Decode(Mixed(b, Part(b, alternative, inner) + Part(b,
                                                                 "Content-Type: image/gif; name=pic.gif\r\n"
                                                                 "Content-Transfer-Encoding: base64\r\n",
                                                                 "R0lGODlh"))),
              0);
    ASSERT_EQ(mail_.bodyParts.size(), 2u);
    for (const auto& part : mail_.bodyParts) {
        EXPECT_EQ(part->parent, &mail_);  // moved up from the deleted alternative
    }
    EXPECT_EQ(mail_.bodyParts[1]->contentType.str(), "text/html");
    EXPECT_EQ(Body(), "plain");
    // The alternative's named part is kept, before the parts that follow the alternative.
    ASSERT_EQ(Count(), 2);
    EXPECT_EQ(mail_.attachments[0]->parent, &mail_);
    EXPECT_EQ(Attachment(0), "GIF");
    EXPECT_EQ(Attachment(1), "GIF89a");
}

// HTML mail as mail programs nest it: the text is the alternative's leading unnamed parts, and what
// else the alternative holds (the related branch with the HTML version and its image, named parts,
// nested multiparts) is kept as attachments, first among them, whether the alternative is the
// message itself or its first part; an alternative inside an alternative passes its rest up too.
TEST_F(MimeDecodeMail, AlternativeKeepsWhatIsNotText) {
    const std::string related = Multi("multipart/related", {Leaf("text/html", "", "<img src=cid:logo>"),
                                                            Leaf("image/png", "logo.png", "PNG")});
    const std::string htmlMail = Multi("multipart/alternative", {Leaf("text/plain", "", "plain"), related});
    const std::string pdf = Leaf("application/pdf", "a.pdf", "%PDF");
    const std::string crowded =
        Multi("multipart/alternative", {Leaf("text/plain", "", "plain"), Leaf("text/html", "", "<p>html"),
                                        Leaf("image/gif", "x.gif", "GIF"),
                                        Multi("multipart/mixed", {Leaf("text/plain", "y.txt", "y")})});
    const struct {
        const char* label;
        std::string message;  // the message's own Content-Type field and body
        const char* layout;
    } cases[] = {
        {"HTML mail with an attachment", Multi("multipart/mixed", {htmlMail, pdf}),
         "text/plain | multipart/related a.pdf"},
        {"HTML mail alone", htmlMail, "text/plain | multipart/related"},
        {"alternative with named parts, nested", Multi("multipart/mixed", {crowded, pdf}),
         "text/plain text/html | x.gif multipart/mixed a.pdf"},
        {"alternative with named parts, alone", crowded, "text/plain text/html | x.gif multipart/mixed"},
        {"alternative in an alternative",
         Multi("multipart/mixed",
               {Multi("multipart/alternative", {htmlMail, Leaf("text/plain", "notes.txt", "n")}), pdf}),
         "text/plain | multipart/related notes.txt a.pdf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_EQ(Decode(std::string(kHead) + "MIME-Version: 1.0\r\n" + c.message + "\r\n"), 0);
        EXPECT_EQ(Layout(mail_), c.layout);
        EXPECT_EQ(Body(), "plain");
        for (const auto& part : mail_.attachments) {
            EXPECT_EQ(part->parent, &mail_);
        }
    }

    // The related branch kept from HTML mail opens to the HTML text and its image.
    ASSERT_EQ(Decode(std::string(kHead) + Multi("multipart/mixed", {htmlMail, pdf}) + "\r\n"), 0);
    CDecodeMAIL* branch = nullptr;
    ASSERT_EQ(mail_.DecodeGetAttachmentDetails(0, &branch), 0);
    ASSERT_EQ(branch->DecodeMessagesDetails(mail_.file), 0);
    EXPECT_EQ(Layout(*branch), "text/html | logo.png");
    CString html;
    ASSERT_EQ(branch->DecodeGetMessageBody(&html), 0);
    EXPECT_EQ(html.str(), "<img src=cid:logo>");
    const std::string image = root_.Path("logo.png");
    ASSERT_EQ(branch->DecodeAttachmentToFile(0, const_cast<char*>(image.c_str())), 0);
    EXPECT_EQ(ReadFile(image), "PNG");
    EXPECT_EQ(Attachment(1), "%PDF");
}

// A mixed message whose first part is `depth` alternatives, each the only part of the one above,
// around one text part.
std::string NestedAlternatives(int depth) {
    std::string head = "--top-bound\r\n";
    for (int level = 1; level <= depth; ++level) {
        const std::string b = "level-" + std::to_string(level) + "-bound";
        head += "Content-Type: multipart/alternative; boundary=\"" + b + "\"\r\n\r\n--" + b + "\r\n";
    }
    std::string tail;
    for (int level = depth; level >= 1; --level) {
        tail += "\r\n--level-" + std::to_string(level) + "-bound--";
    }
    return Mixed("top-bound", head + "Content-Type: text/plain\r\n\r\ninnermost" + tail + "\r\n");
}

TEST_F(MimeDecodeMail, AlternativeNestingIsBounded) {
    // Up to the bound the innermost text is the body; past it the deep alternatives are not opened,
    // so a crafted message of thousands of levels decodes at once instead of overflowing the stack.
    // The first alternative left unopened is kept whole, an attachment.
    const struct {
        int depth;
        const char* body;
        int attachments;
    } cases[] = {
        {1, "innermost", 0},
        {CDecodeMAIL::kMaxAlternativeNesting, "innermost", 0},
        {CDecodeMAIL::kMaxAlternativeNesting + 1, "", 1},
        {20000, "", 1},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(Decode(NestedAlternatives(c.depth)), 0) << c.depth;
        EXPECT_EQ(Body(), c.body) << c.depth;
        ASSERT_EQ(Count(), c.attachments) << c.depth;
        if (c.attachments == 1) {
            const std::string level = std::to_string(CDecodeMAIL::kMaxAlternativeNesting + 1);
            EXPECT_EQ(mail_.attachments[0]->boundary.str(), "level-" + level + "-bound") << c.depth;
        }
    }
}

TEST_F(MimeDecodeMail, NamedFirstPartLeavesNoText) {
    const std::string b = "bbbbbb";
    ASSERT_EQ(Decode(Mixed(b, Part(b, "Content-Type: text/plain; name=a.txt\r\n", "file") +
                                  Part(b, "Content-Type: text/plain\r\n", "text"))),
              0);
    EXPECT_TRUE(mail_.bodyParts.empty());
    EXPECT_EQ(Count(), 2);
    EXPECT_EQ(Body(), "");
}

TEST_F(MimeDecodeMail, NestedMixedSplitsOnRequest) {
    const std::string b = "outer-bound";
    const std::string n = "nested-bound";
    const std::string nested = "\r\n" + Part(n, "Content-Type: text/plain\r\n", "inner text") +
                               Part(n, "Content-Type: application/pdf; name=x.pdf\r\n", "%PDF") + "--" + n +
                               "--";
    ASSERT_EQ(Decode(Mixed(b, Part(b, "Content-Type: text/plain\r\n", "outer") +
                                  Part(b, "Content-Type: multipart/mixed; boundary=" + n + "\r\n", nested))),
              0);
    ASSERT_EQ(Count(), 1);
    CDecodeMAIL* part = nullptr;
    ASSERT_EQ(mail_.DecodeGetAttachmentDetails(0, &part), 0);
    ASSERT_EQ(part->DecodeMessagesDetails(mail_.file), 0);
    CString body;
    ASSERT_EQ(part->DecodeGetMessageBody(&body), 0);
    EXPECT_EQ(body.str(), "inner text");
    ASSERT_EQ(part->attachments.size(), 1u);
    EXPECT_EQ(part->attachments[0]->fileName.str(), "x.pdf");
}

TEST_F(MimeDecodeMail, WrappedMessage) {
    ASSERT_EQ(Decode("Content-Type: message/rfc822\r\n\r\n" + std::string(kHead) +
                     "Content-Type: text/plain\r\n\r\ninner body"),
              0);
    EXPECT_EQ(mail_.subject.str(), "Test");
    EXPECT_EQ(Body(), "inner body");
}

// A message path that is no regular file is refused at once: a FIFO would hold the open for ever, a
// device such as /dev/zero never ends.
TEST_F(MimeDecodeMail, MessagesThatAreNoRegularFileAreRefused) {
    kaldera::test::TempRoot root;
    const quillet::testing::NonRegularFiles sources(root.path());
    for (const quillet::testing::NonRegularFile& source : sources.all()) {
        SCOPED_TRACE(source.kind + " " + source.path);
        const int before = OpenDescriptors();
        sources.Run(
            [&] { EXPECT_EQ(mail_.DecodeMessageMAIL(const_cast<char*>(source.path.c_str())), -351); });
        EXPECT_EQ(mail_.file, nullptr);
        EXPECT_EQ(OpenDescriptors(), before);
    }
}

TEST_F(MimeDecodeMail, FailuresAndIndexes) {
    EXPECT_EQ(mail_.DecodeMessageMAIL(nullptr), -358);  // nothing bound: no file to close
    EXPECT_EQ(mail_.DecodeMessageMAIL(const_cast<char*>("/nonexistent/m.eml")), -351);
    const int before = OpenDescriptors();
    EXPECT_EQ(Decode(Mixed("missing-bound", "") + "nothing\r\n", "bad.eml"), 0);  // closing line found
    EXPECT_EQ(
        Decode(std::string(kHead) + "Content-Type: multipart/mixed; boundary=absent-here\r\n\r\ntext\r\n"),
        -356);
    EXPECT_EQ(mail_.file, nullptr);
    EXPECT_TRUE(mail_.messagePath.IsEmpty());
    EXPECT_EQ(OpenDescriptors(), before);
    EXPECT_EQ(Decode("no empty line\r\n"), -355);
    EXPECT_EQ(OpenDescriptors(), before);

    ASSERT_EQ(Decode(std::string(kHead) + "\r\nbody"), 0);
    CDecodeMAIL* part = nullptr;
    EXPECT_EQ(mail_.DecodeGetAttachmentDetails(-1, &part), -358);
    EXPECT_EQ(mail_.DecodeGetAttachmentDetails(0, &part), -358);
    EXPECT_EQ(mail_.DecodeGetAttachmentDetails(0, nullptr), -358);
    EXPECT_EQ(mail_.DecodeAttachmentToFile(0, const_cast<char*>("/tmp/x")), -358);
    EXPECT_EQ(mail_.DecodeAttachmentToFile(-1, nullptr), -358);
    EXPECT_EQ(mail_.DecodeGetAttachmentNumber(nullptr), -358);
    EXPECT_EQ(mail_.DecodeGetMessageBody(nullptr), -358);
    EXPECT_EQ(mail_.DecodeGetMessageHeader(nullptr), -358);
    EXPECT_EQ(mail_.DecodeMessagesDetails(nullptr), -350);
}

// Decoding one message after another closes the first file; terminating closes the last.
TEST_F(MimeDecodeMail, FilesDoNotLeak) {
    const int before = OpenDescriptors();
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(Decode(std::string(kHead) + "\r\nbody " + std::to_string(i)), 0);
        EXPECT_EQ(Body(), "body " + std::to_string(i));
    }
    EXPECT_EQ(OpenDescriptors(), before + 1);
    ASSERT_EQ(mail_.TerminateDecodeMAIL(), 0);
    EXPECT_EQ(OpenDescriptors(), before);
}

// A file handed in by the caller is never closed by the object, not even on failure, and no part
// is left behind that reads it.
TEST_F(MimeDecodeMail, CallersFileStaysOpen) {
    const std::string b = "bound-one";
    const std::string good = Mixed(b, Part(b, "Content-Type: text/plain\r\n", "t") +
                                          Part(b, "Content-Type: image/gif; name=a.gif\r\n", "G"));
    const std::string bad = good.substr(0, good.find("--" + b + "\r\nContent-Type: image")) + "--" + b +
                            "\r\nno header end\r\n--" + b + "--\r\n";
    for (const bool failing : {false, true}) {
        const std::string& bytes = failing ? bad : good;
        const std::string path = root_.Path("caller.eml");
        WriteFile(path, bytes);
        FILE* f = std::fopen(path.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        {
            CDecodeMAIL mail;
            ASSERT_EQ(mail.InitializeDecodeMAIL(f, 0, static_cast<long>(bytes.size())), 0);
            const int result = mail.DecodeMessageMAIL(nullptr);
            if (!failing) {
                EXPECT_EQ(result, 0);
            } else {
                EXPECT_EQ(result, -355);
                EXPECT_TRUE(mail.bodyParts.empty());
                EXPECT_TRUE(mail.attachments.empty());
            }
        }
        EXPECT_EQ(std::fseek(f, 0, SEEK_SET), 0);  // still open after the object is gone
        EXPECT_EQ(std::fgetc(f), 'F');
        std::fclose(f);
    }
}

// The message file is only read: a file the caller may not write decodes.
TEST_F(MimeDecodeMail, ReadOnlyMessageFile) {
    ASSERT_EQ(::chmod(root_.path().c_str(), 0755), 0);
    const std::string path = root_.Path("ro.eml");
    WriteFile(path, std::string(kHead) + "\r\nread only", 0444);
    int result = 1;
    std::string body;
    // File access as an unprivileged user on this thread only.
    std::thread([&] {
        ::setfsgid(65534);
        ::setfsuid(65534);
        CDecodeMAIL mail;
        result = mail.DecodeMessageMAIL(const_cast<char*>(path.c_str()));
        CString text;
        (void)mail.DecodeGetMessageBody(&text);
        body = text.str();
        ::setfsuid(0);
        ::setfsgid(0);
    }).join();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(body, "read only");
}

}  // namespace
