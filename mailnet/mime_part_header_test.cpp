// MIME part header: field walk, parameter tokenizer, index tables and header encoding.
#include "mailnet/mime_part_header.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Opens the protected members for the tests.
class PartHeader : public CAttachmentHEAD {
public:
    using CAttachmentHEAD::EncodeFieldContentDesc;
    using CAttachmentHEAD::EncodeFieldContentType;
    using CAttachmentHEAD::EncodeFieldEncodeType;
    using CAttachmentHEAD::GetContentType;
    using CAttachmentHEAD::GetEncodeType;
    using CAttachmentHEAD::GetFieldType;
    using CAttachmentHEAD::GetFileDisplayName;
    using CAttachmentHEAD::GetNextField;

    int Decode(std::string text) { return DecodeAttachmentHEAD(text.data()); }
};

struct HeaderCase {
    const char* header;
    const char* contentType;
    const char* boundary;
    const char* fileName;
    const char* charset;
    const char* encodeType;
};

TEST(MimePartHeader, DecodesFieldsAsWritten) {
    const HeaderCase cases[] = {
        {"Content-Type: Multipart/Mixed; boundary=\"==frontier_42\"\r\n", "Multipart/Mixed", "==frontier_42",
         "", "US-ASCII", "BINARY"},
        {"Content-Type: text/plain; charset=\"us-ascii\"\r\n", "text/plain", "", "", "us-ascii", "BINARY"},
        // Blanks around the type are no part of it.
        {"Content-Type:  text/plain\r\n", "text/plain", "", "", "US-ASCII", "BINARY"},
        // A boundary of any length, quoted or not; a blank before the quote is white space.
        {"Content-Type: multipart/mixed; boundary=abc\r\n", "multipart/mixed", "abc", "", "US-ASCII",
         "BINARY"},
        {"Content-Type: multipart/mixed; boundary=\"A\"\r\n", "multipart/mixed", "A", "", "US-ASCII",
         "BINARY"},
        {"Content-Type: multipart/mixed; boundary= \"abcdef\"\r\n", "multipart/mixed", "abcdef", "",
         "US-ASCII", "BINARY"},
        {"Content-Type: multipart/mixed; boundary=\"a;b c\"; charset=x\r\n", "multipart/mixed", "a;b c", "",
         "x", "BINARY"},
        // Folded parameters are one field.
        {"Content-Type: application/octet-stream;\r\n\tname=\"report.txt\"\r\n", "application/octet-stream",
         "", "report.txt", "US-ASCII", "BINARY"},
        {"CONTENT-transfer-Encoding: base64\r\n", "TEXT/PLAIN", "", "", "US-ASCII", "BASE64"},
        {"Content-Transfer-Encoding: x-uuencode\r\n", "TEXT/PLAIN", "", "", "US-ASCII", "BINARY"},
        {"Content-Transfer-Encoding: Quoted-Printable\r\n", "TEXT/PLAIN", "", "", "US-ASCII",
         "QUOTED-PRINTABLE"},
        // No value: the encoding stays.
        {"Content-Transfer-Encoding:\r\n", "TEXT/PLAIN", "", "", "US-ASCII", "BINARY"},
        // "Content-Type :" is not the field.
        {"Content-Type : text/html\r\n", "TEXT/PLAIN", "", "", "US-ASCII", "BINARY"},
        // No blank after the colon: the value is still read.
        {"Content-Type:text/html;charset=utf-8\r\n", "text/html", "", "", "utf-8", "BINARY"},
        // A name holding a path keeps its last element, whichever separator the path uses.
        {"Content-Type: application/x; name=\"C:\\dir\\file.txt\"\r\n", "application/x", "", "file.txt",
         "US-ASCII", "BINARY"},
        {"Content-Type: application/x; name=\"/home/ann/../report.pdf\"\r\n", "application/x", "",
         "report.pdf", "US-ASCII", "BINARY"},
        {"Content-Type: application/x; name=\"a/b/..\"\r\n", "application/x", "", "b", "US-ASCII", "BINARY"},
        {"Content-Type: application/x; name=\"\\/..\"\r\n", "application/x", "", "", "US-ASCII", "BINARY"},
        {"Content-Type: application/x; name=\"|:*?\"\r\n", "application/x", "", "|:*?", "US-ASCII", "BINARY"},
        // Quoted strings by RFC 5322: escaped quote and backslash; the name does not end at a ';'.
        {"Content-Type: application/x; name=\"a\\\"b.bin\"; charset=y\r\n", "application/x", "", "a\"b.bin",
         "y", "BINARY"},
        {"Content-Type: application/x; name=\"x;y \\\\z.bin\"\r\n", "application/x", "", "z.bin", "US-ASCII",
         "BINARY"},
        // A parameter whose value is another parameter's name is only a value.
        {"Content-Type: text/plain; x-note=\"name\"; format=charset\r\n", "text/plain", "", "", "US-ASCII",
         "BINARY"},
        // RFC 2047 encoded words, Q and B, in any charset, quoted or not, folded or not.
        {"Content-Type: application/x; name=\"=?utf-8?q?report=2Epdf?=\"\r\n", "application/x", "",
         "report.pdf", "US-ASCII", "BINARY"},
        {"Content-Type: application/x;\r\n name=\"=?UTF-8?B?csOpc3Vtw6kucGRm?=\"\r\n", "application/x", "",
         "r\xc3\xa9sum\xc3\xa9.pdf", "US-ASCII", "BINARY"},
        {"Content-Type: application/x; name==?iso-8859-1?Q?r=E9sum=E9?=\r\n =?ISO-8859-1?q?_2.pdf?=\r\n",
         "application/x", "", "r\xc3\xa9sum\xc3\xa9 2.pdf", "US-ASCII", "BINARY"},
        {"Content-Type: application/x; name=\"=?utf-8?q?bad word?= =?x?y?z?=\"\r\n", "application/x", "",
         "=?utf-8?q?bad word?= =?x?y?z?=", "US-ASCII", "BINARY"},
        // A character split between two adjacent words of one charset (Q then B, any case) is whole;
        // words in different charsets are each their own.
        {"Content-Type: application/x; name=\"=?utf-8?q?caf=C3?=\r\n =?UTF-8?b?qS5wZGY=?=\"\r\n",
         "application/x", "", "caf\xc3\xa9.pdf", "US-ASCII", "BINARY"},
        {"Content-Type: application/x; name=\"=?shift_jis?b?kw==?= =?Shift_JIS?B?+pZ7?=.txt\"\r\n",
         "application/x", "", "\xe6\x97\xa5\xe6\x9c\xac.txt", "US-ASCII", "BINARY"},
        {"Content-Type: application/x; name=\"=?utf-8?q?caf=C3?= =?iso-8859-1?q?=A9?=\"\r\n", "application/x",
         "", "caf\xef\xbf\xbd\xc2\xa9", "US-ASCII", "BINARY"},
        // RFC 2231: one extended value, numbered sections (extended or not, in any order), percent
        // escapes decoded from the charset to UTF-8; a plain name in the same field is kept instead.
        {"Content-Type: application/x; name*=utf-8''na%C3%AFve%20file.pdf\r\n", "application/x", "",
         "na\xc3\xafve file.pdf", "US-ASCII", "BINARY"},
        {"Content-Type: application/x;\r\n name*1*=%C3%A9t%C3%A9;\r\n "
         "name*0*=iso-8859-1'en'r%E9sum%E9%20;\r\n"
         " name*2=\" final.bin\"\r\n",
         "application/x", "", "r\xc3\xa9sum\xc3\xa9 \xc3\x83\xc2\xa9t\xc3\x83\xc2\xa9 final.bin", "US-ASCII",
         "BINARY"},
        {"Content-Type: application/x; name*=utf-8''%41%4%zz\r\n", "application/x", "", "A%4%zz", "US-ASCII",
         "BINARY"},
        {"Content-Type: application/x; name=\"plain.txt\"; name*=utf-8''other.txt\r\n", "application/x", "",
         "plain.txt", "US-ASCII", "BINARY"},
        {"Content-Type: application/x; name*=utf-8''a%2Fb.txt\r\n", "application/x", "", "b.txt", "US-ASCII",
         "BINARY"},
        {"Content-Type: multipart/signed; boundary*=\"us-ascii''EeQfGwPcQSOJBaQU\"\r\n", "multipart/signed",
         "EeQfGwPcQSOJBaQU", "", "US-ASCII", "BINARY"},
        {"Content-Type: application/x; name*x=bad; name*99999=huge\r\n", "application/x", "", "", "US-ASCII",
         "BINARY"},
        // RFC 822 comments, nested and with quoted pairs, stand wherever blanks may: before and after
        // the type and its '/', a parameter's name and value, around '='; none is left in a value.
        {"Content-Type: multipart/mixed; (c) boundary=\"BND1\"\r\n", "multipart/mixed", "BND1", "",
         "US-ASCII", "BINARY"},
        {"Content-Type: multipart/mixed; boundary=(c)\"BND1\"\r\n", "multipart/mixed", "BND1", "", "US-ASCII",
         "BINARY"},
        {"Content-Type: (a) multipart (b) / (c (nested) \\) x) mixed (d);boundary(e)=(f)BND1(g);\r\n"
         " charset = (h) \"x;(y)\" (i; j) ; name (k) = report.pdf (l\\(m)\r\n",
         "multipart/mixed", "BND1", "report.pdf", "x;(y)", "BINARY"},
        {"Content-Type: application/octet-stream (c)\r\n", "application/octet-stream", "", "", "US-ASCII",
         "BINARY"},
        {"Content-Type: text/plain; name=x.txt (open comment \\) (to the end\r\n", "text/plain", "", "x.txt",
         "US-ASCII", "BINARY"},
        // A parenthesis inside a word or a quoted string is text.
        {"Content-Type: application/x; name=report(1).pdf\r\n", "application/x", "", "report(1).pdf",
         "US-ASCII", "BINARY"},
        {"Content-Type: multipart/mixed; boundary=\"(not a comment)\"\r\n", "multipart/mixed",
         "(not a comment)", "", "US-ASCII", "BINARY"},
        {"Content-Transfer-Encoding: (c (d)) base64 (e)\r\n", "TEXT/PLAIN", "", "", "US-ASCII", "BASE64"},
        {"Content-Transfer-Encoding: quoted-printable(c)\r\n", "TEXT/PLAIN", "", "", "US-ASCII",
         "QUOTED-PRINTABLE"},
        {"Content-Transfer-Encoding: (only a comment)\r\n", "TEXT/PLAIN", "", "", "US-ASCII", "BINARY"},
        // The description names an unnamed part.
        {"Content-Description: My picture\r\n", "TEXT/PLAIN", "", "My picture", "US-ASCII", "BINARY"},
        // Garbage, fields without colon, blank names.
        {"no colon here\r\n: value\r\n   : x\r\nX-Other: 1\r\n", "TEXT/PLAIN", "", "", "US-ASCII", "BINARY"},
    };
    for (const HeaderCase& c : cases) {
        SCOPED_TRACE(c.header);
        PartHeader header;
        ASSERT_EQ(header.Decode(c.header), 0);
        EXPECT_EQ(header.contentType.str(), c.contentType);
        EXPECT_EQ(header.boundary.str(), c.boundary);
        EXPECT_EQ(header.fileName.str(), c.fileName);
        EXPECT_EQ(header.charset.str(), c.charset);
        EXPECT_EQ(header.encodeType.str(), c.encodeType);
    }
}

