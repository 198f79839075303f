#include "service/thread_room.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <climits>
#include <mutex>
#include <string_view>
#include <vector>

#include "platform/process/processes.h"

namespace tallowin {

namespace {

using kaldera::process::ReadProcFile;

// The number at the start of the file at `path` (or just after the first `after` in it, when given);
// nullopt when there is none ("max" in a cgroup's pids.max, say).
std::optional<long> ReadNumber(const std::string& path, std::string_view after = {}) {
    const std::optional<std::string> text = ReadProcFile(path);
    if (!text) {
        return std::nullopt;
    }
    std::string_view rest(*text);
    if (!after.empty()) {
        const std::size_t at = rest.find(after);
        if (at == std::string_view::npos) {
            return std::nullopt;
        }
        rest.remove_prefix(at + after.size());
    }
    long value = 0;
    if (std::from_chars(rest.data(), rest.data() + rest.size(), value).ec != std::errc()) {
        return std::nullopt;
    }
    return value;
}

// The pids limits of the process's groups: its own and every one above it, in every hierarchy that
// has the pids controller.
void AddCgroupLimits(std::vector<ThreadLimit>& limits) {
    for (const kaldera::process::PidsCgroup& group : kaldera::process::PidsCgroups()) {
        for (std::string folder = group.folder; folder.size() >= group.mount_point.size();) {
            const std::optional<long> max = ReadNumber(folder + "/pids.max");  // "max": no limit
            const std::optional<long> current = ReadNumber(folder + "/pids.current");
            if (max && current) {
                limits.push_back({"pids cgroup " + folder, *max, *max - *current});
            }
            if (folder.size() == group.mount_point.size()) {
                break;
            }
            folder.erase(folder.rfind('/'));
        }
    }
}

}  // namespace

std::optional<EntryRoom> MeasureEntryRoom(long engineThreads) {
    std::vector<ThreadLimit> limits;
    // The threads of the machine now: the scheduling entities of /proc/loadavg ("0.10 0.05 0.01 1/180 42").
    if (const std::optional<long> running = ReadNumber("/proc/loadavg", "/")) {
        if (const std::optional<long> pids = ReadNumber("/proc/sys/kernel/pid_max")) {
            limits.push_back({"kernel.pid_max", *pids, *pids - *running});
        }
        if (const std::optional<long> threads = ReadNumber("/proc/sys/kernel/threads-max")) {
            limits.push_back({"kernel.threads-max", *threads, *threads - *running});
        }
    }
    if (const std::optional<long> maps = ReadNumber("/proc/sys/vm/max_map_count")) {
        const std::string own = ReadProcFile("/proc/self/maps").value_or("");
        const long used = static_cast<long>(std::count(own.begin(), own.end(), '\n'));
        limits.push_back({"vm.max_map_count", *maps / 2, (*maps - used) / 2});
    }
    rlimit processes{};
    if (::getuid() != 0 && ::getrlimit(RLIMIT_NPROC, &processes) == 0 &&
        processes.rlim_cur != RLIM_INFINITY) {
        const long limit = static_cast<long>(std::min<rlim_t>(processes.rlim_cur, LONG_MAX));
        limits.push_back({"RLIMIT_NPROC", limit, limit - kaldera::process::ThreadsOfUser(::getuid())});
    }
    AddCgroupLimits(limits);
    std::optional<EntryRoom> least;
    for (ThreadLimit& limit : limits) {
        const long entries = std::max(0L, (limit.free - limit.limit / 8 + engineThreads) / kThreadsPerEntry);
        if (!least || entries < least->entries) {
            least = EntryRoom{entries, std::move(limit)};
        }
    }
    return least;
}

std::optional<ThreadLimit> NoRoomForAnotherEntry(long runningEntries, long engineThreads) {
    constexpr auto kMeasureEvery = std::chrono::seconds(1);
    static std::mutex mutex;
    static std::optional<std::chrono::steady_clock::time_point> measured;
    static std::optional<EntryRoom> room;  // nullopt: no limit could be read
    std::lock_guard lock(mutex);
    const auto now = std::chrono::steady_clock::now();
    if (!measured || now - *measured >= kMeasureEvery || (room && room->entries <= 0)) {
        room = MeasureEntryRoom(engineThreads);
        if (room) {
            room->entries -= runningEntries;  // the room was for all entries: theirs is taken
        }
        measured = now;
    }
    if (!room) {
        return std::nullopt;
    }
    if (room->entries <= 0) {
        return room->limit;
    }
    --room->entries;
    return std::nullopt;
}

}  // namespace tallowin
