// CTime, a point in time in whole seconds, with local and UTC breakdowns through the re-entrant C
// calls, and formatting whose day and month names are English whatever the process locale is (mail
// headers and logs need them so).
#pragma once

#include <ctime>
#include <string>

#include "platform/mfc/cstring.h"

namespace kaldera::mfc {

// "Sun".."Sat" (index = tm_wday) and "Jan".."Dec" (index = tm_mon).
extern const char* const kShortDayNames[7];
extern const char* const kShortMonthNames[12];
// "Sunday".."Saturday" and "January".."December".
extern const char* const kDayNames[7];
extern const char* const kMonthNames[12];

// strftime in the "C" locale (English names, '.' decimal point) for `tm`; "" for an empty pattern or
// an expansion longer than 4095 characters.
std::string FormatTime(const char* pattern, const std::tm& tm);

// Local breakdown of `t` (localtime_r); false when it cannot be represented.
bool LocalTime(std::time_t t, std::tm* out);
bool UtcTime(std::time_t t, std::tm* out);

// Offset of local time from UTC at `t`, in seconds east (daylight saving included).
long LocalUtcOffsetSeconds(std::time_t t);

}  // namespace kaldera::mfc

class CTimeSpan {
public:
    CTimeSpan() = default;
    explicit CTimeSpan(std::time_t seconds) : seconds_(seconds) {}
    CTimeSpan(long days, int hours, int minutes, int seconds)
        : seconds_(((days * 24 + hours) * 60 + minutes) * 60L + seconds) {}
    std::time_t GetTotalSeconds() const { return seconds_; }
    long GetDays() const { return static_cast<long>(seconds_ / 86400); }
    friend auto operator<=>(const CTimeSpan&, const CTimeSpan&) = default;

private:
    std::time_t seconds_ = 0;
};

class CTime {
public:
    CTime() = default;
    explicit CTime(std::time_t t) : time_(t) {}
    // Local date and time (months 1..12); daylight saving as in force then (isDst -1).
    CTime(int year, int month, int day, int hour, int minute, int second, int isDst = -1);

    static CTime GetCurrentTime();

    std::time_t GetTime() const { return time_; }
    // Local breakdown; fields as the framework has them: month 1..12, day of week 1 (Sunday)..7.
    int GetYear() const;
    int GetMonth() const;
    int GetDay() const;
    int GetHour() const;
    int GetMinute() const;
    int GetSecond() const;
    int GetDayOfWeek() const;
    std::tm GetLocalTm() const;
    std::tm GetGmtTm() const;

    // strftime pattern in local time / UTC with English names.
    CString Format(const char* pattern) const;
    CString FormatGmt(const char* pattern) const;

    CTime operator+(CTimeSpan span) const { return CTime(time_ + span.GetTotalSeconds()); }
    CTime operator-(CTimeSpan span) const { return CTime(time_ - span.GetTotalSeconds()); }
    CTimeSpan operator-(CTime other) const { return CTimeSpan(time_ - other.time_); }
    friend auto operator<=>(const CTime&, const CTime&) = default;

private:
    std::time_t time_ = 0;
};
