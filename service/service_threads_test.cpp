#include "service/service_threads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "interfaces/tallowin.h"
#include "platform/com/variant.h"
#include "service/service_objects.h"
#include "tests/support/test_support.h"
#include "tracelog/tracelog.h"

namespace tallowin {
namespace {

using kaldera::com::Variant;
using kaldera::kernel::Event;

// The parameters as a test sets them: a value per name (absent: the store has none, so the default
// applies); `broken` makes every read fail as with no store.
class FakeParameters {
public:
    FakeParameters() {
        SetServiceParameterReader([this](const char* name, VARIANT* value, const VARIANT& fallback) {
            std::lock_guard lock(mutex_);
            (void)VariantClear(value);
            auto found = values_.find(name);
            if (broken_ || found == values_.end()) {
                (void)VariantCopy(value, &fallback);
                return !broken_;
            }
            (void)VariantCopy(value, &found->second);
            return true;
        });
    }
    ~FakeParameters() { SetServiceParameterReader(nullptr); }
    void Set(const std::string& name, Variant value) {
        std::lock_guard lock(mutex_);
        values_[name] = std::move(value);
    }
    void Break(bool broken) {
        std::lock_guard lock(mutex_);
        broken_ = broken;
    }

private:
    std::mutex mutex_;
    std::map<std::string, Variant> values_;
    bool broken_ = false;
};

// A clock for the service threads: records each wait and answers it from a script; a stop event
// that was set ends the wait at once, as a real one does. Waits of `unscripted` ms (the scan
// thread's, in the tests) are recorded and then wait for the stop event itself.
class ScriptedWaits {
public:
    explicit ScriptedWaits(DWORD unscripted) : unscripted_(unscripted) {}
    ServiceThreads::Wait Wait() {
        return [this](Event& event, DWORD milliseconds) {
            if (event.Wait(0) == WAIT_OBJECT_0) {
                return static_cast<DWORD>(WAIT_OBJECT_0);
            }
            std::unique_lock lock(mutex_);
            waits_.push_back(milliseconds);
            changed_.notify_all();
            if (milliseconds == unscripted_) {
                lock.unlock();
                return event.Wait(INFINITE);
            }
            changed_.notify_all();
            // Each wait blocks until the test releases it, so the test sees the passes one at a time.
            changed_.wait(lock, [&] { return !answers_.empty(); });
            const DWORD answer = answers_.front();
            answers_.pop_front();
            return answer;
        };
    }
    // Waits until `count` waits were asked for; gives them.
    std::vector<DWORD> AwaitWaits(std::size_t count) {
        std::unique_lock lock(mutex_);
        EXPECT_TRUE(
            changed_.wait_for(lock, std::chrono::seconds(30), [&] { return waits_.size() >= count; }));
        return waits_;
    }
    void Answer(DWORD result) {
        std::lock_guard lock(mutex_);
        answers_.push_back(result);
        changed_.notify_all();
    }

private:
    const DWORD unscripted_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<DWORD> waits_;
    std::deque<DWORD> answers_;
};

class ServiceThreadsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_GT(SetTraceLogFileName(root_.Path("trace.log").c_str()), 0); }
    std::string Trace() const {
        return ::access(root_.Path("trace.log").c_str(), F_OK) == 0
                   ? kaldera::test::ReadFile(root_.Path("trace.log"))
                   : std::string();
    }

    kaldera::test::TempRoot root_;
    FakeParameters parameters_;
    ScriptedWaits clock_{7000};
};