// Field names and file names far beyond 512 bytes neither overrun nor match a known field.
TEST(MimePartHeader, LongNamesAreSafe) {
    PartHeader header;
    const std::string longName(5000, 'X');
    // A name of 600 blanks and "Content-Type:" would once have matched after overrunning the buffer.
    ASSERT_EQ(header.Decode(std::string(600, ' ') + "Content-Type: text/html\r\n" + longName + ": v\r\n"), 0);
    EXPECT_EQ(header.contentType.str(), "TEXT/PLAIN");
    ASSERT_EQ(header.Decode("  Content-Type: text/html\r\n"), 0);
    EXPECT_EQ(header.contentType.str(), "text/html");

    const std::string file(3000, 'f');
    ASSERT_EQ(header.Decode("Content-Type: application/x; name=\"" + file + ".bin\"\r\n"), 0);
    EXPECT_EQ(header.fileName.str(), file + ".bin");

    // Parentheses by the hundred thousand, nested or in a row, inside a word or left open, are read in
    // one pass.
    std::string many;
    for (int i = 0; i < 100000; ++i) {
        many += "(x)";
    }
    ASSERT_EQ(header.Decode("Content-Type: application/x; name=a" + many +
                            "b; charset=" + std::string(100000, '(') + "\r\nContent-Transfer-Encoding: " +
                            std::string(100000, '(') + std::string(100000, ')') + " base64\r\n"),
              0);
    EXPECT_EQ(header.fileName.str(), "a" + many + "b");
    EXPECT_EQ(header.charset.str(), "");
    EXPECT_EQ(header.encodeType.str(), "BASE64");

    char name[CAttachmentHEAD::kFieldNameSize];
    std::string field = std::string(600, 'A') + ": b";
    EXPECT_NE(header.GetFieldType(field.data(), name), nullptr);
    EXPECT_STREQ(name, "");
}

