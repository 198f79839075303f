/*
 * Unit tests for the location class's text decoders and one early-exit path, using a derived class
 * that makes the protected decoders public. Tests that turn codes into names install a small
 * country table for their duration through Countries. The last test points the library folder at a
 * temporary configuration with a silent scripted DNS peer and shows that no look-up happens.
 */
#include "mailnet/whois_location.h"

#include <gtest/gtest.h>

#include <string>

#include "mailnet/library_folder.h"
#include "mailnet/testing/scripted_peer.h"
#include "mailnet/whois_country.h"
#include "tests/support/test_support.h"

using kaldera::test::TempRoot;
using kaldera::test::WriteFile;

namespace {

// The protected decoders, reachable for the tests.
class Location : public CGlobalLocation {
public:
    using CGlobalLocation::DecodeCountryFromApnic;
    using CGlobalLocation::DecodeCountryFromArin;
    using CGlobalLocation::DecodeNetid;
    using CGlobalLocation::GetDomainBlk;
    using CGlobalLocation::GetKeyString;
    using CGlobalLocation::GetNetBlk;
};

// A process table of a few countries for the length of a test.
struct Countries {
    TempRoot root;
    // The table is shared by the whole process, so the destructor replaces it with one built from
    // a missing file instead of leaving this test's table behind.
    Countries() {
        WriteFile(root.Path("countrycodes.txt"), "us:United States\nde:Germany\njp:Japan\nnl:Netherlands\n");
        quillet::ProcessCountryTable() = CCountryInfo(root.Path("countrycodes.txt").c_str());
    }
    ~Countries() { quillet::ProcessCountryTable() = CCountryInfo(root.Path("none").c_str()); }
};

TEST(LocationText, IsIPAddress) {
    Location location;
    const struct {
        const char* text;
        int result;
    } cases[] = {{"10.0.0.1", 1}, {"1..2.3.4", 1}, {"1.2.3", 0}, {"1.2.3.256", 0}, {"1.2.3.a", 0}, {"", 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(location.IsIPAddress(c.text), c.result) << c.text;
    }
}

TEST(LocationText, DecodeNetid) {
    Location location;
    const struct {
        const char* range;
        bool ok;
        unsigned first;
        unsigned last;
    } cases[] = {
        {"192.0.2.0 - 192.0.2.255", true, 0xC0000200u, 0xC00002FFu},
        {"  10.1.0.0-10.1.255.255 ", true, 0x0A010000u, 0x0A01FFFFu},
        {"10.0.0.0", true, 0x0A000000u, 0x0AFFFFFFu},
        {"172.16.0.0", true, 0xAC100000u, 0xAC10FFFFu},
        // Only trailing zero parts become 255: a zero in the middle stays.
        {"203.0.113.0", true, 0xCB007100u, 0xCB0071FFu},
        {"10.0.1.0", true, 0x0A000100u, 0x0A0001FFu},
        {"192.0.2.128", true, 0xC0000280u, 0xC0000280u},
        {"100.0.0.100", true, 0x64000064u, 0x64000064u},
        {"10.00.0.000", true, 0x0A000000u, 0x0AFFFFFFu},
        {"0.0.0.0", true, 0x00000000u, 0x00FFFFFFu},
        {" 203.0.113.0 ", true, 0xCB007100u, 0xCB0071FFu},
        {"-10.0.0.0", false, 0, 0},  // a leading hyphen is no range, and the text no address
        {"10.0.0.0/8", false, 0, 0},
        {"nonsense - text", false, 0, 0},
        {"", false, 0, 0},
    };
    for (const auto& c : cases) {
        // The outputs start at 7 so the checks can show that a failed decode leaves them
        // untouched.
        unsigned first = 7;
        unsigned last = 7;
        EXPECT_EQ(location.DecodeNetid(c.range, &first, &last), c.ok) << c.range;
        EXPECT_EQ(first, c.ok ? c.first : 7u) << c.range;
        EXPECT_EQ(last, c.ok ? c.last : 7u) << c.range;
    }
    unsigned first = 0;
    unsigned last = 0;
    EXPECT_FALSE(location.DecodeNetid(nullptr, &first, &last));
}

TEST(LocationText, KeysAndBlocks) {
    Location location;
    CString value;
    // Values come back lower-cased and trimmed, and a key with no CR after it reads to the end of
    // the text.
    EXPECT_TRUE(location.GetKeyString("inetnum: 1.2.3.0 - 1.2.3.255\r\nnetname:  EXAMPLE-NET \r\n",
                                      "netname:", &value));
    EXPECT_EQ(value, "example-net");
    EXPECT_TRUE(location.GetKeyString("country: DE", "country:", &value));
    EXPECT_EQ(value, "de");
    EXPECT_FALSE(location.GetKeyString("nothing here\r\n", "country:", &value));
    EXPECT_FALSE(location.GetKeyString(nullptr, "country:", &value));

    std::string handle;
    EXPECT_TRUE(
        location.GetNetBlk("Header (NOT-THIS)\r\nExample One (NET-192-0-2-0-1) 192.0.2.0\r\n"
                           "Example Two (NET-192-0-2-128-1)\r\n",
                           &handle));
    EXPECT_EQ(handle, "NET-192-0-2-0-1");
    EXPECT_FALSE(location.GetNetBlk("one line (NET-1)", &handle));
    EXPECT_FALSE(location.GetNetBlk("first\r\nopen ( only\r\n", &handle));
    // Text before "by this policy" is skipped, so the handle "NO" is not taken.
    EXPECT_TRUE(location.GetDomainBlk(
        "Intro (NO)\r\nrecords governed by this policy\r\nExample (EXAMPLE2-DOM)\r\n", &handle));
    EXPECT_EQ(handle, "EXAMPLE2-DOM");
    EXPECT_TRUE(location.GetDomainBlk("Example (EXAMPLE-DOM) example.com\r\n", &handle));
    EXPECT_EQ(handle, "EXAMPLE-DOM");
    EXPECT_FALSE(location.GetDomainBlk("no parentheses\r\n", &handle));
}

TEST(LocationText, CountryDecoders) {
    Countries countries;
    Location location;
    std::string country;
    // The line above "Netname:", "DE", holds the country code.
    EXPECT_TRUE(location.DecodeCountryFromArin(
        "Example Org (NET-EX)\r\n   Street 1\r\n   Berlin\r\n   DE\r\n   Netname: EXAMPLE\r\n", &country));
    EXPECT_EQ(country, "Germany");
    // An unknown code still gives true, with the table's fallback name written.
    EXPECT_TRUE(location.DecodeCountryFromArin("Org\r\n   ZZ\r\n   Netname: X\r\n", &country));
    EXPECT_EQ(country, "usa");  // the table's fallback
    country.clear();
    EXPECT_FALSE(location.DecodeCountryFromArin("no block\r\n", &country));
    EXPECT_EQ(country, "");
    // With "Netname:" on the first line there is no line above it, and the decoder still returns
    // true.
    EXPECT_TRUE(location.DecodeCountryFromArin("Netname: first line\r\n", &country));

    EXPECT_TRUE(
        location.DecodeCountryFromApnic("inetnum: 1.0.0.0 - 1.0.0.255\r\ncountry:  JP\r\n", &country));
    EXPECT_EQ(country, "Japan");
    // Here the failed table lookup is the result, yet the fallback name is written as well.
    EXPECT_FALSE(location.DecodeCountryFromApnic("country: ZZ\r\n", &country));
    EXPECT_EQ(country, "usa");
    EXPECT_FALSE(location.DecodeCountryFromApnic("no country\r\n", &country));
}

// A text without a dot is "Error" before any name server is asked.
TEST(LocationText, TextWithoutDotIsAnErrorBeforeAnyLookup) {
    KALDERA_REQUIRE_NETNS();
    TempRoot root;
    WriteFile(root.Path("mxlookup.dat"),
              "[NAME SERVER]\nDotAddr=127.0.0.1\nBackupDotAddr=127.0.0.1\nTimeout=2000\n");
    quillet::SetLibraryFolderForTesting(root.path());
    // A DNS peer on port 53 that never answers; its connection count must stay at zero.
    quillet::testing::ScriptedPeer dns(53, {quillet::testing::Silence()});
    Location location;
    std::string country = "stale";
    EXPECT_FALSE(location.GetLocation("localhost", &country, true));
    EXPECT_EQ(country, "Error");
    // The upper-case text is lowered and fails the same dot check through GetCountryCode.
    EXPECT_FALSE(location.GetCountryCode("LOCALHOST", &country, false));
    EXPECT_EQ(country, "Error");
    EXPECT_EQ(dns.Connections(), 0);
    quillet::SetLibraryFolderForTesting("");
}

}  // namespace
