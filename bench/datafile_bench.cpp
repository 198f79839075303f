// Save and Load of the data file with N entries (default 10,000) through the real data object: each
// entry has the default items, Load binds every entry to a plug-in through the real plug-in manager
// (the instant test plug-in, chosen by the selector "all"), as at service start.
//
// Reported, scaled to 10,000 entries: the median wall time and the median CPU time of the calling
// thread over R rounds (default 5) of Save and of Load (the CPU time is what a busy machine disturbs
// least; Save's wall time includes its fsync); the peak resident memory that each adds to what the
// process held before it (the peak is reset through /proc/self/clear_refs before each phase). Load is
// measured twice: replacing the entries held (the new entries are built aside, so the old and the new
// ones meet at the peak, and the old ones are released within the phase), and into an empty data
// manager, with the heap that the loaded entries then hold (mallinfo2): its peak less that heap is
// what loading costs beyond the entries it makes. Floors, measured in the same run: writing the same
// bytes with one fwrite plus fsync and rename, and reading them back line by line without making
// entries.
//
//   bench_datafile [entries] [rounds]
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bench/process_status.h"
#include "platform/com/module.h"
#include "platform/registry/registry.h"
#include "service/common_data_mgr.h"
#include "service/data_file.h"
#include "service/plugin_mgr.h"
#include "service/service_data.h"
#include "service/service_objects.h"
#include "service/tallowin_user.h"
#include "service/testing/test_objects.h"

using namespace tallowin;
using namespace tallowin::testing;

namespace {

using kaldera::bench::StatusField;

void ResetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

struct Result {
    double medianMs;     // wall time
    double medianCpuMs;  // CPU time of the calling thread
    long peakKiB;        // peak resident memory above the resident memory before the phase
};

double ThreadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

Result Measure(int rounds, const std::function<void()>& body) {
    std::vector<double> times;
    std::vector<double> cpu;
    long peak = 0;
    for (int i = 0; i < rounds; ++i) {
        const long before = StatusField("VmRSS");
        ResetPeak();
        const double cpu0 = ThreadCpuMs();
        const auto t0 = std::chrono::steady_clock::now();
        body();
        times.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        cpu.push_back(ThreadCpuMs() - cpu0);
        peak = std::max(peak, StatusField("VmHWM") - before);
    }
    std::sort(times.begin(), times.end());
    std::sort(cpu.begin(), cpu.end());
    return {times[times.size() / 2], cpu[cpu.size() / 2], peak};
}

// One line of the table, scaled to 10,000 entries.
void Print(const char* what, const Result& result, int count, const char* note = "") {
    const double scale = 10000.0 / count;
    std::printf("%-30s %9.1f %9.1f %10.0f  %s\n", what, result.medianMs * scale, result.medianCpuMs * scale,
                static_cast<double>(result.peakKiB) * scale, note);
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;

    char root[] = "/tmp/kaldera-bench-datafile-XXXXXX";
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
    {
        namespace reg = kaldera::reg;
        reg::Key selector;
        if (selector.Create(reg::HKEY_LOCAL_MACHINE,
                            std::string(kServicePluginKeyPath) + "\\" + kMonitorFunctionID + "\\" +
                                kaldera::com::GuidToString(CLSID_TestInstantMonitor) + "\\all") !=
            reg::ERROR_SUCCESS) {
            std::fprintf(stderr, "cannot write the plug-in tree\n");
            return 1;
        }
    }
    ComPtr<CServicePluginMgr> plugins = kaldera::com::MakeObject<CServicePluginMgr>();
    plugins->RefreshPlugins();
    SetServicePluginManager(plugins.get());

    CCommonDataMgr manager;
    for (int i = 0; i < count; ++i) {
        const std::string name = "Gablet Of web" + std::to_string(i);
        ComPtr<CTallowinUser> entry = kaldera::com::MakeObject<CTallowinUser>();
        (void)entry->put_UserName(Bstr(name));
        (void)entry->SetSuccInfo(Bstr(name));
        (void)manager.AddUser(entry.get());
    }
    ComPtr<CServiceData> data = kaldera::com::MakeObject<CServiceData>(manager);
    const std::string path = std::string(root) + "/Tallowin.dat";
    const Bstr file(path);

    const Result save = Measure(rounds, [&] {
        if (data->Save(file) != S_OK) {
            std::fprintf(stderr, "save failed\n");
            std::exit(1);
        }
    });
    std::string bytes;
    {
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    const Result load = Measure(rounds, [&] {
        if (data->Load(file) != S_OK) {
            std::fprintf(stderr,
                         "load failed (beyond the entries that the threads of this machine allow?)\n");
            std::exit(1);
        }
    });
    (void)manager.RemoveAllUser();
    (void)malloc_trim(0);  // the freed entries' pages go back, so the peak below is the load's own
    const std::size_t heap0 = mallinfo2().uordblks;
    const Result cold = Measure(1, [&] { (void)data->Load(file); });
    const std::size_t heldKiB = (mallinfo2().uordblks - heap0) / 1024;
    LONG loaded = 0;
    VARIANT* list = nullptr;
    (void)manager.GetUserInfoList(&list, &loaded);
    CCommonDataMgr::FreeUserInfoList(list, loaded);

    const std::string floorPath = std::string(root) + "/floor.dat";
    const Result writeFloor = Measure(rounds, [&] {
        const std::string temp = floorPath + ".tmp";
        std::FILE* out = std::fopen(temp.c_str(), "w");
        std::fwrite(bytes.data(), 1, bytes.size(), out);
        std::fflush(out);
        (void)fsync(fileno(out));
        std::fclose(out);
        (void)std::rename(temp.c_str(), floorPath.c_str());
    });
    const Result readFloor = Measure(rounds, [&] {
        std::FILE* in = std::fopen(path.c_str(), "r");
        DataFileLines reader(in);
        std::string line;
        long lines = 0;
        while (reader.Next(line)) {
            ++lines;
        }
        std::fclose(in);
        if (lines == 0) {
            std::exit(1);
        }
    });

    std::printf("entries %d (loaded back %ld), file %.1f MiB, %d rounds; per 10,000 entries:\n", count,
                static_cast<long>(loaded), static_cast<double>(bytes.size()) / (1 << 20), rounds);
    std::printf("%-30s %9s %9s %10s\n", "", "wall ms", "CPU ms", "peak KiB");
    Print("Save", save, count);
    Print("  floor: fwrite+fsync+rename", writeFloor, count);
    Print("Load, replacing the entries", load, count, "(entries made and bound, the old ones released)");
    char held[96];
    std::snprintf(held, sizeof held, "(the entries then hold %.0f KiB: %.2f KiB each)",
                  static_cast<double>(heldKiB) * 10000.0 / count, static_cast<double>(heldKiB) / count);
    Print("Load, none held", cold, count, held);
    Print("  floor: read lines", readFloor, count);

    (void)manager.RemoveAllUser();
    SetServicePluginManager(nullptr);
    (void)CoRevokeClassObject(cookie);
    const std::string cleanup = std::string("rm -rf ") + root;
    return std::system(cleanup.c_str()) == 0 ? 0 : 1;
}
