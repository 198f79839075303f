// Test fixture of the data manager, entry and engine tests: a private KALDERA_ROOT with the test
// monitor plug-in module registered in its registry, a ServiceUser class served in-process, a
// scripted plug-in manager, the trace log in a file of the test, and a short loop "second".
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "interfaces/tallowin.h"
#include "interfaces/testing/entry_items.h"
#include "platform/com/activation.h"
#include "platform/com/module.h"
#include "platform/com/object.h"
#include "service/monitor_thread.h"
#include "service/service_objects.h"
#include "service/tallowin_user.h"
#include "service/testing/test_objects.h"
#include "tests/support/test_support.h"
#include "tests/testplugin/test_plugin.h"
#include "tracelog/tracelog.h"

namespace tallowin::testing {

using kaldera::com::Bstr;
using kaldera::com::ComPtr;
using kaldera::com::Variant;

// Polls `condition` every millisecond for up to 60 s.
template <class Condition>
bool WaitFor(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

using kaldera::test::Put;
using kaldera::test::Text;

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(ServeTestClasses(KALDERA_TEST_PLUGIN, &cookie_), S_OK);
        manager_ = kaldera::com::MakeObject<FakePluginMgr>();
        SetServicePluginManager(manager_.get());
        ASSERT_GT(SetTraceLogFileName(root_.Path("trace.log").c_str()), 0);
        CMonitorTrd::SetSecondLength(std::chrono::milliseconds(5));
    }

    void TearDown() override {
        for (const ComPtr<CTallowinUser>& entry : entries_) {
            (void)entry->Logoff();
            (void)Put(entry.get(), "MonitorExt_Release", "yes");
        }
        EXPECT_TRUE(WaitFor([] { return CMonitorTrd::LiveCount() == 0; }));
        EXPECT_TRUE(WaitFor([] { return CMonitorFuncTrd::LiveCount() == CMonitorFuncTrd::IdleCount(); }));
        entries_.clear();
        CMonitorTrd::SetWaitObserver(nullptr);
        SetServicePluginManager(nullptr);
        SetServiceParameterReader(nullptr);
        SetConfigurationReader(nullptr);
        RevokeServiceUser();
    }

    // Takes the ServiceUser class away (as when the outside class is not installed).
    void RevokeServiceUser() {
        if (cookie_ != 0) {
            (void)CoRevokeClassObject(std::exchange(cookie_, 0));
        }
    }

    // A new entry named `name`, kept for the tear-down (which stops it and releases hanging probes).
    ComPtr<CTallowinUser> NewEntry(const std::string& name) {
        ComPtr<CTallowinUser> entry = kaldera::com::MakeObject<CTallowinUser>();
        EXPECT_EQ(entry->put_UserName(Bstr(name)), S_OK);
        entries_.push_back(entry);
        return entry;
    }

    // A new entry bound to the scripted plug-in, with 1-second intervals and 200-second time-outs (1 s
    // of wall time: a probe that does not hang is never late, however slow a sanitizer build runs).
    ComPtr<CTallowinUser> BoundEntry(const std::string& name) {
        ComPtr<CTallowinUser> entry = NewEntry(name);
        EXPECT_EQ(entry->SetSuccInfo(Bstr(name)), S_OK);
        EXPECT_EQ(entry->put_InfoVal(Bstr("Monitor_InterVal (s)"), Variant("1")), S_OK);
        EXPECT_EQ(entry->put_InfoVal(Bstr("Monitor_Timeout (s)"), Variant("200")), S_OK);
        EXPECT_EQ(Put(entry.get(), "Status", "Enable"), S_OK);
        return entry;
    }

    std::string TraceLog() const { return kaldera::test::ReadFile(root_.Path("trace.log")); }

    // The messages of the trace log (line heads and line ends stripped), in order.
    std::vector<std::string> TraceMessages() const {
        std::vector<std::string> messages;
        const std::string log = TraceLog();
        std::size_t start = 0;
        while (start < log.size()) {
            std::size_t end = log.find("\r\n", start);
            if (end == std::string::npos) {
                end = log.size();
            }
            std::string line = log.substr(start, end - start);
            const std::size_t head = line.find("   ");
            messages.push_back(head == std::string::npos ? line : line.substr(head + 3));
            start = end + 2;
        }
        return messages;
    }

    bool TraceHas(const std::string& message) const {
        for (const std::string& m : TraceMessages()) {
            if (m == message) {
                return true;
            }
        }
        return false;
    }

    kaldera::test::TempRoot root_;
    ComPtr<FakePluginMgr> manager_;
    std::vector<ComPtr<CTallowinUser>> entries_;

private:
    DWORD cookie_ = 0;
};

}  // namespace tallowin::testing
