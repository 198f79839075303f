/*
 * Tests the country table by writing small code files into a temporary folder and reading them
 * back through both look-ups. TableRoot gives each test its folder, builds tables from the given
 * text and reads the day's library log. The tests use that log to check the messages written for
 * misses and for a missing file. The last test feeds every country of the installed iso-codes JSON
 * through the table.
 */
#include "mailnet/whois_country.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "mailnet/library_folder.h"
#include "mailnet/library_log.h"
#include "platform/base/locations.h"
#include "tests/support/test_support.h"

using kaldera::test::ReadFile;
using kaldera::test::TempRoot;
using kaldera::test::WriteFile;

namespace {

struct TableRoot {
    TempRoot root;
    // The trace log directory is made up front; DiagnosticLog reads the log file named from the
    // library prefix and today's local date.
    TableRoot() { kaldera::MakeDirectories(kaldera::TraceLogDirectory()); }
    CCountryInfo Table(const std::string& content) {
        WriteFile(root.Path("countrycodes.txt"), content);
        return CCountryInfo(root.Path("countrycodes.txt").c_str());
    }
    std::string DiagnosticLog() const {
        std::time_t now = std::time(nullptr);
        std::tm local{};
        ::localtime_r(&now, &local);
        return ReadFile(quillet::LibraryLogFileName(quillet::LibraryLogPrefix(), local));
    }
};

TEST(CountryTable, LooksUpCodesAndLowerCaseNames) {
    TableRoot root;
    // ":nothing" has its colon first and "no colon here" has none, so both lines are skipped;
    // "x:a:b" splits at the first colon into x and "a:b".
    CCountryInfo table = root.Table(
        "us:United States\nde:Germany\n:nothing\nno colon here\nx:a:b\nfr: France \r\nde:Deutschland\n");
    const struct {
        bool full;  // GetFullCountry, else GetAbrCountry
        const char* in;
        const char* out;
        bool found;
    } cases[] = {
        {true, "us", "United States", true},
        {true, "united states", "united states", true},  // already a lower-case name
        {true, "x", "a:b", true},
        {true, "fr", " France ", true},      // blanks kept, the CR of a CR LF line dropped
        {true, "de", "Deutschland", true},   // a later line replaces the code's name
        {true, "germany", "germany", true},  // the old name still maps to de
        {true, "", "usa", false},
        {true, "zz", "usa", false},
        {false, "germany", "de", true},
        {false, "Germany", "us", false},  // names are keyed in lower case
        {false, "us", "us", true},
        {false, "a:b", "x", true},
        {false, "nothing", "us", false},
    };
    for (const auto& c : cases) {
        std::string out = "stale";
        bool found = c.full ? table.GetFullCountry(c.in, &out) : table.GetAbrCountry(c.in, &out);
        EXPECT_EQ(found, c.found) << c.in;
        EXPECT_EQ(out, c.out) << c.in;
    }
    // Names are keyed in lower case, so the look-up of "Germany" misses and is logged under its
    // spelling as given.
    EXPECT_NE(root.DiagnosticLog().find("Can't find Country:Germany"), std::string::npos);

    // A copy carries both maps.
    CCountryInfo copy(table);
    std::string out;
    EXPECT_TRUE(copy.GetFullCountry("us", &out));
    EXPECT_EQ(out, "United States");
}

TEST(CountryTable, MissingFileAndLongLines) {
    TableRoot root;
    // With no file the maps are empty, so the code look-up falls back to usa and the failed open
    // is logged.
    CCountryInfo missing((root.root.Path("none.txt")).c_str());
    std::string out;
    EXPECT_FALSE(missing.GetFullCountry("us", &out));
    EXPECT_EQ(out, "usa");
    EXPECT_NE(root.DiagnosticLog().find("Open countrycodes.txt fail"), std::string::npos);

    // A line over 255 characters is cut there; the next line is read as usual.
    CCountryInfo table = root.Table("ll:" + std::string(400, 'n') + "\nde:Germany");
    // The 255 kept characters are "ll:" plus 252 n; the last 148 are dropped, and "de:Germany" is
    // still read even though it has no line feed.
    EXPECT_TRUE(table.GetFullCountry("ll", &out));
    EXPECT_EQ(out, std::string(252, 'n'));
    EXPECT_TRUE(table.GetFullCountry("de", &out));
    EXPECT_EQ(out, "Germany");
}

TEST(CountryTable, ReadsBesideTheLibraryByDefault) {
    TableRoot root;
    WriteFile(root.root.Path("countrycodes.txt"), "nz:New Zealand\n");
    // The folder is reset right after construction, because the default constructor reads the file
    // only at that point.
    quillet::SetLibraryFolderForTesting(root.root.path());
    CCountryInfo table;
    quillet::SetLibraryFolderForTesting("");
    std::string out;
    EXPECT_TRUE(table.GetAbrCountry("new zealand", &out));
    EXPECT_EQ(out, "nz");
}

// Every ISO 3166-1 country of Debian's iso-codes, both ways, non-ASCII names included.
TEST(CountryTable, IsoCodesBothWays) {
    const std::string json = ReadFile("/usr/share/iso-codes/json/iso_3166-1.json");
    // Without the JSON file the test is skipped, unless peers are required, in which case it
    // fails.
    if (json.empty()) {
        if (kaldera::test::PeersRequired()) {
            FAIL() << "iso-codes not installed";
        }
        GTEST_SKIP() << "iso-codes not installed";
    }
    auto field = [&](size_t from, const std::string& key, size_t* at) {
        size_t k = json.find("\"" + key + "\": \"", from);
        if (k == std::string::npos) {
            return std::string();
        }
        // Skips the opening quote, the key, its closing quote, the colon, the space and the
        // value's opening quote, which is the key plus 5 characters; *at is left on the value's
        // closing quote.
        size_t start = k + key.size() + 5;
        *at = json.find('"', start);
        return json.substr(start, *at - start);
    };
    std::vector<std::pair<std::string, std::string>> countries;
    std::string file;
    for (size_t at = 0;;) {
        size_t object = json.find('{', at + 1);
        if (object == std::string::npos) {
            break;
        }
        size_t end = json.find('}', object);
        size_t pos = object;
        std::string code = field(object, "alpha_2", &pos);
        size_t namePos = object;
        std::string name = field(object, "name", &namePos);
        // Fields found only in a later object lie past this object's closing brace and are not
        // taken.
        if (!code.empty() && pos < end && namePos < end) {
            // Codes are written in lower case, so "DE" becomes "de"; names go in as given.
            for (char& c : code) {
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            }
            countries.emplace_back(code, name);
            file += code + ":" + name + "\n";
        }
        at = end;
    }
    ASSERT_GE(countries.size(), 249u);
    TableRoot root;
    CCountryInfo table = root.Table(file);
    bool sawNonAscii = false;
    for (const auto& [code, name] : countries) {
        std::string lower = name;
        // Only A to Z are lowered, so the bytes of non-ASCII letters stay as they are, and the
        // reverse look-up must find the name with them unchanged; sawNonAscii confirms that such
        // names were tried.
        for (char& c : lower) {
            if (c >= 'A' && c <= 'Z') {
                c = static_cast<char>(c - 'A' + 'a');
            }
            sawNonAscii |= static_cast<unsigned char>(c) >= 0x80;
        }
        std::string out;
        EXPECT_TRUE(table.GetFullCountry(code.c_str(), &out)) << code;
        EXPECT_EQ(out, name);
        EXPECT_TRUE(table.GetAbrCountry(lower.c_str(), &out)) << lower;
        EXPECT_EQ(out, code);
    }
    EXPECT_TRUE(sawNonAscii);
}

}  // namespace
