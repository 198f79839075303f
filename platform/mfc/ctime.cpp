/*
 * Time helpers for CTime. FormatTime runs strftime under a process-wide "C" locale object, so day
 * and month names stay English whatever locale the process has set. LocalTime and UtcTime wrap the
 * re-entrant breakdown calls. CTime keeps a time_t and breaks it down again on each field or
 * format request, local or UTC as asked.
 */
#include "platform/mfc/ctime.h"

#include <locale.h>

namespace kaldera::mfc {

const char* const kShortDayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kShortMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const kDayNames[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                  "Thursday", "Friday", "Saturday"};
const char* const kMonthNames[12] = {"January", "February", "March",     "April",   "May",      "June",
                                     "July",    "August",   "September", "October", "November", "December"};

namespace {

// One "C" locale object for the process, made on first use (thread-safe static) and never freed.
locale_t CLocale() {
    // newlocale returns (locale_t)0 on failure. FormatTime then falls back to plain strftime,
    // whose names follow the process locale.
    static const locale_t locale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return locale;
}

}  // namespace

std::string FormatTime(const char* pattern, const std::tm& tm) {
    if (pattern == nullptr || *pattern == '\0') {
        return {};
    }
    // strftime returns 0 when the expansion plus its NUL does not fit in 4096 bytes, so an
    // over-long result comes back as "". So does a pattern that expands to nothing.
    char buffer[4096];
    size_t length = CLocale() ? ::strftime_l(buffer, sizeof buffer, pattern, &tm, CLocale())
                              : std::strftime(buffer, sizeof buffer, pattern, &tm);
    return std::string(buffer, length);
}

bool LocalTime(std::time_t t, std::tm* out) {
    return ::localtime_r(&t, out) != nullptr;
}

bool UtcTime(std::time_t t, std::tm* out) {
    return ::gmtime_r(&t, out) != nullptr;
}

long LocalUtcOffsetSeconds(std::time_t t) {
    std::tm local{};
    if (!LocalTime(t, &local)) {
        return 0;
    }
    // tm_gmtoff already includes daylight saving, e.g. 3600 in Berlin winter and 7200 in summer. A
    // time that cannot be broken down reports offset 0.
    return local.tm_gmtoff;
}

}  // namespace kaldera::mfc

// mktime reads the fields as local time and normalises out-of-range ones. isDst -1 lets it decide
// whether daylight saving applies. It returns (time_t)-1 when the time cannot be represented.
CTime::CTime(int year, int month, int day, int hour, int minute, int second, int isDst) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = isDst;
    time_ = std::mktime(&tm);
}

CTime CTime::GetCurrentTime() {
    return CTime(std::time(nullptr));
}

// The result of LocalTime is not checked; the tm starts zeroed.
std::tm CTime::GetLocalTm() const {
    std::tm tm{};
    kaldera::mfc::LocalTime(time_, &tm);
    return tm;
}

std::tm CTime::GetGmtTm() const {
    std::tm tm{};
    kaldera::mfc::UtcTime(time_, &tm);
    return tm;
}

// Each getter breaks time_ down again; tm_year counts from 1900 and tm_mon from 0.
int CTime::GetYear() const {
    return GetLocalTm().tm_year + 1900;
}
int CTime::GetMonth() const {
    return GetLocalTm().tm_mon + 1;
}
int CTime::GetDay() const {
    return GetLocalTm().tm_mday;
}
int CTime::GetHour() const {
    return GetLocalTm().tm_hour;
}
int CTime::GetMinute() const {
    return GetLocalTm().tm_min;
}
int CTime::GetSecond() const {
    return GetLocalTm().tm_sec;
}
// tm_wday runs 0 (Sunday) to 6, so Monday becomes 2.
int CTime::GetDayOfWeek() const {
    return GetLocalTm().tm_wday + 1;
}

CString CTime::Format(const char* pattern) const {
    return CString(kaldera::mfc::FormatTime(pattern, GetLocalTm()));
}

CString CTime::FormatGmt(const char* pattern) const {
    return CString(kaldera::mfc::FormatTime(pattern, GetGmtTm()));
}
