// The service when threads run out: a load that would need more threads than the machine and the
// process can give is refused with the entries held kept, and a thread that cannot start (monitor,
// probe, service thread) is logged as an error of its entry or its step while the service runs on.
// The test process runs under a thread ceiling of its own (a pids cgroup, or RLIMIT_NPROC), so the
// machine is never short of threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "interfaces/results.h"
#include "service/service_data.h"
#include "service/service_threads.h"
#include "service/tallowin_service.h"
#include "service/testing/service_objects_fixture.h"
#include "tests/support/thread_ceiling.h"

namespace tallowin {
namespace {

using kaldera::com::Bstr;
using kaldera::com::ComPtr;
using kaldera::com::Variant;
using kaldera::test::ThreadCeiling;
using kaldera::test::WriteFile;
using testing::Put;
using testing::Text;

class ThreadLimitTest : public testing::ServiceObjectsTest {
protected:
    void SetUp() override {
        ServiceObjectsTest::SetUp();
        KALDERA_REQUIRE_THREAD_CEILING(ceiling_);
        data_ = kaldera::com::MakeObject<CServiceData>(dataManager_);
    }
    void TearDown() override {
        ceiling_.reset();
        ServiceObjectsTest::TearDown();
    }

    // A data file of `count` scripted entries named "Scripted <prefix><i>", checking every loop second.
    std::string EntriesFile(const std::string& prefix, int count, const std::string& script = "ok") {
        const std::string path = root_.Path(prefix + ".dat");
        std::string text = std::to_string(count) + "\n";
        for (int i = 0; i < count; ++i) {
            text += "Scripted " + prefix + std::to_string(i) +
                    "\nMonitor_InterVal (s)\n1\nMonitor_Timeout (s)\n200\nMonitorExt_Script\n" + script +
                    "\nStatus\nEnable\n____INFO_END____\n";
        }
        WriteFile(path, text);
        return path;
    }

    bool TraceHasPrefix(const std::string& prefix) const {
        for (const std::string& message : TraceMessages()) {
            if (message.starts_with(prefix)) {
                return true;
            }
        }
        return false;
    }

    // The trace lines of `entry`'s monitor starts that failed: for lack of a thread (`reason`), or because
    // its start would leave less than the margin of the ceiling's threads.
    std::vector<std::string> MonitorStartFailures(const std::string& entry) const {
        std::vector<std::string> failures;
        for (const std::string& message : TraceMessages()) {
            if (message.starts_with("Start Monitor [" + entry + "] fail: ")) {
                failures.push_back(message);
            }
        }
        return failures;
    }
    bool MonitorStartFailed(const std::string& entry, const std::string& reason) const {
        for (const std::string& message : MonitorStartFailures(entry)) {
            if (message.ends_with("fail: " + reason + "\n") || IsNoRoom(message)) {
                return true;
            }
        }
        return false;
    }
    bool IsNoRoom(const std::string& message) const {
        return message.find("] fail: as many entries run as the threads of " + ceiling_->what() +
                            " allow (") != std::string::npos;
    }