TEST(MimePartHeader, FieldWalkFollowsFolding) {
    PartHeader header;
    std::string text = "A: 1\r\n\tcontinued\r\nB: 2\r\n";
    char* second = header.GetNextField(text.data());
    EXPECT_EQ(std::string(second), "B: 2\r\n");
    char* end = header.GetNextField(second);
    EXPECT_EQ(*end, '\0');
    std::string unterminated = "C: 3";
    EXPECT_EQ(header.GetNextField(unterminated.data()), unterminated.data() + unterminated.size());
}

TEST(MimePartHeader, IndexTables) {
    PartHeader header;
    EXPECT_EQ(header.GetContentType(CString("")), 0);
    EXPECT_EQ(header.GetContentType(CString("text/rtf")), 9);
    EXPECT_EQ(header.GetContentType(CString("multipart/Alternative")), 5);
    EXPECT_EQ(header.GetContentType(CString("Multipart/Mixed")), 4);
    for (int i = 0; i < kMimeContentTypeCount; ++i) {
        CString name;
        ASSERT_EQ(header.GetContentType(i, &name), 0);
        int index = -1;
        EXPECT_EQ(header.GetContentType(name, &index), 0);
        EXPECT_EQ(index, i);
    }
    CString name = "kept";
    EXPECT_EQ(header.GetContentType(12, &name), 0);
    EXPECT_EQ(name.str(), "TEXT/PLAIN");
    name = "kept";
    EXPECT_EQ(header.GetEncodeType(9, &name), -332);
    EXPECT_EQ(name.str(), "kept");
    EXPECT_EQ(header.GetEncodeType(-1, &name), -332);
    const std::pair<const char*, int> encodings[] = {{"7bit", 0}, {"quoted-printable", 1}, {"BASE64", 2},
                                                     {"8BIT", 3}, {"binary", 4},           {"BinHex40", 5},
                                                     {"", 4},     {"MULTIPART", 4}};
    for (const auto& [text, index] : encodings) {
        EXPECT_EQ(header.GetEncodeType(CString(text)), index) << text;
    }
    EXPECT_EQ(header.GetEncodeType(CString("7BIT"), nullptr), 0);  // no index to store: no crash
}

