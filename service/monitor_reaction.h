// The monitor loop's arithmetic and its reaction to one check, as pure functions, so that every
// combination of result, failure count and thresholds can be checked without threads or plug-ins.
// CMonitorTrd (monitor_thread.h) runs these steps in order between its calls into the entry and
// the plug-in.
#pragma once

#include <cstdint>

namespace tallowin {

// Result of a check whose probe outlived the entry's time-out.
inline constexpr std::int32_t kMonitorTimeoutResult = static_cast<std::int32_t>(0x80500001u);

// Seconds the loop uses when the interval is missing or not above 0.
inline constexpr long kDefaultIntervalSeconds = 30;

// Seconds to wait before the next pass: the interval, less the time-out when the last check timed
// out (that check already spent it); 30 when the result is not above 0.
[[nodiscard]] long NextWaitSeconds(long interval, std::int32_t lastCheckResult, long timeout);

// Seconds a probe is waited for: `timeout`, or 10 when it is not above 0.
[[nodiscard]] long ProbeWaitSeconds(long timeout);

// What one check's result does to the entry before the thresholds are looked at.
struct CheckOutcome {
    const char* result;  // the new Monitor_Result: "Ok", "Fail" or "Timeout"
    bool notifySucc;     // success after failures: report the return to normal
    bool failed;         // the failure line is written with the new count
    long count;          // the failure count after the check
};
[[nodiscard]] CheckOutcome ApplyCheckResult(std::int32_t result, long count);

// The reactions a pass takes for the failure count `count` (after ApplyCheckResult).
struct FailureActions {
    bool excuteCommand;  // run the recovery command
    bool notify;         // notify the recipients
};
[[nodiscard]] FailureActions ActionsForCount(long count, long failTimes, long maxFailTimes);

}  // namespace tallowin
