/*
 * Checks HeaderValue alone over a table of breaks, then through two message writers, that an
 * injected line ends up folded into the field it came in.
 */
#include "mailnet/header_value.h"

#include <gtest/gtest.h>

#include <string>

#include "mailnet/email_data.h"
#include "mailnet/mime_encode_head.h"

TEST(HeaderValue, LineBreaksCannotStartAField) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "plain"},
        {"", ""},
        {"a\r\n\tfolded", "a\r\n\tfolded"},  // a fold stays as written
        {"a\r\n b", "a\r\n b"},
        {"hi\r\nBcc: x@y.org", "hi\r\n Bcc: x@y.org"},
        {"end\r\n\r\nbody", "end\r\n \r\n body"},  // no empty line ends the header early
        {"lf\nonly", "lf\r\n only"},
        {"cr\ronly", "cr\r\n only"},
        {"trailing\r\n", "trailing\r\n "},
    };
    for (const auto& [value, written] : cases) {
        EXPECT_EQ(quillet::mime::HeaderValue(CString(value)).str(), written) << value;
    }
}

TEST(HeaderValue, MessageWritersFoldInjectedFields) {
    CEncodeHEAD head;
    head.sendDate = "d";
    head.subject = "hi\r\nBcc: x@y.org";
    // Subject carries CR LF and From a bare LF. Both must come out as CR LF followed by a blank.
    head.from = "a@x.org\nX-Evil: 1";
    CString header;
    ASSERT_EQ(head.EncodeMessageHEAD(&header), 0);
    EXPECT_NE(header.Find("From: a@x.org\r\n X-Evil: 1\r\n"), -1) << header.str();
    EXPECT_NE(header.Find("Subject: hi\r\n Bcc: x@y.org\r\n"), -1) << header.str();

    CEmailDATA data;
    data.toText = "a@x.org";
    data.subject = "status\r\n\r\nforged body";
    // BuildMessageHeaderDATA reports success as 1, where EncodeMessageHEAD uses 0.
    ASSERT_EQ(data.BuildMessageHeaderDATA(), 1);
    // The match runs on to "\r\nX-Mailer", showing the forged empty line stayed folded inside the
    // Subject value.
    EXPECT_NE(data.headerText.Find("Subject: status\r\n \r\n forged body\r\nX-Mailer"), -1)
        << data.headerText.str();
}
