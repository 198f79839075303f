/*
 * Tests CEmailDATA through its public interface: recipient parsing and the header lines built from
 * it, the Date format, refused and empty lists, lookups outside the arrays, the content type
 * names, dot-stuffing, and attachment checks. Entries reads an array back through
 * GetRecipientNumber and GetRecipient. AfterDate drops the clock-dependent Date line so the rest
 * of the header compares exactly.
 */
#include "mailnet/email_data.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "mailnet/testing/non_regular_files.h"
#include "tests/support/test_support.h"

namespace {

// Plain strings with defaulted equality, so whole vectors can be compared in one expectation.
struct Entry {
    std::string address;
    std::string name;
    friend bool operator==(const Entry&, const Entry&) = default;
};

std::vector<Entry> Entries(CEmailDATA& data, int kind) {
    std::vector<Entry> entries;
    for (int i = 0; i < data.GetRecipientNumber(kind); ++i) {
        CString address, name;
        // Every index below the reported count must be readable.
        EXPECT_EQ(data.GetRecipient(kind, address, name, i), 1);
        entries.push_back({address.str(), name.str()});
    }
    return entries;
}

// The header lines after Date, which changes with the clock.
std::string AfterDate(const CString& header) {
    const std::string& text = header.str();
    // rfind at position 0 checks that the header starts with "Date: ".
    EXPECT_EQ(text.rfind("Date: ", 0), 0u) << text;
    // Everything after the first CR LF, which ends the Date line.
    return text.substr(text.find("\r\n") + 2);
}

}  // namespace

TEST(EmailDATA, TypedListsBecomeRecipientsAndHeaderLines) {
    CEmailDATA data;
    data.from = "Me <me@x.org>";
    // Both separators in one list.
    data.toText = "Ann <box1>;box2";
    // The doubled and trailing commas give empty items, which are dropped; the quotes around the
    // name are kept as typed.
    data.ccText = "\"Bob B\" <bob@x.org>,,carl@x.org,";
    data.bccText = "hidden@x.org";
    data.subject = "status";
    ASSERT_EQ(data.BuildMessageHeaderDATA(), 1);
    // The name keeps the space typed before '<'.
    EXPECT_EQ(Entries(data, CEmailDATA::kTo), (std::vector<Entry>{{"box1", "Ann "}, {"box2", ""}}));
    EXPECT_EQ(Entries(data, CEmailDATA::kCc),
              (std::vector<Entry>{{"bob@x.org", "\"Bob B\" "}, {"carl@x.org", ""}}));
    EXPECT_EQ(Entries(data, CEmailDATA::kBcc), (std::vector<Entry>{{"hidden@x.org", ""}}));
    // The bare address is written with an empty name, and the Bcc recipient appears nowhere in the
    // header.
    EXPECT_EQ(AfterDate(data.headerText),
              "From: Me <me@x.org>\r\n"
              "To: Ann <box1>, <box2>\r\n"
              "Cc: \"Bob B\" <bob@x.org>, <carl@x.org>\r\n"
              "Subject: status\r\n"
              "X-Mailer: Vizorovi Revu Vivedov\r\n");
    // A second build without ResetContent lists everybody twice.
    ASSERT_EQ(data.BuildMessageHeaderDATA(), 1);
    // Two To entries parsed a second time give 4.
    EXPECT_EQ(data.GetRecipientNumber(CEmailDATA::kTo), 4);
}

TEST(EmailDATA, DateIsLocalTimeWithEnglishNames) {
    // With UTC the zone name is three letters, so the whole date has a fixed length of 27.
    setenv("TZ", "UTC", 1);
    tzset();
    CEmailDATA data;
    data.toText = "a@x.org";
    ASSERT_EQ(data.BuildMessageHeaderDATA(), 1);
    // Skips the six characters of "Date: " and stops at the first CR LF.
    const std::string date = data.headerText.str().substr(6, data.headerText.Find("\r\n") - 6);
    // "Sat, 12 Dec 26 14:03:07 UTC"
    ASSERT_EQ(date.size(), 27u) << date;
    static const std::string days = "SunMonTueWedThuFriSat";
    // The weekday must be one of the English three-letter abbreviations.
    EXPECT_NE(days.find(date.substr(0, 3)), std::string::npos) << date;
    EXPECT_EQ(date.substr(3, 2), ", ");
    EXPECT_EQ(date.substr(24), "UTC");
    // Restores the process time zone for the tests that follow.
    unsetenv("TZ");
    tzset();
}

