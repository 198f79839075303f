/*
 * Tests NamedMutex with a private root per test, held in the fixture's TempRoot, so object files
 * never meet the machine's. The cases cover the naming and lifetime of the /dev/shm object file
 * and recursion and exclusivity across threads. They also cover abandonment by ending threads and
 * by killed MutexHolder processes, and the mapping kept when a handle closes while held. That last
 * case is checked by counting this process's mappings of the object file in /proc/self/maps.
 */
#include "platform/kernel/named_mutex.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/kernel/event.h"
#include "platform/kernel/testing/mutex_holder.h"
#include "tests/support/test_support.h"

namespace kaldera::kernel {
namespace {

using testing::MutexHolder;

class NamedMutexTest : public ::testing::Test {
protected:
    test::TempRoot root_;  // private objects for this test
};

// How many mappings of the object file of `name` this process has.
int MappingsOf(std::string_view name) {
    const std::string path = NamedMutex::ObjectPath(name);
    std::ifstream maps("/proc/self/maps");
    int count = 0;
    for (std::string line; std::getline(maps, line);) {
        // Each maps line that contains the object path is one mapping of that file.
        count += line.find(path) != std::string::npos;
    }
    return count;
}

TEST_F(NamedMutexTest, OpenFailsCleanlyWhenNobodyCreatedIt) {
    std::error_code error;
    EXPECT_FALSE(NamedMutex::Open("NeverMade", &error));
    EXPECT_EQ(error, std::errc::no_such_file_or_directory);
    // An empty name is refused before any path is built, by Open and by OpenOrCreate alike.
    EXPECT_FALSE(NamedMutex::Open("", &error));
    EXPECT_EQ(error, std::errc::invalid_argument);
    EXPECT_FALSE(NamedMutex::OpenOrCreate("", &error));
    EXPECT_EQ(error, std::errc::invalid_argument);
}

TEST_F(NamedMutexTest, ExistsWhileAHandleIsOpen) {
    bool created = false;
    auto first = NamedMutex::OpenOrCreate("LogFileMetux", nullptr, &created);
    ASSERT_TRUE(first);
    EXPECT_TRUE(created);
    // The second OpenOrCreate finds the file and joins this process's table entry, so created
    // stays false.
    auto second = NamedMutex::OpenOrCreate("LogFileMetux", nullptr, &created);
    ASSERT_TRUE(second);
    EXPECT_FALSE(created);
    EXPECT_TRUE(NamedMutex::Open("LogFileMetux"));
    EXPECT_FALSE(NamedMutex::Open("logfilemetux")) << "names are case-sensitive";
    // Closing one of two handles only lowers the shared handle count; the file stays until the
    // count reaches zero.
    first.reset();
    EXPECT_TRUE(NamedMutex::Open("LogFileMetux"));
    second.reset();
    EXPECT_FALSE(NamedMutex::Open("LogFileMetux"));
    // At the last close this process held the only shared flock, so the exclusive lock succeeded
    // and the file was unlinked.
    EXPECT_NE(::access(NamedMutex::ObjectPath("LogFileMetux").c_str(), F_OK), 0) << "last close removes it";
}

TEST_F(NamedMutexTest, NamesMapToDistinctFilesPerRoot) {
    const std::vector<std::string> names = {
        "plain", "Global\\x", "a/b", "a%2Fb", "..", std::string(300, 'n'), std::string(300, 'n') + "x"};
    std::vector<NamedMutex> handles;
    for (const auto& name : names) {
        auto handle = NamedMutex::OpenOrCreate(name);
        ASSERT_TRUE(handle) << name;
        handles.push_back(std::move(*handle));
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
        for (std::size_t j = i + 1; j < names.size(); ++j) {
            EXPECT_NE(NamedMutex::ObjectPath(names[i]), NamedMutex::ObjectPath(names[j]));
        }
    }
    const std::string here = NamedMutex::ObjectPath("plain");
    // While another TempRoot is alive the same name maps to another path, so Open finds nothing
    // although "plain" is still open under the first root.
    test::TempRoot other;
    EXPECT_NE(NamedMutex::ObjectPath("plain"), here);
    EXPECT_FALSE(NamedMutex::Open("plain"));
}

TEST_F(NamedMutexTest, ReentrantForItsOwnerExclusiveForOthers) {
    auto mine = NamedMutex::OpenOrCreate("m");
    auto theirs = NamedMutex::OpenOrCreate("m");
    ASSERT_TRUE(mine && theirs);
    ASSERT_EQ(mine->Wait(0), WAIT_OBJECT_0);
    // The owner's second Wait, with a timeout, succeeds at once because the pthread mutex is
    // recursive.
    ASSERT_EQ(mine->Wait(100), WAIT_OBJECT_0);
    auto other_wait = [&](DWORD timeout) {
        DWORD result = WAIT_FAILED;
        std::thread([&] {
            result = theirs->Wait(timeout);
            if (result == WAIT_OBJECT_0) {
                EXPECT_TRUE(theirs->Release());
            }
        }).join();
        return result;
    };
    EXPECT_EQ(other_wait(0), WAIT_TIMEOUT);
    EXPECT_EQ(other_wait(50), WAIT_TIMEOUT);
    EXPECT_TRUE(mine->Release());
    EXPECT_EQ(other_wait(50), WAIT_TIMEOUT);
    EXPECT_TRUE(mine->Release());
    // A third Release fails: once both holds are released, the owner check refuses it before
    // pthread is called.
    EXPECT_FALSE(mine->Release());
    EXPECT_EQ(other_wait(1000), WAIT_OBJECT_0);
}

TEST_F(NamedMutexTest, ThreadEndingWhileHoldingAbandonsIt) {
    auto mutex = NamedMutex::OpenOrCreate("m");
    ASSERT_TRUE(mutex);
    std::thread([] {
        auto own = NamedMutex::OpenOrCreate("m");
        ASSERT_TRUE(own);
        ASSERT_EQ(own->Wait(0), WAIT_OBJECT_0);
    }).join();
    // Both handles share one object of this process, so closing the thread's handle only dropped
    // the count. The thread's end then left the robust mutex owner-dead, which this wait reports
    // as WAIT_ABANDONED.
    EXPECT_EQ(mutex->Wait(5000), WAIT_ABANDONED);
    EXPECT_TRUE(mutex->Release());
    EXPECT_EQ(mutex->Wait(0), WAIT_OBJECT_0);
    EXPECT_TRUE(mutex->Release());
    // Nobody holds it any more: the last handle gives the mapping and the name back.
    mutex.reset();
    // The ended thread's hold is still counted, but no live thread owns the mutex, so the last
    // close unmaps and removes the file instead of keeping the mapping.
    EXPECT_EQ(MappingsOf("m"), 0);
    EXPECT_FALSE(NamedMutex::Open("m"));
}

TEST_F(NamedMutexTest, LastHandleClosedWhileHeldStaysOwnedUntilTheThreadEnds) {
    Event closed(ResetMode::kManual, false);
    Event finish(ResetMode::kManual, false);
    std::thread owner([&] {
        auto own = NamedMutex::OpenOrCreate("m");
        ASSERT_TRUE(own);
        ASSERT_EQ(own->Wait(0), WAIT_OBJECT_0);
        // This is the process's last handle and a live thread owns the mutex through its mapping,
        // so the mapping is kept and only the flock is given up.
        own.reset();  // the only handle of the process, closed while held
        closed.Set();
        (void)finish.Wait(INFINITE);
    });
    ASSERT_EQ(closed.Wait(60000), WAIT_OBJECT_0);
    // The held mutex's file was not unlinked, so Open succeeds and makes a new mapping, because
    // the kept record left the table.
    auto mutex = NamedMutex::Open("m");
    ASSERT_TRUE(mutex) << "a held mutex stays in place";
    EXPECT_EQ(mutex->Wait(20), WAIT_TIMEOUT);
    finish.Set();
    owner.join();
    // When the owner thread ends, the kernel walks its robust list through the kept mapping and
    // marks the mutex owner-dead.
    EXPECT_EQ(mutex->Wait(60000), WAIT_ABANDONED);
    EXPECT_TRUE(mutex->Release());
}

// Handles opened and closed again and again while a thread of the process holds the mutex through
// another mapping (as a plug-in module's own copy of this layer does while the service writes its
// log) each give their mapping back: only the holder's mapping is kept.
TEST_F(NamedMutexTest, HandlesClosedWhileAnotherMappingHoldsLeaveNoMapping) {
    Event held(ResetMode::kManual, false);
    Event finish(ResetMode::kManual, false);
    std::thread owner([&] {
        auto own = NamedMutex::OpenOrCreate("m");
        ASSERT_TRUE(own);
        ASSERT_EQ(own->Wait(0), WAIT_OBJECT_0);
        own.reset();  // its mapping is now kept: the hold was taken through it
        held.Set();
        (void)finish.Wait(INFINITE);
    });
    ASSERT_EQ(held.Wait(60000), WAIT_OBJECT_0);
    for (int i = 0; i < 50; ++i) {
        // Each handle is a fresh object, since the kept one is no longer in the table. Closed
        // while another thread holds the mutex, it unmaps and leaves the name in place.
        auto other = NamedMutex::Open("m");
        ASSERT_TRUE(other) << "a held mutex stays in place";
        EXPECT_EQ(other->Wait(0), WAIT_TIMEOUT);
    }
    // After 50 opens and closes only the holder's kept mapping remains.
    EXPECT_EQ(MappingsOf("m"), 1);
    finish.Set();
    owner.join();
    auto mutex = NamedMutex::Open("m");
    ASSERT_TRUE(mutex);
    EXPECT_EQ(mutex->Wait(60000), WAIT_ABANDONED);
    EXPECT_TRUE(mutex->Release());
}

TEST_F(NamedMutexTest, OtherProcessHoldsThenReleases) {
    MutexHolder holder("LogFileMetux");
    ASSERT_EQ(holder.WaitHeld(), WAIT_OBJECT_0);
    auto mutex = NamedMutex::Open("LogFileMetux");
    ASSERT_TRUE(mutex) << "the other process created it";
    EXPECT_EQ(mutex->Wait(0), WAIT_TIMEOUT);
    EXPECT_EQ(mutex->Wait(100), WAIT_TIMEOUT);
    // The holder releases from another thread because the main thread blocks in Wait until the
    // holder lets go.
    std::thread releaser([&] { EXPECT_TRUE(holder.Release()); });
    EXPECT_EQ(mutex->Wait(60000), WAIT_OBJECT_0);
    releaser.join();
    EXPECT_TRUE(mutex->Release());
}

TEST_F(NamedMutexTest, HolderKilledWhileHoldingLeavesItAbandonedAndUsable) {
    auto mutex = NamedMutex::OpenOrCreate("LogFileMetux");
    ASSERT_TRUE(mutex);
    MutexHolder holder("LogFileMetux");
    ASSERT_EQ(holder.WaitHeld(), WAIT_OBJECT_0);
    holder.Kill();
    // Wait turns EOWNERDEAD into WAIT_ABANDONED and calls pthread_mutex_consistent, so the next
    // owner gets it normally.
    EXPECT_EQ(mutex->Wait(60000), WAIT_ABANDONED);
    EXPECT_TRUE(mutex->Release());
    // Made consistent: the next owner, here another process, gets it normally.
    MutexHolder next("LogFileMetux");
    EXPECT_EQ(next.WaitHeld(), WAIT_OBJECT_0);
    EXPECT_TRUE(next.Release());
}

TEST_F(NamedMutexTest, HolderKilledWithTheLastHandleLeavesItAbandoned) {
    {
        MutexHolder holder("solo");
        ASSERT_EQ(holder.WaitHeld(), WAIT_OBJECT_0);
        holder.Kill();
    }
    // The killed process held the only handle, so nobody removed the file. OpenOrCreate therefore
    // finds it with created false, and the first wait reports the abandonment.
    bool created = true;
    auto mutex = NamedMutex::OpenOrCreate("solo", nullptr, &created);
    ASSERT_TRUE(mutex);
    EXPECT_FALSE(created);
    EXPECT_EQ(mutex->Wait(0), WAIT_ABANDONED);
    EXPECT_TRUE(mutex->Release());
}

// Handles come and go (so the object is created and removed again and again) while threads take it:
// never two owners at once.
TEST_F(NamedMutexTest, ExclusiveThroughCreationAndRemovalChurn) {
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 300; ++i) {
                // A handle here may be the process's last one, so the file is created and removed
                // again and again while other threads race to open it.
                auto mutex = NamedMutex::OpenOrCreate("churn");
                if (!mutex || mutex->Wait(60000) != WAIT_OBJECT_0) {
                    ++failures;
                    continue;
                }
                // inside counts threads between Wait and Release; a nonzero earlier value means
                // two owners at once.
                if (inside.fetch_add(1) != 0) {
                    ++overlaps;
                }
                inside.fetch_sub(1);
                if (!mutex->Release()) {
                    ++failures;
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(overlaps, 0);
    EXPECT_EQ(failures, 0);
    // After every thread closed its handles, the last close removed the file.
    EXPECT_FALSE(NamedMutex::Open("churn"));
}

}  // namespace
}  // namespace kaldera::kernel