TEST(MimePartHeader, Encodes) {
    PartHeader header;
    CString out;
    ASSERT_EQ(header.EncodeAttachmentHEAD(&out), 0);
    EXPECT_EQ(out.str(),
              "Content-Type: TEXT/PLAIN;\r\n\tCharset=US-ASCII\r\nContent-Transfer-Encoding: BINARY\r\n\r\n");

    header.filePath = "C:\\mail\\a.gif";
    header.contentType = "IMAGE/GIF";
    header.charset.Empty();
    header.boundary = "b1";
    header.contentDesc = "pic";
    header.encodeType = "BASE64";
    ASSERT_EQ(header.EncodeAttachmentHEAD(&out), 0);
    EXPECT_EQ(out.str(),
              "Content-Type: IMAGE/GIF;\r\n\tname=a.gif;\r\n\tboundary=\"b1\"\r\nContent-Description: pic\r\n"
              "Content-Transfer-Encoding: BASE64\r\n\r\n");
    EXPECT_EQ(header.fileName.str(), "a.gif");

    EXPECT_EQ(header.EncodeAttachmentHEAD(nullptr), -326);
    EXPECT_EQ(header.EncodeFieldContentType(nullptr), -326);
    EXPECT_EQ(header.EncodeFieldContentDesc(nullptr), -327);
    EXPECT_EQ(header.EncodeFieldEncodeType(nullptr), -328);
    header.contentType.Empty();
    EXPECT_EQ(header.EncodeAttachmentHEAD(&out), -326);

    CString display;
    EXPECT_EQ(header.GetFileDisplayName("dir/x.txt", &display), 0);
    EXPECT_EQ(display.str(), "dir/x.txt");  // forward slashes are not separators
}

