#include "platform/kernel/futex.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/kernel/message_thread.h"

namespace kaldera::kernel {
namespace {

// A change wakes only when a thread has marked itself as sleeping, once per mark; a sleep on a mark
// that a change has overtaken returns at once (a wake-up can never be lost between look and sleep).
TEST(ChangeWordTest, ChangeWakesOnlyAMarkedSleeperOncePerMark) {
    ChangeWord word;
    EXPECT_FALSE(word.Changed());  // nobody sleeps
    const std::uint32_t marked = word.MarkSleeper();
    EXPECT_TRUE(word.Changed());
    EXPECT_FALSE(word.Changed());  // the mark was used up
    word.Sleep(marked);            // overtaken: returns at once
    EXPECT_NE(word.MarkSleeper(), marked);
    EXPECT_TRUE(word.Changed());
}

TEST(ChangeWordTest, WakeReleasesASleeper) {
    ChangeWord word;
    std::atomic<bool> woken{false};
    const std::uint32_t marked = word.MarkSleeper();
    std::thread sleeper([&] {
        word.Sleep(marked);
        woken = true;
    });
    // The sleeper may or may not sleep yet: the change makes its sleep return either way.
    ASSERT_TRUE(word.Changed());
    word.Wake(1);
    sleeper.join();
    EXPECT_TRUE(woken);
}

TEST(FutexTest, WaitEndsAtItsDeadlineWhenNothingChanges) {
    std::atomic<std::uint32_t> word{7};
    const timespec deadline = DeadlineAfter(20);
    EXPECT_FALSE(FutexWait(word, 7, &deadline));
    EXPECT_TRUE(FutexWait(word, 8, &deadline));  // the word holds another value: no sleep
}

// Messages of many posters reach a thread that goes to sleep between bursts: every message arrives
// once, each poster's in its order, and none waits for a later post to be delivered (the last
// message of every burst is taken before the next burst begins).
TEST(ChangeWordTest, MessageThreadWokenByEveryBurstLosesNothing) {
    constexpr int kPosters = 4, kBursts = 200, kPerBurst = 5;
    struct Counter final : MessageThread {
        Counter() { set_auto_delete(false); }
        std::atomic<int> taken{0};
        std::vector<int> last = std::vector<int>(kPosters, -1);
        bool ordered = true;
        void OnThreadMessage(UINT message, WPARAM poster, LPARAM sequence) override {
            if (message != WM_USER) {
                return;
            }
            ordered = ordered && sequence > last[poster];
            last[poster] = static_cast<int>(sequence);
            taken.fetch_add(1, std::memory_order_release);
        }
    } counter;
    ASSERT_TRUE(counter.CreateThread());
    bool lost = false;
    for (int burst = 0; burst < kBursts && !lost; ++burst) {
        std::vector<std::thread> posters;
        for (int p = 0; p < kPosters; ++p) {
            posters.emplace_back([&, p] {
                for (int i = 0; i < kPerBurst; ++i) {
                    EXPECT_TRUE(counter.PostThreadMessage(WM_USER, p, burst * kPerBurst + i));
                }
            });
        }
        for (std::thread& poster : posters) {
            poster.join();
        }
        // A generous bound, so a lost wake-up fails the test instead of hanging it.
        const int wanted = (burst + 1) * kPosters * kPerBurst;
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (counter.taken.load(std::memory_order_acquire) < wanted && !lost) {
            std::this_thread::sleep_for(std::chrono::microseconds(50));  // lets the thread go to sleep
            lost = std::chrono::steady_clock::now() > limit;
        }
    }
    EXPECT_FALSE(lost) << "a burst's messages were not all taken";
    ASSERT_TRUE(counter.PostThreadMessage(WM_QUIT));
    ASSERT_EQ(counter.WaitForExit(INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(counter.taken.load(), kPosters * kBursts * kPerBurst);
    EXPECT_TRUE(counter.ordered);
}

// The process's futex sleepers go to the system-wide table (zero private slots): after the table
// that the kernel made for the second thread, after a private table the process chose, and when
// asked twice. In a child process: the choice is the whole process's.
TEST(FutexTest, UseSystemFutexTableLeavesNoPrivateTable) {
    constexpr int kFutexHash = 78, kSetSlots = 1, kGetSlots = 2;  // from kernel 6.16 on
    if (::prctl(kFutexHash, kGetSlots, 0UL, 0UL, 0UL) == -1) {
        GTEST_SKIP() << "no private futex tables here (errno " << errno << ")";
    }
    const pid_t child = ::fork();
    if (child == 0) {
        std::thread other([] {});  // a second thread: the kernel makes the private table
        other.join();
        const int made = ::prctl(kFutexHash, kGetSlots, 0UL, 0UL, 0UL);
        if (::prctl(kFutexHash, kSetSlots, 64UL, 0UL, 0UL) != 0) {
            ::_exit(1);
        }
        UseSystemFutexTable();
        const int after = ::prctl(kFutexHash, kGetSlots, 0UL, 0UL, 0UL);
        UseSystemFutexTable();
        const int again = ::prctl(kFutexHash, kGetSlots, 0UL, 0UL, 0UL);
        ::_exit(made > 0 && after == 0 && again == 0 ? 0 : 2);
    }
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace kaldera::kernel
