/*
 * Reads /proc to list user-space processes, count one user's threads and locate the caller's pids
 * cgroups, and ends a listed process through a pidfd. A per-process file that cannot be read means
 * the process has gone, so the scans skip it rather than fail. ListProcesses parses each stat
 * line, filters it with Listed and completes cut names with FullName. EndProcess reads the start
 * time again after opening the pidfd, so an entry is signalled only while its pid still names the
 * same process.
 */
#include "platform/process/processes.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <memory>

#include "platform/base/integer_text.h"
#include "platform/process/pidfd.h"
#include "platform/process/unique_fd.h"

namespace kaldera::process {
namespace {

constexpr unsigned long kKernelThreadFlag = 0x00200000;  // PF_KTHREAD
constexpr std::size_t kKernelNameLimit = 15;             // TASK_COMM_LEN - 1

}  // namespace

std::optional<std::string> ReadProcFile(const std::string& path) {
    const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file) {
        return std::nullopt;
    }
    std::string content;
    char buffer[4096];
    for (;;) {
        // Reads repeat until end of file. EINTR retries; any other error drops what was read so
        // far and reports the file as missing.
        const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
        if (got == 0) {
            return content;
        }
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::nullopt;
        }
        content.append(buffer, static_cast<std::size_t>(got));
    }
}

namespace {

bool EqualsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

std::optional<StatFields> ReadStat(pid_t pid) {
    const auto line = ReadProcFile("/proc/" + std::to_string(pid) + "/stat");
    if (!line) {
        return std::nullopt;
    }
    return ParseStatLine(*line);
}

bool Listed(const StatFields& stat) {
    // A kernel thread is recognised by its flag bit. Z is a zombie and X or x a dying process, and
    // all of these are left out.
    return (stat.flags & kKernelThreadFlag) == 0 && stat.state != 'Z' && stat.state != 'X' &&
           stat.state != 'x';
}

std::string_view BaseName(std::string_view path) {
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The kernel cuts names at 15 bytes; when the executable's file name (readable for one's own processes
// and for root) or else the program name the process was started with begins with the cut name, that
// is the full one.
std::string FullName(pid_t pid, std::string name) {
    // Only a name of 15 bytes can have been cut; shorter names are whole. For example,
    // kaldera-sleeper-with-a-long-name is kept as kaldera-sleeper, which is 15 bytes, so it is
    // looked up here.
    if (name.size() < kKernelNameLimit) {
        return name;
    }
    const std::string base = "/proc/" + std::to_string(pid);
    char target[4096];
    // readlink writes no terminating NUL, so the view is bounded by length. When readlink fails
    // (for instance without permission), the command line is tried instead.
    const ssize_t length = ::readlink((base + "/exe").c_str(), target, sizeof target - 1);
    if (length > 0) {
        std::string_view path(target, static_cast<std::size_t>(length));
        if (path.ends_with(" (deleted)")) {
            path.remove_suffix(10);
        }
        const auto file = BaseName(path);
        // If the link can be read but its file name does not extend the cut name, the cut name is
        // kept, and the command line is not consulted.
        return file.starts_with(name) ? std::string(file) : name;
    }
    if (const auto command_line = ReadProcFile(base + "/cmdline")) {
        // Arguments in cmdline are separated by NUL bytes, so the C string stops after the first
        // one, the program name.
        const auto file = BaseName(std::string_view(command_line->c_str()));
        if (file.starts_with(name)) {
            return std::string(file);
        }
    }
    return name;
}

}  // namespace

std::optional<StatFields> ParseStatLine(std::string_view line) {
    const auto open = line.find('(');
    // The last ')' ends the name, so a name that holds ')' or blanks is kept whole: 42 (a b) c)) R
    // gives the name a b) c).
    const auto close = line.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open || open == 0) {
        return std::nullopt;
    }
    StatFields fields;
    std::string_view pid_text = line.substr(0, open);
    while (!pid_text.empty() && pid_text.back() == ' ') {
        pid_text.remove_suffix(1);
    }
    const auto pid = ParseInteger<pid_t>(pid_text);
    if (!pid || *pid <= 0) {
        return std::nullopt;
    }
    fields.pid = *pid;
    fields.name.assign(line.substr(open + 1, close - open - 1));
    // Fields after the name, counted from 3 (state) as in proc(5).
    std::vector<std::string_view> rest;
    std::string_view tail = line.substr(close + 1);
    // At most 20 fields are split off, proc fields 3 to 22; any later ones are left unread.
    while (!tail.empty() && rest.size() < 20) {
        const auto start = tail.find_first_not_of(" \n");
        if (start == std::string_view::npos) {
            break;
        }
        tail.remove_prefix(start);
        const auto end = tail.find_first_of(" \n");
        rest.push_back(tail.substr(0, end));
        tail.remove_prefix(end == std::string_view::npos ? tail.size() : end);
    }
    // state(3) ppid(4) ... flags(9) ... starttime(22)
    if (rest.size() < 20 || rest[0].size() != 1) {
        return std::nullopt;
    }
    fields.state = rest[0][0];
    const auto ppid = ParseInteger<pid_t>(rest[1]);
    const auto flags = ParseInteger<unsigned long>(rest[6]);
    const auto start_time = ParseInteger<unsigned long long>(rest[19]);
    if (!ppid || !flags || !start_time) {
        return std::nullopt;
    }
    fields.ppid = *ppid;
    fields.flags = *flags;
    fields.start_time = *start_time;
    return fields;
}

