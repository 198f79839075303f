// The monitor engine under load: N entries (default 2000) bound to the instant test plug-in, each
// checked every second, for S seconds (default 30). Reports the checks per second held, the CPU
// seconds per 1000 checks and per check, resident memory per entry and the thread count.
//
// Two floors, measured first in the same run:
//   - "bare timed wait": as many bare threads, each waking once a second from a timed wait on a futex
//     word of its own, the wait the loops use (what the machine charges for a thread's timed wake-up);
//   - "loop pass, check skipped": the same entries with Status "Disable", so every loop wakes once a
//     second, reads its items and skips the check.
// The difference to the second is what a check costs on top of the loop itself. Context switches
// per check and the probe threads started during the run come from getrusage and the engine.
//
// With "spread" the entries are started one by one across a second (as a console starts them)
// instead of all at once by StartAllMonitor (as at service start), so their checks do not come in
// one burst each second.
//
//   bench_engine [entries] [seconds] [floor seconds] [spread]
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/process_status.h"
#include "platform/com/module.h"
#include "service/common_data_mgr.h"
#include "service/monitor_thread.h"
#include "service/service_objects.h"
#include "service/tallowin_user.h"
#include "service/testing/test_objects.h"

using namespace tallowin;
using namespace tallowin::testing;

namespace {

std::atomic<long> g_passes{0};
void CountPass(IUser*, DWORD) {
    g_passes.fetch_add(1, std::memory_order_relaxed);
}

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

using kaldera::bench::StatusField;

long ContextSwitches() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_nvcsw + usage.ru_nivcsw;
}

struct Phase {
    double seconds;
    long passes;
    double cpu;
    long switches;
    long probesStarted;
};

Phase Measure(double seconds) {
    const long passes0 = g_passes.load();
    const double cpu0 = CpuSeconds();
    const long switches0 = ContextSwitches();
    const long started0 = CMonitorFuncTrd::StartedCount();
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return {elapsed, g_passes.load() - passes0, CpuSeconds() - cpu0, ContextSwitches() - switches0,
            CMonitorFuncTrd::StartedCount() - started0};
}

