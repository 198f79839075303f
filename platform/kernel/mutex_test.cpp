/*
 * Tests the in-process Mutex and SingleLock against the Windows-like rules: recursion counts per
 * owner, refusal of foreign releases, abandonment when the owner thread ends, waking of waiters,
 * and use through std::lock_guard. WaitFromOtherThread waits on a new thread and joins it, so its
 * result shows what a non-owner sees. It releases any ownership it gained, so the mutex is free
 * again afterwards.
 */
#include "platform/kernel/mutex.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kaldera::kernel {
namespace {

DWORD WaitFromOtherThread(Mutex& object, DWORD timeout_ms) {
    DWORD result = WAIT_FAILED;
    std::thread([&] {
        result = object.Wait(timeout_ms);
        if (result == WAIT_OBJECT_0 || result == WAIT_ABANDONED) {
            EXPECT_TRUE(object.Release());
        }
    }).join();
    return result;
}

TEST(MutexTest, OwnerTakesItAgainAndNeedsOneReleasePerWait) {
    Mutex mutex;
    ASSERT_EQ(mutex.Wait(0), WAIT_OBJECT_0);
    ASSERT_EQ(mutex.Wait(0), WAIT_OBJECT_0);
    // Two Waits need two Releases: after the first Release the count is 1, and another thread
    // still times out after 20 ms.
    EXPECT_EQ(WaitFromOtherThread(mutex, 20), WAIT_TIMEOUT);
    EXPECT_TRUE(mutex.Release());
    EXPECT_EQ(WaitFromOtherThread(mutex, 20), WAIT_TIMEOUT);
    EXPECT_TRUE(mutex.Release());
    EXPECT_EQ(WaitFromOtherThread(mutex, 0), WAIT_OBJECT_0);
    EXPECT_FALSE(mutex.Release());  // not owned any more
}

TEST(MutexTest, InitiallyOwnedBelongsToTheCreator) {
    Mutex mutex(true);
    EXPECT_EQ(WaitFromOtherThread(mutex, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(mutex.Release());
    EXPECT_EQ(WaitFromOtherThread(mutex, 0), WAIT_OBJECT_0);
}

TEST(MutexTest, ReleaseByAnotherThreadIsRefused) {
    Mutex mutex;
    ASSERT_EQ(mutex.Wait(0), WAIT_OBJECT_0);
    bool released = true;
    std::thread([&] { released = mutex.Release(); }).join();
    EXPECT_FALSE(released);
    EXPECT_TRUE(mutex.Release());
}

TEST(MutexTest, OwnerThreadEndingHoldingItAbandonsIt) {
    Mutex mutex;
    std::thread([&] {
        ASSERT_EQ(mutex.Wait(0), WAIT_OBJECT_0);
        ASSERT_EQ(mutex.Wait(0), WAIT_OBJECT_0);  // held twice: still one abandonment
    }).join();
    // The helper thread held it twice and ended without releasing. Its thread_local list marks it
    // abandoned once, so this Wait reports WAIT_ABANDONED and the next one a plain WAIT_OBJECT_0.
    EXPECT_EQ(mutex.Wait(0), WAIT_ABANDONED);
    EXPECT_TRUE(mutex.Release());
    EXPECT_EQ(mutex.Wait(0), WAIT_OBJECT_0);  // reported once only
    EXPECT_TRUE(mutex.Release());
}

TEST(MutexTest, WaiterWakesWhenOwnerReleases) {
    Mutex mutex;
    ASSERT_EQ(mutex.Wait(0), WAIT_OBJECT_0);
    DWORD result = WAIT_FAILED;
    std::thread waiter([&] {
        result = mutex.Wait(INFINITE);
        (void)mutex.Release();
    });
    EXPECT_TRUE(mutex.Release());
    waiter.join();
    EXPECT_EQ(result, WAIT_OBJECT_0);
}

TEST(MutexTest, GuardsSharedDataAsALockable) {
    Mutex mutex;
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                std::lock_guard lock(mutex);
                std::lock_guard again(mutex);  // re-entrant
                ++counter;
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // A lost increment under contention would leave counter below 16000.
    EXPECT_EQ(counter, 8 * 2000);
}

TEST(MutexTest, SingleLockReleasesAtScopeEnd) {
    Mutex mutex;
    {
        SingleLock lock(mutex, 0);
        EXPECT_TRUE(lock.IsLocked());
        EXPECT_EQ(lock.result(), WAIT_OBJECT_0);
        EXPECT_EQ(WaitFromOtherThread(mutex, 0), WAIT_TIMEOUT);
    }
    EXPECT_EQ(WaitFromOtherThread(mutex, 0), WAIT_OBJECT_0);
    ASSERT_EQ(mutex.Wait(0), WAIT_OBJECT_0);
    std::thread([&] {
        // A SingleLock whose wait timed out is not locked, so its destructor does not call Release
        // on the mutex the main thread holds.
        SingleLock lock(mutex, 10);
        EXPECT_FALSE(lock.IsLocked());
        EXPECT_EQ(lock.result(), WAIT_TIMEOUT);
    }).join();
    EXPECT_TRUE(mutex.Release());
}

TEST(MutexTest, DestroyedWhileOwnedThenOwnerEnds) {
    std::thread([] {
        auto mutex = std::make_unique<Mutex>(true);
        // Destroying the mutex removes it from this thread's owned list, so the list's destructor
        // at thread end finds nothing left to touch.
        mutex.reset();  // the thread's end must not touch it any more
    }).join();
    SUCCEED();
}

TEST(ThreadIdTest, IsTheLinuxThreadIdAlsoInAForkedChild) {
    EXPECT_EQ(CurrentThreadId(), static_cast<DWORD>(::syscall(SYS_gettid)));
    const pid_t child = ::fork();
    // In a forked child the only thread's id equals the process id, and the child reports that
    // comparison as its exit status.
    if (child == 0) {
        ::_exit(CurrentThreadId() == static_cast<DWORD>(::getpid()) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace kaldera::kernel
