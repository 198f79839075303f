#include "service/monitor_thread.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "service/testing/engine_fixture.h"

namespace tallowin::testing {
namespace {

// One pass of the loop as seen from outside: the Monitor_Result it left, the failure count it left,
// and the plug-in calls it made after Monitor ("C" ExcuteCommand, "N" Notify, "S" NotifySucc).
struct PassView {
    std::string result;
    long count;
    std::string calls;

    friend bool operator==(const PassView&, const PassView&) = default;
    friend std::ostream& operator<<(std::ostream& os, const PassView& p) {
        return os << "{" << p.result << ", " << p.count << ", \"" << p.calls << "\"}";
    }
};

class MonitorEngineTest : public EngineTest {
protected:
    // Splits MonitorExt_Calls into "<letter>:<result>" records.
    static std::vector<std::pair<char, std::string>> Calls(IUser* entry) {
        std::vector<std::pair<char, std::string>> calls;
        const std::string text = Text(entry, "MonitorExt_Calls");
        std::size_t start = 0;
        while (start < text.size()) {
            const std::size_t end = text.find(';', start);
            calls.emplace_back(text[start], text.substr(start + 2, end - start - 2));
            start = end + 1;
        }
        return calls;
    }

    static long Probes(IUser* entry) {
        long n = 0;
        for (const auto& [call, result] : Calls(entry)) {
            n += call == 'M';
        }
        return n;
    }

    // The failure counts the trace log reports for `name`, in order.
    std::vector<long> FailCounts(const std::string& name) const {
        std::vector<long> counts;
        const std::string head = "Monitor [" + name + "]: Fail Times:[";
        for (const std::string& m : TraceMessages()) {
            if (m.size() > head.size() + 2 && m.compare(0, head.size(), head) == 0 && m.ends_with("]\n")) {
                counts.push_back(std::stol(m.substr(head.size())));
            }
        }
        return counts;
    }

