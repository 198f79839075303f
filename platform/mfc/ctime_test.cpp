/*
 * Tests for CTime and the time helpers. They show that formatted names stay English under another
 * locale and that field getters follow the local zone. They also check that the UTC offset tracks
 * daylight saving and that an empty pattern formats to "". ZoneGuard sets TZ for one test and puts
 * the previous value back afterwards.
 */
#include "platform/mfc/ctime.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>

namespace {

// Runs the test body in a fixed zone and restores the previous one.
class ZoneGuard {
public:
    // tzset after setenv makes the C library re-read TZ; without it the old zone could stay
    // cached.
    explicit ZoneGuard(const char* zone) {
        if (const char* old = std::getenv("TZ")) {
            previous_ = old;
            had_ = true;
        }
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    // Unsetting TZ when it was absent, rather than setting it to "", keeps the system default
    // zone.
    ~ZoneGuard() {
        if (had_) {
            ::setenv("TZ", previous_.c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }

private:
    std::string previous_;
    // A flag is kept because a TZ set to "" differs from no TZ at all.
    bool had_ = false;
};

}  // namespace

TEST(CTime, EnglishNamesWhateverTheLocale) {
    ZoneGuard zone("UTC");
    // A locale with other names, when installed, must not change the output.
    std::setlocale(LC_ALL, "de_DE.UTF-8");
    // With TZ=UTC the local time given here is also the UTC time.
    CTime t(2001, 3, 5, 14, 3, 5);
    EXPECT_EQ(t.Format("%a, %d %b %Y %H:%M:%S"), "Mon, 05 Mar 2001 14:03:05");
    EXPECT_EQ(t.Format("%A %B"), "Monday March");
    // The "C" locale is restored so later tests in the process are not run under the German one.
    std::setlocale(LC_ALL, "C");
    EXPECT_EQ(t.GetYear(), 2001);
    EXPECT_EQ(t.GetMonth(), 3);
    EXPECT_EQ(t.GetDay(), 5);
    // 5 March 2001 is a Monday: tm_wday 1, reported as 2.
    EXPECT_EQ(t.GetDayOfWeek(), 2);
    EXPECT_STREQ(kaldera::mfc::kShortMonthNames[11], "Dec");
    EXPECT_STREQ(kaldera::mfc::kDayNames[6], "Saturday");
}

TEST(CTime, OffsetFollowsDaylightSaving) {
    ZoneGuard zone("Europe/Berlin");
    // Berlin is UTC+1 in January and UTC+2 in July under summer time.
    EXPECT_EQ(kaldera::mfc::LocalUtcOffsetSeconds(CTime(2020, 1, 15, 12, 0, 0).GetTime()), 3600);
    EXPECT_EQ(kaldera::mfc::LocalUtcOffsetSeconds(CTime(2020, 7, 15, 12, 0, 0).GetTime()), 7200);
    CTime a(2020, 7, 15, 12, 0, 0);
    // Adding one day moves the time by 86400 seconds; the difference divided by 86400 gives 1.
    EXPECT_EQ((a + CTimeSpan(1, 0, 0, 0) - a).GetDays(), 1);
    // 12:00 at UTC+2 is 10:00 UTC.
    EXPECT_EQ(a.FormatGmt("%H"), "10");
}

TEST(CTime, EmptyPatternGivesEmptyText) {
    EXPECT_EQ(CTime::GetCurrentTime().Format(""), "");
}
