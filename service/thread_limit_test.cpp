// The service when threads run out: a load that would need more threads than the machine and the
// process can give is refused with the entries held kept, and a thread that cannot start (monitor,
// probe, service thread) is logged as an error of its entry or its step while the service runs on.
// The test process runs under a thread ceiling of its own (a pids cgroup, or RLIMIT_NPROC), so the
// machine is never short of threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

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
        std::string why;
        ceiling_ = ThreadCeiling::Make(&why);
        if (!ceiling_) {
            if (kaldera::test::PeersRequired()) {
                FAIL() << why;
            }
            GTEST_SKIP() << why;
        }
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
// entry or step, and nothing else changes; once threads can start again, so do the monitors.
TEST_F(ThreadLimitTest, AThreadThatCannotStartIsLoggedAndTheServiceRunsOn) {
    ASSERT_EQ(data_->Load(Bstr(EntriesFile("t", 3))), S_OK);
    ASSERT_TRUE(ceiling_->Allow(0)) << ceiling_->what();
    const std::string reason = std::strerror(EAGAIN);

    EXPECT_EQ(dataManager_.StartAllMonitor(), E_OUTOFMEMORY);
    EXPECT_TRUE(TraceHas("Start Monitor [Scripted t0] fail: " + reason + "\n")) << TraceLog();
    EXPECT_TRUE(TraceHas("Start All Monitor: out of threads, 2 entries not tried\n")) << TraceLog();
    EXPECT_EQ(CMonitorTrd::LiveCount(), 0);

    ComPtr<CServiceUserMgr> users = kaldera::com::MakeObject<CServiceUserMgr>(dataManager_);
    ComPtr<IServiceUser> caller = testing::Caller("Scripted t1");
    EXPECT_EQ(users->AuthUser(caller.get()), S_OK);  // the entry is handed out all the same
    EXPECT_TRUE(TraceHas("Start Monitor [Scripted t1] fail: " + reason + "\n")) << TraceLog();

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