    std::unique_ptr<ThreadCeiling> ceiling_;
    ComPtr<CServiceData> data_;
};

// Under a ceiling of 100 more threads, a load of 400 entries (800 threads) is refused, also at start-up,
// and the entries held stay; a load of 10 fits.
TEST_F(ThreadLimitTest, LoadBeyondTheThreadsIsRefusedAndKeepsTheEntries) {
    ComPtr<IUser> kept;
    ASSERT_EQ(dataManager_.GetUserInfo(testing::Caller("Scripted kept").get(), kept.Put(), true), S_OK);
    ASSERT_EQ(dataManager_.AddUser(kept.get()), S_OK);
    const std::string many = EntriesFile("many", 400);
    const std::string few = EntriesFile("few", 10);
    ASSERT_TRUE(ceiling_->Allow(100)) << ceiling_->what();

    EXPECT_EQ(data_->Load(Bstr(many)), E_FAIL);
    EXPECT_EQ(EntryNames(), std::vector<std::string>{"Scripted kept"});
    EXPECT_TRUE(TraceHasPrefix("Load File[" + many + "] fail: more than ")) << TraceLog();
    EXPECT_NE(TraceLog().find("as many as the threads of " + ceiling_->what() + " allow"), std::string::npos)
        << TraceLog();

    SetServiceParameterReader([&](const char* name, VARIANT* value, const VARIANT& fallback) {
        if (std::string(name) == "BackupFile") {
            Variant(many).Detach(value);
        } else {
            (void)VariantCopy(value, &fallback);
        }
        return true;
    });
    data_->LoadBackupFile();
    EXPECT_EQ(EntryNames(), std::vector<std::string>{"Scripted kept"});

    EXPECT_EQ(data_->Load(Bstr(few)), S_OK);
    EXPECT_EQ(EntryNames().size(), 10u);
}

// No thread can start: the monitors, AuthUser's start and the service threads log it and fail for their
// entry or step, and nothing else changes; once threads can start again, so do the monitors. A monitor's
// start is refused before it tries once the room of threads was measured as gone; when it was measured
// less than a second before, the start tries and fails.
TEST_F(ThreadLimitTest, AThreadThatCannotStartIsLoggedAndTheServiceRunsOn) {
    ASSERT_EQ(data_->Load(Bstr(EntriesFile("t", 3))), S_OK);
    ASSERT_TRUE(ceiling_->Allow(0)) << ceiling_->what();
    const std::string reason = std::strerror(EAGAIN);

    EXPECT_EQ(dataManager_.StartAllMonitor(), E_OUTOFMEMORY);
    EXPECT_TRUE(MonitorStartFailed("Scripted t0", reason)) << TraceLog();
    EXPECT_TRUE(TraceHas("Start All Monitor: out of threads, 2 entries not tried\n")) << TraceLog();
    EXPECT_EQ(CMonitorTrd::LiveCount(), 0);

    ComPtr<CServiceUserMgr> users = kaldera::com::MakeObject<CServiceUserMgr>(dataManager_);
    ComPtr<IServiceUser> caller = testing::Caller("Scripted t1");
    EXPECT_EQ(users->AuthUser(caller.get()), S_OK);  // the entry is handed out all the same
    EXPECT_TRUE(MonitorStartFailed("Scripted t1", reason)) << TraceLog();

    {
        ServiceThreads threads([] { return S_OK; });
        threads.Start();
        EXPECT_TRUE(TraceHas("Start Service Thread fail: " + reason + "\n")) << TraceLog();
    }

    ceiling_->Lift();
    EXPECT_EQ(dataManager_.StartAllMonitor(), S_OK);
    EXPECT_EQ(CMonitorTrd::LiveCount(), 3);
    EXPECT_TRUE(testing::WaitFor([&] {
        return Text(Entry("Scripted t2").get(), "MonitorExt_Calls").find("M:") != std::string::npos;
    }));
}

// Entries added one at a time (logins) keep the margin that a load keeps: under a ceiling of 100 more
// threads, their monitors start while two threads an entry fit beside an eighth of the ceiling; the
// entries beyond are listed with their monitors refused and logged, before a thread start ever fails,
// and the process can still start threads for everything else.
TEST_F(ThreadLimitTest, EntriesAddedOneAtATimeKeepTheMargin) {
    ASSERT_TRUE(ceiling_->Allow(100)) << ceiling_->what();
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // the room is measured once a second
    ComPtr<CServiceUserMgr> users = kaldera::com::MakeObject<CServiceUserMgr>(dataManager_);
    constexpr int kEntries = 80;
    int refused = 0;
    for (int i = 0; i < kEntries; ++i) {
        const std::string name = "Scripted one " + std::to_string(i);
        EXPECT_EQ(users->Login(testing::Caller(name).get()), S_OK);  // listed all the same
        for (const std::string& failure : MonitorStartFailures(name)) {
            EXPECT_TRUE(IsNoRoom(failure)) << failure;  // never a start that failed
            ++refused;
        }
    }
    EXPECT_EQ(EntryNames().size(), static_cast<std::size_t>(kEntries));
    EXPECT_GT(refused, 0) << TraceLog();
    EXPECT_EQ(CMonitorTrd::LiveCount() + refused, kEntries);
    EXPECT_LE(CMonitorTrd::LiveCount(), 50);
    // What the margin keeps: threads for the rest of the service.
    std::vector<std::thread> others;
    for (int i = 0; i < 8; ++i) {
        ASSERT_NO_THROW(others.emplace_back([] {})) << i;
    }
    for (std::thread& other : others) {
        other.join();
    }
}

// A check whose probe thread cannot start checks nothing, counts neither as a success nor as a failure
// (no recovery command for the service's own lack of threads), is logged, and the loop tries again at
// its next pass. Probes that hang keep their threads, so every pass needs a new one.
TEST_F(ThreadLimitTest, ACheckWithoutAThreadIsLoggedAndTheLoopRunsOn) {
    ASSERT_EQ(data_->Load(Bstr(EntriesFile("p", 1, "hang"))), S_OK);
    ComPtr<IUser> entry = Entry("Scripted p0");
    ASSERT_EQ(Put(entry.get(), "Monitor_Timeout (s)", "1"), S_OK);
    ASSERT_EQ(Put(entry.get(), "Monitor_FailTimes", "0"), S_OK);
    ASSERT_EQ(dataManager_.StartAllMonitor(), S_OK);
    ASSERT_TRUE(testing::WaitFor([&] { return Text(entry.get(), "Monitor_Result") == "Timeout"; }));

    ASSERT_TRUE(ceiling_->Allow(0)) << ceiling_->what();
    const std::string failed =
        "Monitor [Scripted p0]: no thread for the check: " + std::string(std::strerror(EAGAIN)) + "\n";
    const auto failures = [&] {
        const std::vector<std::string> messages = TraceMessages();
        return std::count(messages.begin(), messages.end(), failed);
    };
    ASSERT_TRUE(testing::WaitFor([&] { return failures() >= 1; })) << TraceLog();
    const std::string calls = Text(entry.get(), "MonitorExt_Calls");
    ASSERT_TRUE(testing::WaitFor([&] { return failures() >= 3; })) << TraceLog();  // the loop runs on
    EXPECT_EQ(Text(entry.get(), "MonitorExt_Calls"), calls);  // no reaction: no command, no notice
    EXPECT_EQ(Text(entry.get(), "Monitor_Result"), "Timeout");

    ceiling_->Lift();
    ASSERT_EQ(Put(entry.get(), "MonitorExt_Script", "ok"), S_OK);
    ASSERT_EQ(Put(entry.get(), "MonitorExt_Release", "yes"), S_OK);
    EXPECT_TRUE(testing::WaitFor([&] { return Text(entry.get(), "Monitor_Result") == "Ok"; }));
}

}  // namespace
}  // namespace tallowin