// WaitTime and ScanUserTime: 0 gives the default, the value is taken in seconds, negative and
// unconvertible values never shorten the wait; a failed read keeps the previous pass's value.
TEST_F(ServiceThreadsTest, PassWaitsFollowTheParameterRules) {
    struct Case {
        const char* name;
        LONG fallback;
        std::vector<std::optional<Variant>> values;  // nullopt: the read fails (no store)
        std::vector<DWORD> expected;
    } cases[] = {
        {"WaitTime", 180, {Variant(0), Variant(5), std::nullopt, Variant(-3)}, {180000, 5000, 5000, 180000}},
        {"ScanUserTime",
         30,
         {std::nullopt, Variant(0), Variant(12), Variant("abc")},
         {30000, 30000, 12000, 12000}},
        {"WaitTime",
         180,
         {Variant("7"), Variant("99999999999"), Variant(2147483647)},
         {7000, 7000, 0xFFFFFFFE}},
    };
    for (const auto& c : cases) {
        LONG previous = c.fallback;
        std::vector<DWORD> got;
        for (const auto& value : c.values) {
            parameters_.Break(!value);
            if (value) {
                parameters_.Set(c.name, *value);
            }
            bool bad = false;
            got.push_back(ServiceThreads::PassMilliseconds(c.name, c.fallback, &previous, &bad));
        }
        parameters_.Break(false);
        EXPECT_EQ(got, c.expected) << c.name;
    }
}

TEST_F(ServiceThreadsTest, DelayedStartWaitsThenStartsTheMonitorsUntilThatSucceeds) {
    parameters_.Set("WaitTime", Variant(0));
    parameters_.Set("ScanUserTime", Variant(7));
    std::atomic<int> starts{0};
    {
        ServiceThreads threads(
            [&] {
                // The first start fails: the thread tries again after another wait.
                return ++starts == 1 ? E_FAIL : S_OK;
            },
            clock_.Wait());
        threads.Start();
        const auto first = clock_.AwaitWaits(2);
        EXPECT_EQ(std::count(first.begin(), first.end(), 180000u), 1) << "WaitTime 0 waits 180 s";
        EXPECT_EQ(std::count(first.begin(), first.end(), 7000u), 1) << "ScanUserTime 7";
        parameters_.Set("WaitTime", Variant(5));
        clock_.Answer(WAIT_TIMEOUT);
        EXPECT_EQ(clock_.AwaitWaits(3).back(), 5000u) << "5 waits 5 s";
        clock_.Answer(WAIT_TIMEOUT);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (starts.load() < 2 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        threads.SignalStop();  // ends the scan thread's wait
    }
    EXPECT_EQ(starts.load(), 2);
    EXPECT_EQ(clock_.AwaitWaits(3).size(), 3u) << "no wait after the monitors started";
    const std::string trace = Trace();
    EXPECT_NE(trace.find("Monitor Data mgr Thread Exit (0)"), std::string::npos) << trace;
    EXPECT_NE(trace.find("Backup Common Data Thread Exit (0)"), std::string::npos) << trace;
}

TEST_F(ServiceThreadsTest, StopEndsBothThreadsWhileTheyWaitAndBadValuesAreExceptionsOfAPass) {
    parameters_.Set("WaitTime", Variant("not a number"));
    parameters_.Set("ScanUserTime", Variant("1e99"));
    int starts = 0;
    {
        ServiceThreads threads([&] { return ++starts, S_OK; });  // real waits on the stop events
        threads.Start();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while ((Trace().find("Backup Common Datar Exception") == std::string::npos ||
                Trace().find("Monitor Data Mgr Exception") == std::string::npos) &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        threads.SignalStop();  // the threads wait 180 s and 30 s: only the events can end them
    }
    EXPECT_EQ(starts, 0);
    const std::string trace = Trace();
    EXPECT_NE(trace.find("Backup Common Datar Exception"), std::string::npos) << trace;
    EXPECT_NE(trace.find("Monitor Data Mgr Exception"), std::string::npos) << trace;
    EXPECT_NE(trace.find("Monitor Data mgr Thread Exit (0)"), std::string::npos);
    EXPECT_NE(trace.find("Backup Common Data Thread Exit (0)"), std::string::npos);
}

}  // namespace
}  // namespace tallowin
