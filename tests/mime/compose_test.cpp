// Messages composed by Python's email package, one per transfer encoding with binary attachments, a
// text/HTML alternative and a message that is only a file: Quillet decodes the text and every
// attachment to the very bytes that were put in (compose.py checks that Python reads them back too).
// And messages of other multipart types, cut short, with stray characters in base64 or with RFC 2231
// file names: Quillet lists the attachments Python names and decodes what Python decodes.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "mailnet/mime_decode_mail.h"
#include "tests/mime/mime_test_util.h"
#include "tests/support/test_support.h"

namespace {

using namespace kaldera::mime_test;
using kaldera::test::ReadFile;
using kaldera::test::TempRoot;

// The manifest that compose.py prints for `set` ("" or "other"), the messages written under `root`.
std::string Compose(const TempRoot& root, const std::string& set) {
    int status = -1;
    const std::string manifest = RunCommand("/usr/bin/python3 " + ShellQuote(SuiteDir() + "/compose.py") +
                                                " " + ShellQuote(root.path()) + " " + set,
                                            &status);
    EXPECT_EQ(status, 0);
    return manifest;
}

TEST(MimeCompose, DecodesPythonsMessagesByteForByte) {
    KALDERA_REQUIRE_PYTHON();
    TempRoot root;
    const std::string manifest = Compose(root, "");
    std::istringstream lines(manifest);
    std::string line;
    int cases = 0;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string word, name;
        int count = 0;
        words >> word >> name >> count;
        ASSERT_EQ(word, "case");
        SCOPED_TRACE(name);
        ++cases;
        CDecodeMAIL mail;
        std::string path = root.Path(name + ".eml");
        ASSERT_EQ(mail.DecodeMessageMAIL(path.data()), 0);
        EXPECT_EQ(mail.subject.str(), "composed");
        EXPECT_EQ(mail.from.str(), "Ann Example <ann@example.org>");
        CString text;
        ASSERT_EQ(mail.DecodeGetMessageBody(&text), 0);
        EXPECT_EQ(text.str(), ReadFile(root.Path(name + ".text")));
        int found = -1;
        ASSERT_EQ(mail.DecodeGetAttachmentNumber(&found), 0);
        ASSERT_EQ(found, count);
        for (int i = 0; i < count; ++i) {
            std::string fileName;
            words >> fileName;
            CDecodeMAIL* part = nullptr;
            ASSERT_EQ(mail.DecodeGetAttachmentDetails(i, &part), 0);
            EXPECT_EQ(part->fileName.str(), fileName);
            std::string out = root.Path(name + ".decoded" + std::to_string(i));
            ASSERT_EQ(mail.DecodeAttachmentToFile(i, out.data()), 0);
            const std::string expected = ReadFile(root.Path(name + "." + std::to_string(i)));
            const std::string decoded = ReadFile(out);
            EXPECT_EQ(decoded.size(), expected.size()) << fileName << " (" << part->encodeType.str() << ")";
            EXPECT_TRUE(decoded == expected) << fileName << " differs (" << part->encodeType.str() << ")";
        }
    }
    EXPECT_EQ(cases, 7);
}

// multipart/related, signed, report and digest are split as mixed; a body cut before its closing
// boundary keeps its last part; base64 ignores what is not in its alphabet; RFC 2231 names are read.
TEST(MimeCompose, OtherTypesCutBodiesStrayBase64AndEncodedNamesAsPythonReadsThem) {
    KALDERA_REQUIRE_PYTHON();
    TempRoot root;
    std::istringstream lines(Compose(root, "other"));
    std::string line;
    int cases = 0;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string word, name;
        words >> word >> name;
        ASSERT_EQ(word, "other");
        SCOPED_TRACE(name);
        ++cases;
        const std::string path = root.Path(name + ".eml");
        const std::string scratch = root.Path(name);
        std::filesystem::create_directories(scratch);
        const MessageView ours = DecodeWithQuillet(path, scratch);
        ASSERT_EQ(ours.result, 0);
        std::vector<std::string> listed;
        for (const PartView& part : ours.parts) {
            if (part.kind == 'A') {
                listed.push_back(part.name);
            }
        }
        std::vector<std::string> expected;
        for (std::string hex; words >> hex;) {
            expected.push_back(FromHex(hex));
        }
        EXPECT_EQ(listed, expected);
        CompareWithPython(ours, DecodeWithPython(path));
    }
    EXPECT_EQ(cases, 8);
}

}  // namespace
