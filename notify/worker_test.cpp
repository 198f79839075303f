#include "notify/worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <new>
#include <stdexcept>
#include <thread>

namespace kaldera::notify {
namespace {

using namespace std::chrono_literals;

// A worker whose work throws ends quietly; the process (the host of the library) goes on, and later
// workers still run.
TEST(WorkerTest, ThrowingWorkEndsOnlyItsWorker) {
    std::atomic<int> ran{0};
    ASSERT_TRUE(StartWorker([&ran] {
        ++ran;
        throw std::bad_alloc();
    }));
    ASSERT_TRUE(StartWorker([&ran] {
        ++ran;
        throw std::runtime_error("lost");
    }));
    ASSERT_TRUE(StartWorker([&ran] { ++ran; }));
    for (int i = 0; i < 500 && ran.load() < 3; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(ran.load(), 3);
}

}  // namespace
}  // namespace kaldera::notify