    // Runs the entry until its plug-in has seen `passes` + 1 Monitor calls, stops it, and gives the
    // first `passes` passes.
    std::vector<PassView> RunPasses(CTallowinUser* entry, const std::string& name, std::size_t passes) {
        EXPECT_EQ(entry->StartMonitorTrd(), S_OK);
        EXPECT_TRUE(WaitFor([&] { return Probes(entry) > static_cast<long>(passes); }));
        EXPECT_EQ(entry->Logoff(), S_OK);
        EXPECT_TRUE(WaitFor([&] { return TraceHas("Monitor [" + name + "] Thread Exit (0)"); }));

        std::vector<PassView> views;
        std::vector<std::pair<char, std::string>> calls = Calls(entry);
        const std::vector<long> failCounts = FailCounts(name);
        std::size_t failures = 0;
        long count = 0;
        for (std::size_t i = 0; i < calls.size() && views.size() <= passes; ++i) {
            if (calls[i].first != 'M') {
                if (!views.empty()) {
                    views.back().calls += calls[i].first;
                }
                continue;
            }
            if (!views.empty()) {
                // The next probe sees the result the previous pass left.
                PassView& last = views.back();
                last.result = calls[i].second;
                const bool failed = last.result != "Ok";
                count = failed ? (failures < failCounts.size() ? failCounts[failures++] : -1) : 0;
                last.count = count;
            }
            views.push_back({});
        }
        views.resize(passes);
        return views;
    }
};

TEST_F(MonitorEngineTest, ReactionsToSequencesOfResults) {
    struct Case {
        const char* script;
        const char* failTimes;
        const char* maxFailTimes;
        std::vector<PassView> passes;
    };
    const Case cases[] = {
        {"fail,fail,hang,fail,hang,fail,fail,ok,ok,fail,ok",
         "3",
         "6",
         {{"Fail", 1, ""},
          {"Fail", 2, ""},
          {"Timeout", 3, ""},
          {"Fail", 4, "CN"},
          {"Timeout", 5, "CN"},
          {"Fail", 6, "N"},
          {"Fail", 7, "N"},
          {"Ok", 0, "S"},
          {"Ok", 0, ""},
          {"Fail", 1, ""},
          {"Ok", 0, "S"}}},
        // The recovery command never runs when MaxFailTimes is not above FailTimes + 1.
        {"fail",
         "3",
         "4",
         {{"Fail", 1, ""}, {"Fail", 2, ""}, {"Fail", 3, ""}, {"Fail", 4, "N"}, {"Fail", 5, "N"}}},
        {"hang", "0", "2", {{"Timeout", 1, "CN"}, {"Timeout", 2, "N"}, {"Timeout", 3, "N"}}},
        // Garbage codes: non-negative ones succeed; 0x80500001 from the plug-in itself reads as a time-out.
        {"0x7fffffff,0x80500001,0x1,0xffffffff,throw,ok",
         "0",
         "9",
         {{"Ok", 0, ""},
          {"Timeout", 1, "CN"},
          {"Ok", 0, "S"},
          {"Fail", 1, "CN"},
          {"Fail", 2, "CN"},
          {"Ok", 0, "S"}}},
        // Text in the integer items: atol gives 1 and 0.
        {"fail,ok", "1st", "none", {{"Fail", 1, ""}, {"Ok", 0, "S"}, {"Ok", 0, ""}}},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string name = "sequence " + std::to_string(++n);
        SCOPED_TRACE(name + ": " + c.script);
        ComPtr<CTallowinUser> entry = BoundEntry(name);
        ASSERT_EQ(Put(entry.get(), "MonitorExt_Script", c.script), S_OK);
        ASSERT_EQ(Put(entry.get(), "Monitor_FailTimes", c.failTimes), S_OK);
        ASSERT_EQ(Put(entry.get(), "Monitor_MaxFailTimes", c.maxFailTimes), S_OK);
        EXPECT_EQ(RunPasses(entry.get(), name, c.passes.size()), c.passes);
    }
    EXPECT_TRUE(TraceHas("Monitor thread Func Exception\n"));
    EXPECT_TRUE(TraceHas("Monitor Time out!!!\n"));
}

TEST_F(MonitorEngineTest, HangingPluginTimesOutEveryPassWithoutStoppingTheLoop) {
    ComPtr<CTallowinUser> entry = BoundEntry("stuck");
    ASSERT_EQ(Put(entry.get(), "MonitorExt_Script", "hang"), S_OK);
    ASSERT_EQ(Put(entry.get(), "Monitor_FailTimes", "100"), S_OK);
    const long busyBefore = CMonitorFuncTrd::LiveCount() - CMonitorFuncTrd::IdleCount();
    ASSERT_EQ(entry->StartMonitorTrd(), S_OK);
    ASSERT_TRUE(WaitFor([&] { return FailCounts("stuck").size() >= 5; }));
    EXPECT_EQ(FailCounts("stuck"), (std::vector<long>{1, 2, 3, 4, 5}));
    EXPECT_EQ(Text(entry.get(), "Monitor_Result"), "Timeout");
    // One more stuck probe thread per pass, and the loop goes on.
    EXPECT_GE(CMonitorFuncTrd::LiveCount() - CMonitorFuncTrd::IdleCount(), busyBefore + 5);
    EXPECT_GE(Probes(entry.get()), 5);
    // Released, the late probes return; their results are dropped and their threads become idle.
    ASSERT_EQ(Put(entry.get(), "MonitorExt_Script", "ok"), S_OK);
    ASSERT_EQ(Put(entry.get(), "MonitorExt_Release", "yes"), S_OK);
    EXPECT_TRUE(WaitFor([&] { return Text(entry.get(), "Monitor_Result") == "Ok"; }));
}

// Checks that follow one another run on the probe thread of the check before: once the first check
// has started its thread, a steady load starts no more. The engine's futex sleepers are in the
// kernel's system-wide table (no private table: zero slots, or a kernel without private tables).
TEST_F(MonitorEngineTest, ChecksReuseTheIdleProbeThread) {
    ComPtr<CTallowinUser> entry = BoundEntry("steady");
    ASSERT_EQ(entry->StartMonitorTrd(), S_OK);
    constexpr int kFutexHash = 78, kGetSlots = 2;
    const int slots = ::prctl(kFutexHash, kGetSlots, 0UL, 0UL, 0UL);
    EXPECT_TRUE(slots == 0 || slots == -1) << slots;  // -1: no private tables (old kernel, filtered call)
    ASSERT_TRUE(WaitFor([&] { return Probes(entry.get()) >= 1; }));
    const long started = CMonitorFuncTrd::StartedCount();
    ASSERT_TRUE(WaitFor([&] { return Probes(entry.get()) >= 20; }));
    EXPECT_EQ(CMonitorFuncTrd::StartedCount(), started);
    ASSERT_EQ(entry->Logoff(), S_OK);
    EXPECT_TRUE(WaitFor([&] { return TraceHas("Monitor [steady] Thread Exit (0)"); }));
}

TEST_F(MonitorEngineTest, StopDuringACheckEndsTheLoopAfterItsReaction) {
    ComPtr<CTallowinUser> entry = BoundEntry("stopping");
    ASSERT_EQ(Put(entry.get(), "MonitorExt_Script", "hang"), S_OK);
    ASSERT_EQ(Put(entry.get(), "Monitor_FailTimes", "0"), S_OK);
    ASSERT_EQ(entry->StartMonitorTrd(), S_OK);
    ASSERT_TRUE(WaitFor([&] { return Probes(entry.get()) == 1; }));
    ASSERT_EQ(entry->Logoff(), S_OK);
    ASSERT_TRUE(WaitFor([&] { return TraceHas("Monitor [stopping] Thread Exit (0)"); }));
    // The check that was running finished with its reaction; no further check began.
    EXPECT_EQ(Text(entry.get(), "MonitorExt_Calls"), "I:Ok;I:Ok;M:Ok;C:Timeout;N:Timeout;");
    EXPECT_EQ(Text(entry.get(), "Monitor_Result"), "Timeout");
}

TEST_F(MonitorEngineTest, StopDuringALongWaitEndsTheLoopAtOnce) {
    CMonitorTrd::SetSecondLength(std::chrono::milliseconds(1000));
    ComPtr<CTallowinUser> entry = BoundEntry("sleeper");
    ASSERT_EQ(Put(entry.get(), "Monitor_InterVal (s)", "86400"), S_OK);
    const long before = CMonitorTrd::LiveCount();
    ASSERT_EQ(entry->StartMonitorTrd(), S_OK);
    ASSERT_TRUE(WaitFor([&] { return Text(entry.get(), "MonitorExt_Calls") == "I:Ok;I:Ok;"; }));
    ASSERT_EQ(entry->Logoff(), S_OK);
    EXPECT_TRUE(WaitFor([&] { return CMonitorTrd::LiveCount() == before; }));
    EXPECT_EQ(Probes(entry.get()), 0);
}

// Waits between passes, per entry, as the loop computes them.
std::mutex g_waits_mutex;
std::map<IUser*, std::vector<DWORD>> g_waits;
void RecordWait(IUser* entry, DWORD ms) {
    std::lock_guard lock(g_waits_mutex);
    g_waits[entry].push_back(ms);
}
std::vector<DWORD> Waits(IUser* entry) {
    std::lock_guard lock(g_waits_mutex);
    return g_waits[entry];
}
void ObserveWaits() {
    {
        std::lock_guard lock(g_waits_mutex);
        g_waits.clear();  // entries of earlier tests may have had the same addresses
    }
    CMonitorTrd::SetWaitObserver(&RecordWait);
}

TEST_F(MonitorEngineTest, WaitAfterATimedOutCheck) {
    CMonitorTrd::SetSecondLength(std::chrono::milliseconds(50));  // probes that return get 500 ms
    ObserveWaits();
    struct Case {
        const char* interval;
        const char* timeout;
        const char* script;
        std::vector<DWORD> waits;  // in test seconds
    };
    const Case cases[] = {
        {"20", "10", "hang,ok,ok", {20, 10, 20, 20}},
        {"5", "10", "hang,ok", {5, 30, 5}},
        {"10", "10", "hang,fail,ok", {10, 30, 10, 10}},
        {"0", "3", "hang", {30, 30}},  // the interval read is 0 again: 0 - 3 gives 30
        {"-4", "30", "ok", {30, 30}},
        {"20", "0", "hang,ok", {20, 20, 20}},  // a time-out of 0 waits 10 s for the probe, subtracts 0
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string name = "waits " + std::to_string(++n);
        SCOPED_TRACE(name);
        ComPtr<CTallowinUser> entry = BoundEntry(name);
        ASSERT_EQ(Put(entry.get(), "Monitor_InterVal (s)", c.interval), S_OK);
        ASSERT_EQ(Put(entry.get(), "Monitor_Timeout (s)", c.timeout), S_OK);
        ASSERT_EQ(Put(entry.get(), "MonitorExt_Script", c.script), S_OK);
        ASSERT_EQ(entry->StartMonitorTrd(), S_OK);
        ASSERT_TRUE(WaitFor([&] { return Waits(entry.get()).size() >= c.waits.size(); }));
        ASSERT_EQ(entry->Logoff(), S_OK);
        std::vector<DWORD> waits = Waits(entry.get());
        waits.resize(c.waits.size());
        for (DWORD& w : waits) {
            w /= 50;
        }
        EXPECT_EQ(waits, c.waits);
    }
}

// Before its second wait the entry's interval becomes the largest an item holds.
void WidenAfterFirstWait(IUser* entry, DWORD ms) {
    RecordWait(entry, ms);
    if (Waits(entry).size() == 1) {
        ASSERT_EQ(Put(entry, "Monitor_InterVal (s)", "2147483647"), S_OK);
    }
}

TEST_F(MonitorEngineTest, IntervalLessANegativeTimeoutBeyond32BitsStillWaits) {
    // 2147483647 - (-2147483648) does not fit an item's 32 bits: the wait after the timed-out check
    // must be the longest one, not a wrapped negative interval that does not wait at all.
    ObserveWaits();
    CMonitorTrd::SetWaitObserver(&WidenAfterFirstWait);
    ComPtr<CTallowinUser> entry = BoundEntry("wide");
    ASSERT_EQ(Put(entry.get(), "Monitor_InterVal (s)", "1"), S_OK);
    ASSERT_EQ(Put(entry.get(), "Monitor_Timeout (s)", "-2147483648"), S_OK);
    ASSERT_EQ(Put(entry.get(), "MonitorExt_Script", "hang"), S_OK);
    ASSERT_EQ(entry->StartMonitorTrd(), S_OK);
    ASSERT_TRUE(WaitFor([&] { return Waits(entry.get()).size() >= 2; }));
    EXPECT_EQ(Waits(entry.get())[1], INFINITE - 1);
    EXPECT_EQ(Text(entry.get(), "Monitor_Result"), "Timeout");
    ASSERT_EQ(entry->Logoff(), S_OK);
}

TEST_F(MonitorEngineTest, StatusDisableExactlySkipsChecks) {
    ObserveWaits();
    struct Case {
        const char* status;
        bool checks;
    };
    const Case cases[] = {{"Disable", false}, {"disable", true}, {"Disable ", true},
                          {"Enable", true},   {"", true},        {"DISABLE", true}};
    int n = 0;
    for (const Case& c : cases) {
        const std::string name = "status " + std::to_string(++n);
        SCOPED_TRACE(std::string("Status \"") + c.status + "\"");
        ComPtr<CTallowinUser> entry = BoundEntry(name);
        ASSERT_EQ(Put(entry.get(), "Status", c.status), S_OK);
        ASSERT_EQ(Put(entry.get(), "MonitorExt_Script", "fail"), S_OK);
        ASSERT_EQ(entry->StartMonitorTrd(), S_OK);
        ASSERT_TRUE(WaitFor([&] { return Waits(entry.get()).size() >= 6; }));
        ASSERT_EQ(entry->Logoff(), S_OK);
        ASSERT_TRUE(WaitFor([&] { return TraceHas("Monitor [" + name + "] Thread Exit (0)"); }));
        if (c.checks) {
            EXPECT_GE(Probes(entry.get()), 5);
            EXPECT_EQ(Text(entry.get(), "Monitor_Result"), "Fail");
        } else {
            EXPECT_EQ(Probes(entry.get()), 0);
            EXPECT_EQ(Text(entry.get(), "Monitor_Result"), "Ok");
            EXPECT_TRUE(FailCounts(name).empty());
        }
    }
}

TEST_F(MonitorEngineTest, EntryWithoutPluginObjectKeepsLooping) {
    // Bound to an object that is no plug-in: every call on the plug-in is an exception of the pass.
    manager_->fixed = ComPtr<IDispatch>(kaldera::com::MakeObject<TestServiceUser>().get());
    ComPtr<CTallowinUser> entry = NewEntry("hollow");
    EXPECT_EQ(entry->SetSuccInfo(Bstr("hollow")), DISP_E_EXCEPTION);
    ASSERT_EQ(entry->put_InfoVal(Bstr("Monitor_InterVal (s)"), Variant("1")), S_OK);
    ASSERT_EQ(entry->put_InfoVal(Bstr("Monitor_FailTimes"), Variant("0")), S_OK);
    ASSERT_EQ(Put(entry.get(), "Status", "Enable"), S_OK);
    ASSERT_EQ(entry->StartMonitorTrd(), S_OK);
    ASSERT_TRUE(WaitFor([&] { return FailCounts("hollow").size() >= 3; }));
    EXPECT_EQ(FailCounts("hollow"), (std::vector<long>{1, 2, 3}));
    EXPECT_EQ(Text(entry.get(), "Monitor_Result"), "Fail");
    EXPECT_TRUE(TraceHas("Monitor thread Func Exception\n"));
    EXPECT_TRUE(TraceHas("Monitor[hollow] Exception\n"));
}

TEST_F(MonitorEngineTest, UnreadableItemsKeepThePreviousValue) {
    ComPtr<CTallowinUser> entry = BoundEntry("odd items");
    // Status holds an object: it does not convert to text, so the loop keeps its last Status ("",
    // which is not "Disable") and checks; an object in an item must not crash anything.
    ComPtr<IDispatch> object(kaldera::com::MakeObject<TestServiceUser>().get());
    ASSERT_EQ(entry->put_InfoVal(Bstr("Status"), Variant(object.get())), S_OK);
    ASSERT_EQ(entry->StartMonitorTrd(), S_OK);
    ASSERT_TRUE(WaitFor([&] { return Probes(entry.get()) >= 3; }));
    EXPECT_TRUE(TraceHas("Get Service User Parameter Exception\n"));
    EXPECT_EQ(Text(entry.get(), "Monitor_Result"), "Ok");
}

// The loop's stop event and a check's done event: not set at first (a wait times out, whatever its
// length), and a Set releases every thread waiting at that moment, then stays.
TEST(MonitorEventTest, SetReleasesEveryWaiterAndStays) {
    MonitorEvent event;
    EXPECT_EQ(event.Wait(0), WAIT_TIMEOUT);
    EXPECT_EQ(event.Wait(1), WAIT_TIMEOUT);
    std::atomic<int> ready{0};
    std::vector<DWORD> results(4, WAIT_FAILED);
    std::vector<std::thread> waiters;
    for (DWORD& result : results) {
        waiters.emplace_back([&] {
            ready.fetch_add(1);
            result = event.Wait(60000);
        });
    }
    while (ready.load() < 4) {
        std::this_thread::yield();
    }
    event.Set();
    for (std::thread& waiter : waiters) {
        waiter.join();
    }
    EXPECT_EQ(results, std::vector<DWORD>(4, WAIT_OBJECT_0));
    EXPECT_EQ(event.Wait(0), WAIT_OBJECT_0);
    EXPECT_EQ(event.Wait(INFINITE), WAIT_OBJECT_0);
}

}  // namespace
}  // namespace tallowin::testing
