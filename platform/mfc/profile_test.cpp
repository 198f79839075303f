/*
 * Tests the INI reader against a CRLF file with a decoy section, a padded header and a duplicate
 * key. Across string and integer reads, they check case-insensitive names, trimming, quote
 * removal, that the first duplicate wins, truncation, defaults and integer clamping.
 */
#include "platform/mfc/profile.h"

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

using kaldera::mfc::GetProfileInt;
using kaldera::mfc::GetProfileString;

TEST(Profile, PrivateProfileSemantics) {
    kaldera::test::TempRoot root;
    std::string ini = root.Path("t.ini");
    // CRLF line ends check that '\r' is trimmed away from names and values.
    kaldera::test::WriteFile(ini,
                             "; comment\r\n"
                             "[Other]\r\nKey=wrong\r\n"
                             "  [ accesslogsec ]  \r\n"
                             "LogFilePath =  /var/log/q  \r\n"
                             "Quoted=\"  spaced  \"\r\n"
                             "Empty=\r\n"
                             "Num= 42abc\r\n"
                             "Neg=-7\r\n"
                             "Word=yes\r\n"
                             "Huge=99999999999\r\n"
                             "Key=first\r\nKey=second\r\n");
    // The section and key are found despite different case and the blanks around the header, name
    // and value.
    EXPECT_EQ(GetProfileString(ini, "AccessLogSec", "logfilepath", "d"), "/var/log/q");
    EXPECT_EQ(GetProfileString(ini, "AccessLogSec", "Quoted", "d"), "  spaced  ");
    EXPECT_EQ(GetProfileString(ini, "AccessLogSec", "Empty", "d"), "");
    // Key=wrong under [Other] is ignored, and of the two keys in the section the first wins.
    EXPECT_EQ(GetProfileString(ini, "AccessLogSec", "Key", "d"), "first");
    EXPECT_EQ(GetProfileString(ini, "AccessLogSec", "Missing", "d"), "d");
    EXPECT_EQ(GetProfileString(ini, "NoSection", "Key", "d"), "d");
    // maxLength 4 keeps "/var" of "/var/log/q".
    EXPECT_EQ(GetProfileString(ini, "AccessLogSec", "LogFilePath", "d", 4), "/var");
    EXPECT_EQ(GetProfileString(root.Path("none.ini"), "S", "K", "dflt"), "dflt");

    struct {
        const char* key;
        int want;
    } ints[] = {{"Num", 42}, {"Neg", -7}, {"Word", 0}, {"Empty", 5}, {"Missing", 5}, {"Huge", 2147483647}};
    for (const auto& c : ints) {
        EXPECT_EQ(GetProfileInt(ini, "AccessLogSec", c.key, 5), c.want) << c.key;
    }
}
