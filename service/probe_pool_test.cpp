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

// Every second 50 checks run at once, then end: after the first second no thread is started again,
// for ten minutes, and the idle threads stay at the demand plus the spare.
TEST(ProbePoolTest, SteadyLoadStartsNoThreads) {
    ProbePool pool(8);
    int next = 0, started = 0, startedLater = 0;
    Clock::time_point now{};
    for (int second = 0; second < 600; ++second, now += seconds(1)) {
        std::vector<CMonitorFuncTrd*> running;
        for (int i = 0; i < 50; ++i) {
            CMonitorFuncTrd* thread = pool.Take(i % 8, now);
            if (thread == nullptr) {
                thread = Thread(next++);
                ++started;
                startedLater += second > 0;
            }
            running.push_back(thread);
        }
        for (std::size_t i = 0; i < running.size(); ++i) {
            EXPECT_TRUE(pool.Finish(running[i], static_cast<int>(i % 8), now));
        }
    }
    EXPECT_EQ(started, 50);
    EXPECT_EQ(startedLater, 0);
    EXPECT_EQ(pool.Demand(), 50);
    EXPECT_EQ(pool.Idle(), 50);
}

// After a burst of 300 checks at once, the load falls to 10 at once: the extra threads stay while the
// burst is remembered (one to two windows), then each ends as its check ends, down to the demand
// plus the spare.
TEST(ProbePoolTest, ThreadsOfAPastBurstEndAfterTheDemandWindows) {
    ProbePool pool(2);
    Clock::time_point now{};
    std::vector<CMonitorFuncTrd*> burst;
    for (int i = 0; i < 300; ++i) {
        EXPECT_EQ(pool.Take(0, now), nullptr);
        burst.push_back(Thread(i));
    }
    for (CMonitorFuncTrd* thread : burst) {
        EXPECT_TRUE(pool.Finish(thread, 0, now));
    }
    EXPECT_EQ(pool.Idle(), 300);
    int ended = 0;
    for (int second = 1; second <= 300; ++second) {
        now += seconds(1);
        std::vector<CMonitorFuncTrd*> running;
        for (int i = 0; i < 10; ++i) {
            CMonitorFuncTrd* thread = pool.Take(0, now);
            ASSERT_NE(thread, nullptr);  // never a new thread: enough are idle
            running.push_back(thread);
        }
        for (CMonitorFuncTrd* thread : running) {
            if (!pool.Finish(thread, 0, now)) {
                ++ended;
                EXPECT_GE(now - Clock::time_point{}, ProbePool::kDemandWindow) << "ended while remembered";
            }
        }
    }
    EXPECT_EQ(pool.Demand(), 10);
    EXPECT_EQ(pool.Idle(), 10 + ProbePool::kSpare);
    EXPECT_EQ(pool.Idle() + ended, 300);
}

}  // namespace
}  // namespace tallowin
