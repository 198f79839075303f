/*
 * Pure arithmetic for the monitor loop's waits and its reaction to one check; ActionsForCount
 * takes the count that ApplyCheckResult returned.
 */
#include "service/monitor_reaction.h"

namespace tallowin {

long NextWaitSeconds(long interval, std::int32_t lastCheckResult, long timeout) {
    // Item values are 32-bit, so the difference cannot overflow a 64-bit long.
    long wait = interval;
    if (lastCheckResult == kMonitorTimeoutResult) {
        wait -= timeout;
    }
    return wait > 0 ? wait : kDefaultIntervalSeconds;
}

long ProbeWaitSeconds(long timeout) {
    return timeout > 0 ? timeout : 10;
}

CheckOutcome ApplyCheckResult(std::int32_t result, long count) {
    if (result >= 0) {
        return {"Ok", count > 0, false, 0};
    }
    return {result == kMonitorTimeoutResult ? "Timeout" : "Fail", false, true, count + 1};
}

FailureActions ActionsForCount(long count, long failTimes, long maxFailTimes) {
    if (count <= failTimes) {
        return {false, false};
    }
    // With failTimes 3 and maxFailTimes 6, counts 4 and 5 run the command and notify, and counts
    // from 6 upward only notify.
    return {count < maxFailTimes, true};
}

}  // namespace tallowin