// `count` bare threads waking every second from a timed wait on a futex word of their own (the
// loops' wait, MonitorEvent); gives the CPU microseconds per wake-up.
double BareTimedWaitFloor(int count, double seconds) {
    std::atomic<long> wakes{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i) {
        threads.emplace_back([&] {
            MonitorEvent never;
            while (!stop) {
                (void)never.Wait(1000);
                wakes.fetch_add(1, std::memory_order_relaxed);
            }
        });
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const long wakes0 = wakes.load();
    const double cpu0 = CpuSeconds();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double perWake = (CpuSeconds() - cpu0) * 1e6 / static_cast<double>(wakes.load() - wakes0);
    stop = true;
    for (std::thread& t : threads) {
        t.join();
    }
    return perWake;
}

void SetAll(const std::vector<ComPtr<CTallowinUser>>& entries, const char* item, const char* value) {
    for (const auto& entry : entries) {
        (void)entry->put_InfoVal(Bstr(item), Variant(value));
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 2000;
    const double seconds = argc > 2 ? std::atof(argv[2]) : 30;
    const double floorSeconds = argc > 3 ? std::atof(argv[3]) : 10;
    const bool spread = argc > 4 && std::string(argv[4]) == "spread";

    char root[] = "/tmp/kaldera-bench-engine-XXXXXX";
    if (!mkdtemp(root)) {
        std::perror("mkdtemp");
        return 1;
    }
    setenv("KALDERA_ROOT", root, 1);
    DWORD cookie = 0;
    if (FAILED(ServeTestClasses(KALDERA_TEST_PLUGIN, &cookie))) {
        std::fprintf(stderr, "cannot register %s\n", KALDERA_TEST_PLUGIN);
        return 1;
    }
    ComPtr<FakePluginMgr> manager = kaldera::com::MakeObject<FakePluginMgr>();
    manager->clsid = CLSID_TestInstantMonitor;
    SetServicePluginManager(manager.get());
    CMonitorTrd::SetWaitObserver(&CountPass);

    const double bareWait = BareTimedWaitFloor(count, floorSeconds);
    const long rss0 = StatusField("VmRSS");
    const long threads0 = StatusField("Threads");
    CCommonDataMgr data;
    std::vector<ComPtr<CTallowinUser>> entries;
    for (int i = 0; i < count; ++i) {
        const std::string name = "Gablet Of web" + std::to_string(i);
        ComPtr<CTallowinUser> entry = kaldera::com::MakeObject<CTallowinUser>();
        (void)entry->put_UserName(Bstr(name));
        (void)data.AddUser(entry.get());
        if (entry->SetSuccInfo(Bstr(name)) != S_OK) {
            std::fprintf(stderr, "binding failed\n");
            return 1;
        }
        (void)entry->put_InfoVal(Bstr("Monitor_InterVal (s)"), Variant("1"));
        entries.push_back(entry);
    }
    // Floor: every loop wakes each second and skips its check.
    SetAll(entries, "Status", "Disable");
    if (spread) {
        for (const auto& entry : entries) {
            (void)entry->StartMonitorTrd();
            std::this_thread::sleep_for(std::chrono::microseconds(1000000 / count));
        }
    } else if (data.StartAllMonitor() != S_OK) {
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));  // every thread started and waiting
    const Phase floor = Measure(floorSeconds);

    SetAll(entries, "Status", "Enable");
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const Phase run = Measure(seconds);
    const long rss = StatusField("VmRSS");
    const long threads = StatusField("Threads");
    const long probes = CMonitorFuncTrd::LiveCount();

    std::printf("entries                      %d (%s)\n", count,
                spread ? "started across a second" : "started at once");
    std::printf("floor: bare timed wait       %.2f us CPU per wake-up (futex word, 1 s)\n", bareWait);
    std::printf(
        "floor: loop pass, no check   %.1f s: %.0f passes/s, %.2f us CPU per pass, %.2f context switches\n",
        floor.seconds, floor.passes / floor.seconds, floor.cpu * 1e6 / floor.passes,
        static_cast<double>(floor.switches) / floor.passes);
    std::printf("run                          %.1f s\n", run.seconds);
    std::printf("checks per second            %.0f (target %d)\n", run.passes / run.seconds, count);
    std::printf("CPU s per 1000 checks        %.4f\n", run.cpu * 1000 / run.passes);
    std::printf(
        "CPU per check                %.2f us (loop pass without check %.2f us, check on top %.2f us)\n",
        run.cpu * 1e6 / run.passes, floor.cpu * 1e6 / floor.passes,
        run.cpu * 1e6 / run.passes - floor.cpu * 1e6 / floor.passes);
    std::printf("context switches per check   %.2f\n", static_cast<double>(run.switches) / run.passes);
    std::printf("probe threads started in run %ld (%.2f per second)\n", run.probesStarted,
                run.probesStarted / run.seconds);
    std::printf("resident memory per entry    %.1f KiB (%ld KiB for all)\n",
                static_cast<double>(rss - rss0) / count, rss - rss0);
    std::printf(
        "threads                      %ld (%ld before, %ld probe threads, kept for %ld checks at once)\n",
        threads, threads0, probes, CMonitorFuncTrd::Demand());

    (void)data.RemoveAllUser();
    for (int i = 0; i < 10000 && CMonitorTrd::LiveCount() > 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    CMonitorTrd::SetWaitObserver(nullptr);
    SetServicePluginManager(nullptr);
    (void)CoRevokeClassObject(cookie);
    std::string cleanup = std::string("rm -rf ") + root;
    return std::system(cleanup.c_str()) == 0 ? 0 : 1;
}