std::vector<ProcessEntry> ListProcesses() {
    std::vector<ProcessEntry> list;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir("/proc"), ::closedir);
    if (!dir) {
        return list;
    }
    while (const dirent* item = ::readdir(dir.get())) {
        // Entries that are not a positive number, such as self, are not processes and parse to 0.
        const pid_t pid = ParseInteger<pid_t>(item->d_name).value_or(0);
        if (pid <= 0) {
            continue;
        }
        const auto stat = ReadStat(pid);  // gone since the directory was read: skipped
        if (!stat || !Listed(*stat)) {
            continue;
        }
        list.push_back({stat->pid, stat->ppid, stat->state, FullName(pid, stat->name), stat->start_time});
    }
    std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.pid < b.pid; });
    return list;
}

long ThreadsOfUser(uid_t uid) {
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir("/proc"), ::closedir);
    long threads = 0;
    while (const dirent* item = dir ? ::readdir(dir.get()) : nullptr) {
        const pid_t pid = ParseInteger<pid_t>(item->d_name).value_or(0);
        if (pid <= 0) {
            continue;
        }
        const auto status = ReadProcFile("/proc/" + std::to_string(pid) + "/status");
        if (!status) {
            continue;  // gone since the directory was read
        }
        // "Uid:\t<real>\t<effective>..." and "Threads:\t<count>", one line each.
        const auto field = [&](std::string_view name) {
            // The search includes the preceding newline, so a key matches only at the start of a
            // line.
            const std::size_t at = status->find("\n" + std::string(name));
            long value = -1;
            if (at != std::string::npos) {
                std::size_t begin = at + 1 + name.size();
                while (begin < status->size() && ((*status)[begin] == '\t' || (*status)[begin] == ' ')) {
                    ++begin;
                }
                (void)std::from_chars(status->data() + begin, status->data() + status->size(), value);
            }
            return value;
        };
        if (field("Uid:") == static_cast<long>(uid)) {
            threads += std::max(0L, field("Threads:"));
        }
    }
    return threads;
}

