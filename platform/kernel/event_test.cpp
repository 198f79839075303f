#include "platform/kernel/event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/kernel/mutex.h"

namespace kaldera::kernel {
namespace {

struct EventCase {
    const char* name;
    ResetMode mode;
    bool initially_set;
    DWORD first_wait;
    DWORD second_wait;
};

class EventStateTest : public ::testing::TestWithParam<EventCase> {};

TEST_P(EventStateTest, WaitResultsFollowResetMode) {
    const EventCase& c = GetParam();
    Event event(c.mode, c.initially_set);
    EXPECT_EQ(event.Wait(0), c.first_wait);
    EXPECT_EQ(event.Wait(0), c.second_wait);
    event.Set();
    EXPECT_EQ(event.Wait(0), WAIT_OBJECT_0);
    event.Reset();
    EXPECT_EQ(event.Wait(0), WAIT_TIMEOUT);
}

INSTANTIATE_TEST_SUITE_P(
    Events, EventStateTest,
    ::testing::Values(EventCase{"ManualSet", ResetMode::kManual, true, WAIT_OBJECT_0, WAIT_OBJECT_0},
                      EventCase{"ManualClear", ResetMode::kManual, false, WAIT_TIMEOUT, WAIT_TIMEOUT},
                      EventCase{"AutoSet", ResetMode::kAuto, true, WAIT_OBJECT_0, WAIT_TIMEOUT},
                      EventCase{"AutoClear", ResetMode::kAuto, false, WAIT_TIMEOUT, WAIT_TIMEOUT}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EventTest, TimedWaitLastsAtLeastItsTimeOut) {
    Event event(ResetMode::kManual, false);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(event.Wait(60), WAIT_TIMEOUT);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(60));
}

TEST(EventTest, ManualSetReleasesEveryWaiter) {
    Event event(ResetMode::kManual, false);
    std::atomic<int> released{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 6; ++i) {
        threads.emplace_back([&] {
            if (event.Wait(INFINITE) == WAIT_OBJECT_0) {
                ++released;
            }
        });
    }
    event.Set();
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(released, 6);
}

TEST(EventTest, AutoSetReleasesOneWaiterPerSet) {
    Event event(ResetMode::kAuto, false);
    Event done(ResetMode::kAuto, false);
    std::atomic<int> released{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&] {
            if (event.Wait(INFINITE) == WAIT_OBJECT_0) {
                ++released;
                done.Set();
            }
        });
    }
    for (int i = 1; i <= 4; ++i) {
        event.Set();
        ASSERT_EQ(done.Wait(10000), WAIT_OBJECT_0);
        // Each Set is consumed by exactly one waiter; the event is reset again.
        EXPECT_EQ(released, i);
        EXPECT_EQ(event.Wait(0), WAIT_TIMEOUT);
    }
    for (auto& thread : threads) {
        thread.join();
    }
}

TEST(WaitForAnyTest, ReportsAndTakesOnlyTheFirstSignalledObject) {
    Event a(ResetMode::kAuto, false);
    Event b(ResetMode::kAuto, true);
    Event c(ResetMode::kAuto, true);
    EXPECT_EQ(WaitForAny({&a, &b, &c}, 0), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(b.Wait(0), WAIT_TIMEOUT);   // taken
    EXPECT_EQ(c.Wait(0), WAIT_OBJECT_0);  // left alone
    EXPECT_EQ(WaitForAny({&a, &b, &c}, 30), WAIT_TIMEOUT);
}

TEST(WaitForAnyTest, WakesWhenAnyObjectIsSetLater) {
    Event stop(ResetMode::kManual, false);
    Event work(ResetMode::kAuto, false);
    std::thread setter([&] { work.Set(); });
    EXPECT_EQ(WaitForAny({&stop, &work}, INFINITE), WAIT_OBJECT_0 + 1);
    setter.join();
}

TEST(WaitForAnyTest, BadListsFail) {
    Event event(ResetMode::kManual, true);
    EXPECT_EQ(WaitForAny(std::span<Waitable* const>(), 0), WAIT_FAILED);
    EXPECT_EQ(WaitForAny({&event, nullptr}, 0), WAIT_FAILED);
    std::vector<Waitable*> too_many(MAXIMUM_WAIT_OBJECTS + 1, &event);
    EXPECT_EQ(WaitForAny(too_many, 0), WAIT_FAILED);
    std::vector<Waitable*> most(MAXIMUM_WAIT_OBJECTS, &event);
    EXPECT_EQ(WaitForAny(most, 0), WAIT_OBJECT_0);
}

TEST(WaitForAnyTest, AbandonedMutexIsReportedWithItsIndex) {
    Event event(ResetMode::kManual, false);
    Mutex mutex;
    std::thread([&] { ASSERT_EQ(mutex.Wait(0), WAIT_OBJECT_0); }).join();
    EXPECT_EQ(WaitForAny({&event, &mutex}, 1000), WAIT_ABANDONED_0 + 1);
    EXPECT_TRUE(mutex.Release());
}

}  // namespace
}  // namespace kaldera::kernel
