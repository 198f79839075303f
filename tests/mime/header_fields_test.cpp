// The MIME fields of part headers as Python's email package reads them (its header parser, which
// reads RFC 822 comments; fields.py): comments wherever blanks may stand in Content-Type,
// Content-Disposition and Content-Transfer-Encoding, nested and with quoted pairs, leave the type, the
// boundary, the name and the transfer encoding that Python reads. Where the decoder reads otherwise by
// design, the case says what it reads and why.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "mailnet/mime_decode_head.h"
#include "tests/mime/mime_test_util.h"
#include "tests/support/test_support.h"

namespace {

using namespace kaldera::mime_test;

struct FieldsCase {
    std::string header;
    // The decoder's own reading where it differs from Python's ("" when it does not), and why.
    const char* name = "";
    const char* boundary = "";
    const char* why = "";
};

const FieldsCase kCases[] = {
    {"Content-Type: multipart/mixed; (c) boundary=\"BND1\"\r\n"},
    {"Content-Type: multipart/mixed; boundary=(c)\"BND1\"\r\n"},
    {"Content-Type: multipart/mixed; boundary = (c) \"BND1\" (d)\r\n"},
    {"Content-Type: multipart/mixed (c); boundary=\"BND1\"\r\n"},
    {"Content-Type: multipart/mixed(c);boundary=BND1(c)\r\n"},
    {"Content-Type: (c) multipart/alternative; boundary=BND1\r\n"},
    {"Content-Type: multipart (c) / (d) related; boundary=BND1\r\n"},
    {"Content-Type: multipart/mixed; boundary=BND1 (c (nested) \\) x)\r\n"},
    {"Content-Type: multipart/mixed; (c (n) \\( ) boundary=\"BND1\"\r\n"},
    {"Content-Type: multipart/mixed; boundary=BND1 (c \\( (n)\r\n"},  // a comment left open
    {"Content-Type: multipart/mixed; boundary=\"(not a comment)\"\r\n"},
    {"Content-Type: multipart/mixed;\r\n (c)\r\n\tboundary=\r\n (d) \"BND1\"\r\n"},
    {"Content-Type: application/octet-stream (c)\r\n"},
    {"Content-Type: application/octet-stream; name=(c)report.pdf(d)\r\n"},
    {"Content-Type: application/octet-stream; name (c) = (d) report.pdf\r\n"},
    {"Content-Type: application/pdf; name=\"a (b) c.pdf\" (x)\r\n"},
    {"Content-Type: text/plain; charset=(c)utf-8; name=x.txt\r\n"},
    {"Content-Type: text/html; (unterminated\r\n"},
    {"Content-Type: text/html; name=x.pdf (unterminated\r\n"},
    {"Content-Type: application/octet-stream\r\nContent-Disposition: attachment (c); filename=a.pdf\r\n"},
    {"Content-Type: application/octet-stream\r\n"
     "Content-Disposition: attachment; (c) filename = (d) \"a.pdf\" (e)\r\n"},
    {"Content-Type: image/png (a)\r\nContent-Disposition: (c) inline; filename=(x)b.png\r\n"},
    {"Content-Type: text/plain\r\nContent-Transfer-Encoding: base64 (c)\r\n"},
    {"Content-Type: text/plain\r\nContent-Transfer-Encoding: (c) base64\r\n"},
    {"Content-Type: text/plain\r\nContent-Transfer-Encoding: base64(c)\r\n"},
    {"Content-Type: text/plain\r\nContent-Transfer-Encoding: (c (d)) quoted-printable (x)\r\n"},
    {"Content-Type: text/plain\r\nContent-Transfer-Encoding: BASE64 (\\) c)\r\n"},
    {"Content-Type: text/plain\r\nContent-Transfer-Encoding: (c)\r\n 8bit\r\n"},
    // A parenthesis inside an unquoted word: Python's header parser ends the word there (and notes a
    // defect); the decoder keeps the word whole, as mail programs that write such names unquoted mean it.
    {"Content-Type: application/octet-stream; name=report(1).pdf\r\n", "report(1).pdf", "",
     "a parenthesis inside a word is text"},
    {"Content-Type: multipart/mixed; boundary=a(c)b\r\n", "", "a(c)b", "a parenthesis inside a word is text"},
};

TEST(MimeHeaderFields, CommentsAsPythonReadsThem) {
    KALDERA_REQUIRE_PYTHON();
    std::string command = "/usr/bin/python3 " + ShellQuote(SuiteDir() + "/fields.py");
    for (const FieldsCase& c : kCases) {
        command += " " + ToHex(c.header);
    }
    int status = -1;
    std::istringstream python(RunCommand(command, &status));
    ASSERT_EQ(status, 0);
    for (const FieldsCase& c : kCases) {
        SCOPED_TRACE(c.header);
        std::string type, boundary, name, encoding;
        ASSERT_TRUE(python >> type >> boundary >> name >> encoding);
        CDecodeHEAD header;
        std::string text = c.header;
        ASSERT_EQ(header.DecodeMessageHEAD(text.data()), 0);
        CString lower = header.contentType;
        lower.MakeLower();
        EXPECT_EQ(lower.str(), FromHex(type));
        if (*c.why == '\0') {
            EXPECT_EQ(header.boundary.str(), FromHex(boundary));
            EXPECT_EQ(header.fileName.str(), FromHex(name));
        } else {
            SCOPED_TRACE(c.why);
            EXPECT_EQ(header.boundary.str(), c.boundary);
            EXPECT_EQ(header.fileName.str(), c.name);
            EXPECT_NE(std::make_pair(FromHex(boundary), FromHex(name)),
                      std::make_pair(std::string(c.boundary), std::string(c.name)))
                << "Python reads it as the decoder does now: no deviation left";
        }
        CString upper = CString(FromHex(encoding));
        upper.MakeUpper();
        EXPECT_EQ(header.encodeType.str(), encoding == "-" ? "BINARY" : upper.str());
    }
}

}  // namespace