TEST(EmailDATA, RefusedListsAndEmptyLists) {
    struct Case {
        const char* to;
        const char* cc;
        const char* bcc;
        int result;
        int toCount;  // entries left in the To array
    };
    const Case cases[] = {
        {"a@x.org;b>c<d@x.org", "", "", 0, 1},  // '>' before the first '<'
        {"Ann <a@x.org", "", "", 0, 0},         // '<' without '>'
        {"", "", "", 0, 0},                     // nobody at all
        {";,;", "", "", 0, 0},                  // empty items vanish
        {"", "", "only@bcc.org", 1, 0},
        {"a@x.org", "c>d<e@x.org>", "", 0, 1},  // Cc refused after To was parsed
    };
    for (const Case& c : cases) {
        CEmailDATA data;
        data.toText = c.to;
        data.ccText = c.cc;
        data.bccText = c.bcc;
        // A marker that shows a refused build leaves the previous header untouched.
        data.headerText = "before";
        EXPECT_EQ(data.BuildMessageHeaderDATA(), c.result) << c.to << "|" << c.cc;
        EXPECT_EQ(data.GetRecipientNumber(CEmailDATA::kTo), c.toCount) << c.to;
        if (c.result == 0) {
            EXPECT_EQ(data.headerText, "before");
        } else {
            // The Bcc-only case succeeds with empty From, To, Cc and Subject lines.
            EXPECT_EQ(AfterDate(data.headerText),
                      "From: \r\nTo: \r\nCc: \r\nSubject: \r\nX-Mailer: Vizorovi Revu Vivedov\r\n");
        }
    }
}

TEST(EmailDATA, RecipientLookupsOutsideTheArrays) {
    CEmailDATA data;
    data.toText = "a@x.org";
    ASSERT_EQ(data.BuildMessageHeaderDATA(), 1);
    // Markers that show failed lookups leave both outputs alone.
    CString address = "keep", name = "keep";
    EXPECT_EQ(data.GetRecipientNumber(3), 0);
    EXPECT_EQ(data.GetRecipientNumber(-1), 0);
    // Kind 1 is Cc, which has no entry here.
    EXPECT_EQ(data.GetRecipient(1, address, name, 0), 0);  // Cc empty while To has one
    EXPECT_EQ(data.GetRecipient(0, address, name, 1), 0);
    EXPECT_EQ(data.GetRecipient(0, address, name, -1), 0);
    EXPECT_EQ(data.GetRecipient(3, address, name, 0), 0);
    EXPECT_EQ(address, "keep");
    EXPECT_EQ(name, "keep");
}

TEST(EmailDATA, ContentTypeNameByCodeSurvivesReset) {
    const std::pair<int, const char*> cases[] = {
        {0, "TEXT/PLAIN"},
        {1, "TEXT/HTML"},
        {4, "MULTIPART/MIXED"},
        {9, "APPLICATION/OCTET-STREAM"},
        {10, "APPLICATION/POSTSCRIPT"},
        {11, "TEXT/PLAIN"},
        {-3, "TEXT/PLAIN"},
    };
    for (auto [code, name] : cases) {
        CEmailDATA data;
        data.toText = "a@x.org";
        data.contentTypeCode = static_cast<int16_t>(code);
        ASSERT_EQ(data.BuildMessageHeaderDATA(), 1);
        EXPECT_EQ(data.contentTypeName, name) << code;
        // ResetContent clears the code and the texts but leaves contentTypeName as built.
        data.ResetContent();
        EXPECT_EQ(data.contentTypeName, name);
        EXPECT_EQ(data.contentTypeCode, 0);
        EXPECT_TRUE(data.headerText.IsEmpty());
        EXPECT_TRUE(data.toText.IsEmpty());
        EXPECT_EQ(data.GetRecipientNumber(CEmailDATA::kTo), 0);
    }
}

TEST(EmailDATA, BodyIsDotStuffedAndEndsInCrLf) {
    struct Case {
        std::string body;
        std::string sent;
    };
    const Case cases[] = {
        {"", "\r\n"},
        {"text", "text\r\n"},
        {"text\r\n", "text\r\n"},
        {".\r\nafter", "..\r\nafter\r\n"},
        {"a\r\n.\r\n.\r\nb", "a\r\n..\r\n..\r\nb\r\n"},
        // Every line beginning with a dot, not only a lone dot: the server removes one dot from each.
        {".hidden\r\n..two\r\nmid.dot\r\n.", "..hidden\r\n...two\r\nmid.dot\r\n..\r\n"},
        {"a\r\n.", "a\r\n..\r\n"},
        {"bare\n.lf", "bare\n.lf\r\n"},  // only CR LF ends a line on the wire
    };
    for (const Case& c : cases) {
        CEmailDATA data;
        data.bodyText = CString(c.body);
        EXPECT_EQ(data.BuildMessageBodyDATA(), 1);
        EXPECT_EQ(data.bodyText.str(), c.sent) << c.body;
    }
}