TEST(MimePartHeader, EncodedValuesCannotStartFieldsOfTheirOwn) {
    // A line break in any value becomes a fold, so the text stays in its field.
    struct Case {
        CString CAttachmentHEAD::*field;
        const char* value;
        const char* header;
    };
    const Case cases[] = {
        {&CAttachmentHEAD::contentType, "text/plain\r\nBcc: x@example.org",
         "Content-Type: text/plain\r\n Bcc: x@example.org\r\n"},
        {&CAttachmentHEAD::charset, "utf-8\nBcc: x", "Content-Type: T;\r\n\tCharset=utf-8\r\n Bcc: x\r\n"},
        {&CAttachmentHEAD::boundary, "abcde\r\n\r\nbody",
         "Content-Type: T;\r\n\tboundary=\"abcde\r\n \r\n body\"\r\n"},
        {&CAttachmentHEAD::contentDesc, "pic\r\n\tfolded\rX: y",
         "Content-Type: T\r\nContent-Description: pic\r\n\tfolded\r\n X: y\r\n"},
        {&CAttachmentHEAD::encodeType, "BASE64\r\n\r\n",
         "Content-Type: T\r\nContent-Transfer-Encoding: BASE64\r\n \r\n \r\n"},
    };
    for (const Case& c : cases) {
        PartHeader header;
        header.contentType = "T";
        header.charset.Empty();
        header.encodeType.Empty();
        header.*c.field = c.value;
        CString out;
        ASSERT_EQ(header.EncodeAttachmentHEAD(&out), 0) << c.value;
        EXPECT_EQ(out.str(), std::string(c.header) + "\r\n") << c.value;
    }
}

TEST(MimePartHeader, InitializeResetsEveryField) {
    PartHeader header;
    ASSERT_EQ(header.Decode("Content-Type: image/gif; name=a.gif; boundary=abcdefg; type=x; charset=y\r\n"
                            "Content-Description: d\r\nContent-Transfer-Encoding: base64\r\n"),
              0);
    header.filePath = "p";
    header.headerText = "h";
    header.messageText = "m";
    header.InitializeAttachmentHEAD();
    PartHeader fresh;
    for (auto field : {&CAttachmentHEAD::contentType, &CAttachmentHEAD::contentDesc,
                       &CAttachmentHEAD::boundary, &CAttachmentHEAD::fileName, &CAttachmentHEAD::charset,
                       &CAttachmentHEAD::typeParam, &CAttachmentHEAD::encodeType, &CAttachmentHEAD::filePath,
                       &CAttachmentHEAD::headerText, &CAttachmentHEAD::messageText}) {
        EXPECT_EQ((header.*field).str(), (fresh.*field).str());
    }
}

}  // namespace