std::vector<PidsCgroup> PidsCgroups() {
    struct Mount {
        bool v2;
        std::string root;  // the folder of the hierarchy mounted there
        std::string point;
    };
    std::vector<Mount> mounts;
    const auto split = [](std::string_view text, char by) {
        std::vector<std::string_view> parts;
        for (std::size_t at = 0;;) {
            const std::size_t end = text.find(by, at);
            parts.push_back(text.substr(at, end == std::string_view::npos ? end : end - at));
            if (end == std::string_view::npos) {
                return parts;
            }
            at = end + 1;
        }
    };
    const auto has = [&](std::string_view list, std::string_view item) {
        const std::vector<std::string_view> items = split(list, ',');
        return std::find(items.begin(), items.end(), item) != items.end();
    };
    // id parent major:minor root mount-point options [optional fields] - type source super-options
    const std::string mountinfo = ReadProcFile("/proc/self/mountinfo").value_or("");
    for (std::string_view line : split(mountinfo, '\n')) {
        const std::vector<std::string_view> fields = split(line, ' ');
        // The number of optional fields varies, so the type is found after the lone - separator.
        // At least three fields must follow it; a line without the separator has dash == end and
        // is skipped.
        const auto dash = std::find(fields.begin(), fields.end(), "-");
        if (fields.size() < 5 || fields.end() - dash < 4) {
            continue;
        }
        const std::string_view type = dash[1];
        // For cgroup v1 the super-options list the controllers, so only a hierarchy that has pids
        // is kept.
        if (type == "cgroup2" || (type == "cgroup" && has(dash[3], "pids"))) {
            mounts.push_back({type == "cgroup2", std::string(fields[3]), std::string(fields[4])});
        }
    }
    std::vector<PidsCgroup> found;
    // hierarchy-id:controllers:path, "0::/path" for cgroup v2
    const std::string groups = ReadProcFile("/proc/self/cgroup").value_or("");
    for (std::string_view line : split(groups, '\n')) {
        const std::vector<std::string_view> fields = split(line, ':');
        if (fields.size() != 3) {
            continue;
        }
        const bool v2 = fields[0] == "0" && fields[1].empty();
        if (!v2 && !has(fields[1], "pids")) {
            continue;
        }
        for (const Mount& mount : mounts) {
            if (mount.v2 == v2 && fields[2].starts_with(mount.root)) {
                // With root / the whole path lies below the mount point; otherwise the root part
                // is cut off. With mount point /m and root /, the path /a/b/ becomes folder /m/a/b
                // once trailing slashes are trimmed, and 0::/ gives /m itself.
                std::string_view below = fields[2].substr(mount.root == "/" ? 0 : mount.root.size());
                while (below.ends_with('/')) {
                    below.remove_suffix(1);
                }
                found.push_back({v2, mount.point, mount.point + std::string(below)});
                break;
            }
        }
    }
    return found;
}

std::vector<ProcessEntry> FindProcessesByName(std::string_view name) {
    std::vector<ProcessEntry> found;
    for (auto& entry : ListProcesses()) {
        if (EqualsNoCase(entry.name, name)) {
            found.push_back(std::move(entry));
        }
    }
    return found;
}

int EndProcess(const ProcessEntry& entry, int signal, std::chrono::milliseconds wait) {
    if (entry.pid <= 1 || entry.pid == ::getpid() || entry.pid == ::getppid()) {
        return EINVAL;
    }
    UniqueFd pidfd(PidfdOpen(entry.pid, 0));
    if (!pidfd) {
        // ESRCH means the pid names no process any more, which counts as already ended.
        return errno == ESRCH ? 0 : errno;
    }
    // The pidfd now pins this pid; make sure it still names the listed process and not a newer one.
    const auto now = ReadStat(entry.pid);
    // A different start time means the pid was given to a newer process. That process, or one that
    // is now a zombie or being torn down, is left alone and reported as ended.
    if (!now || now->start_time != entry.start_time || !Listed(*now)) {
        return 0;
    }
    if (PidfdSendSignal(pidfd.get(), signal) != 0) {
        return errno == ESRCH ? 0 : errno;
    }
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd item{pidfd.get(), POLLIN, 0};
        // The time left is recomputed on each pass, so retrying after EINTR does not lengthen the
        // wait. The pidfd turns readable when the process ends, and once the deadline has passed
        // the poll runs once with a timeout of 0.
        const int ready = ::poll(&item, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
        if (ready > 0) {
            return 0;
        }
        if (ready == 0) {
            return ETIMEDOUT;
        }
        if (errno != EINTR) {
            return errno;
        }
    }
}

}  // namespace kaldera::process
