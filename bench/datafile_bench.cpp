// Save and Load of the data file with N entries (default 10,000) through the real data object: each
// entry has the default items, Load binds every entry to a plug-in through the real plug-in manager
// (the instant test plug-in, chosen by the selector "all"), as at service start.
//
// Reported: the median time of R rounds (default 5) of Save and of Load; the peak resident memory
// that each adds to what the process held before it (the peak is reset through /proc/self/clear_refs
// before each phase; Load replaces the entries held and reuses their freed memory); and the heap that
// the loaded entries hold (mallinfo2, one Load into an empty data manager). Floors, measured in the
// same run: writing the same bytes with one fwrite plus fsync and rename, and reading them back line
// by line without making entries.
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
    double medianMs;
    long peakKiB;  // peak resident memory above the resident memory before the phase
};

Result Measure(int rounds, const std::function<void()>& body) {
    std::vector<double> times;
    long peak = 0;
    for (int i = 0; i < rounds; ++i) {
        const long before = StatusField("VmRSS");
        ResetPeak();
        const auto t0 = std::chrono::steady_clock::now();
        body();
        times.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        peak = std::max(peak, StatusField("VmHWM") - before);
    }
    std::sort(times.begin(), times.end());
    return {times[times.size() / 2], peak};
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
            std::fprintf(stderr, "load failed\n");
            std::exit(1);
        }
    });
    (void)manager.RemoveAllUser();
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

    std::printf("entries              %d (loaded back %ld), file %.1f MiB, %d rounds\n", count,
                static_cast<long>(loaded), static_cast<double>(bytes.size()) / (1 << 20), rounds);
    std::printf("Save                 %8.1f ms median, peak +%ld KiB\n", save.medianMs, save.peakKiB);
    std::printf("  floor: fwrite+fsync%8.1f ms median, peak +%ld KiB\n", writeFloor.medianMs,
                writeFloor.peakKiB);
    std::printf("Load                 %8.1f ms median, peak +%ld KiB (entries made and bound)\n",
                load.medianMs, load.peakKiB);
    std::printf("Load, none held      %8.1f ms, heap held afterwards +%zu KiB (%.2f KiB per entry)\n",
                cold.medianMs, heldKiB, static_cast<double>(heldKiB) / count);
    std::printf("  floor: read lines  %8.1f ms median, peak +%ld KiB\n", readFloor.medianMs,
                readFloor.peakKiB);

    (void)manager.RemoveAllUser();
    SetServicePluginManager(nullptr);
    (void)CoRevokeClassObject(cookie);
    const std::string cleanup = std::string("rm -rf ") + root;
    return std::system(cleanup.c_str()) == 0 ? 0 : 1;
}
