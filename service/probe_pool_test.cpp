#include "service/probe_pool.h"

#include <gtest/gtest.h>

#include <vector>

namespace tallowin {
namespace {

using Clock = ProbePool::Clock;
using std::chrono::seconds;

// The pool never touches the threads, so distinct addresses stand for them.
CMonitorFuncTrd* Thread(int n) {
    static char slots[1000];
    return reinterpret_cast<CMonitorFuncTrd*>(&slots[n]);
}

TEST(ProbePoolTest, AnEndedCheckLeavesItsThreadForTheNextOne) {
    ProbePool pool(4);
    const Clock::time_point now{};
    EXPECT_EQ(pool.Take(0, now), nullptr);  // none idle: the caller starts one
    EXPECT_EQ(pool.Running(), 1);
    EXPECT_TRUE(pool.Finish(Thread(1), 0, now));
    EXPECT_EQ(pool.Idle(), 1);
    EXPECT_EQ(pool.Take(0, now), Thread(1));
    EXPECT_EQ(pool.Idle(), 0);
    // A check that could not be handed over is not counted as running.
    pool.Cancel();
    EXPECT_EQ(pool.Running(), 0);
}

TEST(ProbePoolTest, TheCallersCpuFirstThenAnyOther) {
    ProbePool pool(4);
    const Clock::time_point now{};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(pool.Take(0, now), nullptr);
    }
    ASSERT_TRUE(pool.Finish(Thread(1), 1, now));
    ASSERT_TRUE(pool.Finish(Thread(2), 2, now));
    ASSERT_TRUE(pool.Finish(Thread(3), 2, now));
    EXPECT_EQ(pool.Take(1, now), Thread(1));
    EXPECT_EQ(pool.Take(2, now), Thread(3));  // of those that ran there, the one idle the shortest
    EXPECT_EQ(pool.Take(7, now), Thread(2));  // CPU 3 (7 beyond the four) has none: the next that has
    EXPECT_EQ(pool.Take(-1, now), nullptr);   // unknown CPU, none idle
}

// Drives `pool` for `duration` seconds from `now`: each second `load` checks run at once, then end.
// Gives the threads it had to start; `next` numbers them.
int RunSteadyLoad(ProbePool& pool, Clock::time_point& now, int duration, int load, int& next) {
    int started = 0;
    for (int second = 0; second < duration; ++second, now += seconds(1)) {
        std::vector<CMonitorFuncTrd*> running;
        for (int i = 0; i < load; ++i) {
            CMonitorFuncTrd* thread = pool.Take(i % 8, now);
            if (thread == nullptr) {
                thread = Thread(next++ % 1000);
                ++started;
            }
            running.push_back(thread);
        }
        for (std::size_t i = 0; i < running.size(); ++i) {
            (void)pool.Finish(running[i], static_cast<int>(i % 8), now);
        }
    }
    return started;
}

// Every second 50 checks run at once: once the load has run for a whole demand window, no thread is
// started again for the ten minutes after, and all 50 threads stay.
TEST(ProbePoolTest, SteadyLoadStartsNoThreadsAfterAWindow) {
    ProbePool pool(8);
    Clock::time_point now{};
    int next = 0;
    const int window =
        static_cast<int>(std::chrono::duration_cast<seconds>(ProbePool::kDemandWindow).count());
    EXPECT_GT(RunSteadyLoad(pool, now, window + 1, 50, next), 0);
    EXPECT_EQ(RunSteadyLoad(pool, now, 600, 50, next), 0);
    EXPECT_EQ(pool.Demand(), 50);
    EXPECT_EQ(pool.Idle(), 50);
}

// A burst of 300 checks at once over a steady load of 10 (a stall of the machine piles checks up):
// its extra threads end with their checks, so nothing of it stays; a load that stays at 300 keeps
// its threads from the next window on.
TEST(ProbePoolTest, BurstThreadsEndWithTheirChecksUnlessTheLoadStays) {
    ProbePool pool(2);
    Clock::time_point now{};
    int next = 0;
    const int window =
        static_cast<int>(std::chrono::duration_cast<seconds>(ProbePool::kDemandWindow).count());
    (void)RunSteadyLoad(pool, now, window + 1, 10, next);
    ASSERT_EQ(pool.Demand(), 10);
    EXPECT_EQ(RunSteadyLoad(pool, now, 1, 300, next), 300 - 10);
    EXPECT_EQ(pool.Idle(), 10 + ProbePool::kSpare);  // the burst's extra threads ended
    // The load stays at 300: threads start until the window with the burst in it has passed ...
    (void)RunSteadyLoad(pool, now, window, 300, next);
    EXPECT_EQ(pool.Demand(), 300);
    // ... and then none.
    EXPECT_EQ(RunSteadyLoad(pool, now, 120, 300, next), 0);
    EXPECT_EQ(pool.Idle(), 300);
}

}  // namespace
}  // namespace tallowin
