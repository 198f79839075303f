// Message header decoding: dispatch, address lists, single values, dates.
#include "mailnet/mime_decode_head.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Takes the header by value so DecodeMessageHEAD gets the writable char* it asks for, and the
// caller's literal is never handed to the parser.
struct Decoded : CDecodeHEAD {
    int Decode(std::string text) { return DecodeMessageHEAD(text.data()); }
};

// One full header through every handler: the result must be 0, even with Read and Status present.
TEST(MimeDecodeHead, DecodesMessageFields) {
    Decoded head;
    ASSERT_EQ(head.Decode("Received: from a by b; Mon, 1 Jan 2024 10:00:00 +0000\r\n"
                          "Received: from c by d; Tue, 2 Jan 2024 11:00:00 +0000\r\n"
                          "From: \"Desk, Sales\" <box1>\r\n"
                          "To: Sales Desk <box1>, box2\r\n"
                          "Cc: <box3>\r\n"
                          "Reply-To: 'Ann' <ann@x>\r\n"
                          "Subject: Hello\r\n world\r\n"
                          "Date: Mon, 1 Jan 2024 09:00:00 +0000\r\n"
                          "Message-ID: <id1>\r\n"
                          "X-Priority: 3\r\n"
                          "X-Mailer:   tool 1.0  \r\n"
                          "References: <r1> <r2>\r\n"
                          "Read: yes\r\nStatus: RO\r\n"),
              0);
    EXPECT_EQ(head.from.str(), "\"Desk; Sales <box1>");
    // Two comma-separated entries come back joined with "; ", and the named entry keeps the "Name
    // <address>" form.
    EXPECT_EQ(head.to.str(), "Sales Desk <box1>; box2");
    // An address in angle brackets with no display name is stored bare, without the brackets.
    EXPECT_EQ(head.cc.str(), "box3");
    EXPECT_EQ(head.replyTo.str(), "Ann <ann@x>");
    // Only the first line of the value is kept, so the folded " world" line is dropped.
    EXPECT_EQ(head.subject.str(), "Hello");
    EXPECT_EQ(head.sendDate.str(), "Mon, 1 Jan 2024 09:00:00 +0000");
    // Two Received fields are present: the later one's text after ';' wins over both the first one
    // and Date.
    EXPECT_EQ(head.recvDate.str(), "Tue, 2 Jan 2024 11:00:00 +0000");
    EXPECT_EQ(head.messageId.str(), "<id1>");
    EXPECT_EQ(head.priority.str(), "3");
    // The blanks around "tool 1.0" are trimmed away.
    EXPECT_EQ(head.mailer.str(), "tool 1.0");
    EXPECT_EQ(head.references.str(), "<r1> <r2>");
}

// Each case decodes into a fresh object and checks one field, which is either a message field or a
// part field of CAttachmentHEAD.
TEST(MimeDecodeHead, EdgeCases) {
    struct Case {
        const char* header;
        // A pointer to member, so a single loop can read whichever field a case names.
        CString CDecodeHEAD::*field;
        const char* expected;
    };
    // Among these: an empty first line of Subject takes the folded line, a file name keeps only
    // its last path component, and encoded words are decoded.
    const Case cases[] = {
        {"From: a@x\r\nSender: b@x\r\n", &CDecodeHEAD::from, "b@x"},
        {"Sender: b@x\r\nFrom: a@x\r\n", &CDecodeHEAD::from, "a@x"},
        {"To: box1,\r\n", &CDecodeHEAD::to, "box1; "},
        {"From: <box1>\r\n", &CDecodeHEAD::from, "box1"},
        {"To: a>b\r\n", &CDecodeHEAD::to, "a b"},
        {"Date: D1\r\n", &CDecodeHEAD::recvDate, "D1"},
        // The last Received field decides; without ';' it leaves the date to Date.
        {"Received: x; R1\r\nReceived: no date\r\nDate: D1\r\n", &CDecodeHEAD::recvDate, "D1"},
        {"Subject:\r\n folded only\r\n", &CDecodeHEAD::subject, "folded only"},
        {"Content-Type: message/rfc822\r\n", &CDecodeHEAD::fileName, "Undefined Message.eml"},
        {"Content-Type: text/plain\r\nContent-Disposition: attachment; filename=\"a/b.zip\"\r\n",
         &CDecodeHEAD::fileName, "b.zip"},
        {"Content-Disposition: attachment; filename=\"=?utf-8?q?report=2Epdf?=\"\r\n", &CDecodeHEAD::fileName,
         "report.pdf"},
        {"Content-Disposition: attachment;\r\n filename=\"=?UTF-8?B?csOpc3Vtw6kucGRm?=\"\r\n",
         &CDecodeHEAD::fileName, "r\xc3\xa9sum\xc3\xa9.pdf"},
        {"Content-Disposition: attachment; filename=\"C:\\Users\\ann\\report.pdf\"\r\n",
         &CDecodeHEAD::fileName, "report.pdf"},
        {"Content-Disposition: attachment; filename=a.zip\r\n", &CDecodeHEAD::fileName, "a.zip"},
        {"Content-Disposition: attachment;\r\n filename*0*=utf-8''%C3%A9t%C3%A9;\r\n filename*1=\".zip\"\r\n",
         &CDecodeHEAD::fileName, "\xc3\xa9t\xc3\xa9.zip"},
        {"Subject: x\r\n", &CDecodeHEAD::contentType, "TEXT/PLAIN"},
        // Comments stand wherever blanks may, in Content-Disposition as in Content-Type.
        {"Content-Disposition: (c) attachment (d); (e) filename (f) = (g) \"a (b).pdf\" (h)\r\n",
         &CDecodeHEAD::fileName, "a (b).pdf"},
        {"Content-Disposition: attachment;\r\n (c (nested) \\)) filename=(x)b.txt(y)\r\n",
         &CDecodeHEAD::fileName, "b.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        Decoded head;
        // The header is decoded into a new object for each case, so no field set by an earlier
        // case can change the result.
        ASSERT_EQ(head.Decode(c.header), 0);
        EXPECT_EQ((head.*c.field).str(), c.expected);
    }
}

// DecodeMessageHEAD does not reset the fields first: a second decode replaces Subject and leaves
// To as it was.
TEST(MimeDecodeHead, SecondDecodeReplacesNamedFieldsOnly) {
    Decoded head;
    ASSERT_EQ(head.Decode("Subject: one\r\nTo: a\r\n"), 0);
    ASSERT_EQ(head.Decode("Subject: two\r\n"), 0);
    EXPECT_EQ(head.subject.str(), "two");
    EXPECT_EQ(head.to.str(), "a");
    // Only InitializeDecodeHEAD empties the fields that the earlier decodes set.
    ASSERT_EQ(head.InitializeDecodeHEAD(), 0);
    EXPECT_TRUE(head.subject.IsEmpty());
    EXPECT_TRUE(head.to.IsEmpty());
}

}  // namespace
