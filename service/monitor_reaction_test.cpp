/*
 * Table-driven tests of the monitor arithmetic: wait lengths, probe waits, and whole sequences of
 * checks replayed through ApplyCheckResult and ActionsForCount, with the count carried from pass
 * to pass as the loop carries it. Each expectation is traced with its inputs, so a failing row
 * names itself.
 */
#include "service/monitor_reaction.h"

#include <gtest/gtest.h>

#include <string>

namespace tallowin {
namespace {

constexpr std::int32_t kOk = 0;
constexpr std::int32_t kFail = static_cast<std::int32_t>(0x80004005u);  // E_FAIL

TEST(MonitorReaction, NextWaitAfterEachKindOfCheck) {
    struct Case {
        long interval;
        std::int32_t last;
        long timeout;
        long wait;
    };
    // Example: interval 20 after a time-out of 10 gives 20 - 10 = 10, and interval 11 gives 1, the
    // smallest wait that is still kept.
    const Case cases[] = {
        {20, kOk, 10, 20},                    // a normal pass waits the interval
        {20, kFail, 10, 20},                  // a failure does not shorten it
        {20, kMonitorTimeoutResult, 10, 10},  // the timed-out check already spent 10 s
        {5, kMonitorTimeoutResult, 10, 30},   // 5 - 10 is not above 0
        {10, kMonitorTimeoutResult, 10, 30},  // 0 is not above 0
        {11, kMonitorTimeoutResult, 10, 1},
        {0, kOk, 10, 30},  // missing or zero interval
        {-7, kOk, 10, 30},
        {20, kMonitorTimeoutResult, -5, 25},  // a negative time-out lengthens the wait
        {2147483647, kMonitorTimeoutResult, -2147483647 - 1, 4294967295},  // no overflow
        {-2147483647 - 1, kMonitorTimeoutResult, 2147483647, 30},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NextWaitSeconds(c.interval, c.last, c.timeout), c.wait)
            << c.interval << " " << c.last << " " << c.timeout;
    }
}

TEST(MonitorReaction, ProbeWaitDefaultsToTenSeconds) {
    // Only the sign matters: every positive time-out is returned unchanged, and 0 and negatives
    // become 10.
    const std::pair<long, long> cases[] = {{9, 9}, {1, 1}, {0, 10}, {-3, 10}, {600, 600}};
    for (auto [timeout, wait] : cases) {
        EXPECT_EQ(ProbeWaitSeconds(timeout), wait) << timeout;
    }
}

// One row per check: the result, then what the pass must do. Runs the two stages as the loop does.
struct Pass {
    // The code given to ApplyCheckResult; negative codes fail, so `failed` is checked against this
    // sign rather than stored in each row.
    std::int32_t check;
    const char* result;
    long count;
    bool notifySucc;
    bool excuteCommand;
    bool notify;
};

// The count starts at 0, as in the loop. A wrong count in one row carries into every later row, so
// the first failing pass is the one to read.
void RunSequence(long failTimes, long maxFailTimes, std::initializer_list<Pass> passes) {
    long count = 0;
    int n = 0;
    for (const Pass& p : passes) {
        ++n;
        const CheckOutcome outcome = ApplyCheckResult(p.check, count);
        count = outcome.count;
        const FailureActions actions = ActionsForCount(count, failTimes, maxFailTimes);
        SCOPED_TRACE("pass " + std::to_string(n) + " FailTimes " + std::to_string(failTimes) +
                     " MaxFailTimes " + std::to_string(maxFailTimes));
        EXPECT_STREQ(outcome.result, p.result);
        EXPECT_EQ(outcome.failed, p.check < 0);
        EXPECT_EQ(count, p.count);
        EXPECT_EQ(outcome.notifySucc, p.notifySucc);
        EXPECT_EQ(actions.excuteCommand, p.excuteCommand);
        EXPECT_EQ(actions.notify, p.notify);
    }
}

constexpr std::int32_t T = kMonitorTimeoutResult;

// Counts 4 and 5 exceed 3 and are below 6, so the command runs. From 6 on, only the notification
// remains. The first success after failures sets notifySucc, and a second success does not.
TEST(MonitorReaction, ThreeAndSixCountThenRecoverThenOnlyNotify) {
    RunSequence(3, 6,
                {
                    {kFail, "Fail", 1, false, false, false},
                    {kFail, "Fail", 2, false, false, false},
                    {T, "Timeout", 3, false, false, false},
                    {kFail, "Fail", 4, false, true, true},
                    {T, "Timeout", 5, false, true, true},
                    {kFail, "Fail", 6, false, false, true},
                    {kFail, "Fail", 7, false, false, true},
                    {kOk, "Ok", 0, true, false, false},
                    {kOk, "Ok", 0, false, false, false},
                    {kFail, "Fail", 1, false, false, false},
                    {1, "Ok", 0, true, false, false},  // S_FALSE and other non-negative codes succeed
                });
}

// The command needs failTimes < count < max. With max 4, no integer lies between 3 and 4, and
// lower values leave none either, so only the notification fires, from count 4.
TEST(MonitorReaction, RecoveryNeverRunsWhenMaxIsNotAboveFailTimesPlusOne) {
    for (long max : {4L, 3L, 0L, -1L}) {
        RunSequence(3, max,
                    {
                        {kFail, "Fail", 1, false, false, false},
                        {kFail, "Fail", 2, false, false, false},
                        {kFail, "Fail", 3, false, false, false},
                        {kFail, "Fail", 4, false, false, true},
                        {kFail, "Fail", 5, false, false, true},
                    });
    }
}

// With failTimes 0, count 1 exceeds 0 and is below 2, so the first time-out already runs the
// command.
TEST(MonitorReaction, ZeroToleranceActsOnTheFirstFailure) {
    RunSequence(0, 2,
                {
                    {T, "Timeout", 1, false, true, true},
                    {T, "Timeout", 2, false, false, true},
                    {kOk, "Ok", 0, true, false, false},
                });
}

TEST(MonitorReaction, NegativeToleranceReactsOnEverySuccessToo) {
    // The thresholds are compared on every pass, successes included: a count of 0 exceeds -1.
    RunSequence(-1, 1,
                {
                    {kOk, "Ok", 0, false, true, true},
                    {kFail, "Fail", 1, false, false, true},
                    {kOk, "Ok", 0, true, true, true},
                });
}

// Only the sign decides between Ok and Fail, and only the exact time-out code yields Timeout; the
// code one above it is a plain Fail.
TEST(MonitorReaction, GarbageResultCodes) {
    const std::pair<std::int32_t, const char*> cases[] = {
        {0x7fffffff, "Ok"},
        {static_cast<std::int32_t>(0x80000000u), "Fail"},
        {static_cast<std::int32_t>(0xffffffffu), "Fail"},
        {static_cast<std::int32_t>(0x80500002u), "Fail"},
        {static_cast<std::int32_t>(0x80020009u), "Fail"},  // DISP_E_EXCEPTION from a throwing probe
    };
    for (auto [code, text] : cases) {
        EXPECT_STREQ(ApplyCheckResult(code, 0).result, text) << std::hex << code;
    }
}

}  // namespace
}  // namespace tallowin