TEST(EmailDATA, AttachmentsAreCheckedAndMeasured) {
    kaldera::test::TempRoot root;
    const std::string path = root.Path("report.bin");
    kaldera::test::WriteFile(path, std::string(1234, 'x'));

    CEmailDATA data;
    CAttachmentItem item;
    item.filePath = CString(path);
    item.userText1 = "one";
    item.userText3 = "three";
    item.tag = -7;
    ASSERT_EQ(data.AddAttachmentItem(item), 1);
    // The empty display name was filled from the path in the caller's own item.
    EXPECT_EQ(item.displayName, "report.bin");  // written back into the caller's item
    // A copy with its own display name keeps that name when added.
    CAttachmentItem named = item;
    named.displayName = "shown.txt";
    ASSERT_EQ(data.AddAttachmentItem(named), 1);
    // Missing, a folder, and sources that are no regular file (a device that never ends, a FIFO
    // without a writer, a socket): none is added, and none blocks.
    const std::string special = root.Path("special");
    ASSERT_EQ(::mkdir(special.c_str(), 0700), 0);
    const quillet::testing::NonRegularFiles sources(special);
    std::vector<std::string> unusable = {root.Path("none"), root.path()};
    for (const quillet::testing::NonRegularFile& source : sources.all()) {
        unusable.push_back(source.path);
    }
    for (const std::string& path : unusable) {
        CAttachmentItem missing;
        missing.filePath = CString(path);
        sources.Run([&] { EXPECT_EQ(data.AddAttachmentItem(missing), 0) << path; });
        // The open fails before the display name is filled, so it stays empty.
        EXPECT_TRUE(missing.displayName.IsEmpty());
    }
    // Only the two readable files were added.
    EXPECT_EQ(data.GetAttachmentItemNumber(), 2);

    CAttachmentItem out;
    ASSERT_EQ(data.GetAttachmentItem(&out, 0), 1);
    EXPECT_EQ(out.displayName, "report.bin");
    EXPECT_EQ(out.userText1, "one");
    EXPECT_EQ(out.userText3, "three");
    EXPECT_EQ(out.tag, -7);
    // The size is measured when the item is read back: 1234 bytes written.
    EXPECT_EQ(out.size, 1234);
    ASSERT_EQ(data.GetAttachmentItem(&out, 1), 1);
    EXPECT_EQ(out.displayName, "shown.txt");

    CAttachmentItem untouched;
    untouched.tag = 5;
    EXPECT_EQ(data.GetAttachmentItem(&untouched, 2), 0);
    EXPECT_EQ(data.GetAttachmentItem(&untouched, -1), 0);
    // Out-of-range indexes leave the item untouched, tag included.
    EXPECT_EQ(untouched.tag, 5);

    ASSERT_EQ(::unlink(path.c_str()), 0);
    // A nonzero marker shows the failed read resets size to 0.
    out.size = 99;
    EXPECT_EQ(data.GetAttachmentItem(&out, 0), 0);
    // The stored fields are copied before the file check fails.
    EXPECT_EQ(out.displayName, "report.bin");
    EXPECT_EQ(out.size, 0);
    // A folder at the stored path must also fail and report size 0.
    ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);  // a folder where the file was
    out.size = 99;
    EXPECT_EQ(data.GetAttachmentItem(&out, 0), 0);
    EXPECT_EQ(out.size, 0);
    ASSERT_EQ(::rmdir(path.c_str()), 0);
    for (const quillet::testing::NonRegularFile& source : sources.all()) {  // a link to one now
        // A symlink at the stored path to each non-regular source must fail without blocking.
        ASSERT_EQ(::symlink(source.path.c_str(), path.c_str()), 0);
        out.size = 99;
        sources.Run([&] { EXPECT_EQ(data.GetAttachmentItem(&out, 0), 0) << source.kind; });
        EXPECT_EQ(out.size, 0);
        ASSERT_EQ(::unlink(path.c_str()), 0);
    }

    // With an attachment the header carries the plain-text content type.
    data.toText = "a@x.org";
    ASSERT_EQ(data.BuildMessageHeaderDATA(), 1);
    // With an attachment, the Content-Type line sits between Subject and X-Mailer.
    EXPECT_NE(data.headerText.Find("Subject: \r\nContent-Type: text/plain\r\nX-Mailer: "), -1);
    data.ResetContent();
    // ResetContent also drops the stored attachments.
    EXPECT_EQ(data.GetAttachmentItemNumber(), 0);
}
