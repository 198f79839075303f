// The process list (from /proc) and ending a process (through a pidfd, so a pid reused between the
// list and the signal is never hit).
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kaldera::process {

struct ProcessEntry {
    pid_t pid = 0;
    pid_t ppid = 0;
    char state = '?';  // the kernel's state letter: R, S, D, T, ...
    // The program's name as the kernel keeps it (at most 15 bytes; a longer name is completed from the
    // executable's file name when that can be read).
    std::string name;
    unsigned long long start_time = 0;  // clock ticks after boot; tells a reused pid apart
};

// The fields of one /proc/<pid>/stat line that the list uses, or nullopt for a malformed line. The
// name may itself hold blanks and ')' characters: it runs from the first '(' to the last ')'.
struct StatFields {
    pid_t pid = 0;
    std::string name;
    char state = '?';
    pid_t ppid = 0;
    unsigned long flags = 0;
    unsigned long long start_time = 0;
};
std::optional<StatFields> ParseStatLine(std::string_view line);

// The content of a /proc file of a process that may end at any moment, or nullopt when it cannot be
// opened or read (a read fails with ESRCH once the process has gone): such a file counts as missing.
std::optional<std::string> ReadProcFile(const std::string& path);

// Every live process of the caller's pid namespace, in pid order; kernel threads and zombies (and
// processes already being torn down) are left out. No limit on the count.
std::vector<ProcessEntry> ListProcesses();

// The threads of every process whose real user is `uid` (what RLIMIT_NPROC counts against that user).
long ThreadsOfUser(uid_t uid);

// Where the calling process sits in a cgroup hierarchy that has the pids controller.
struct PidsCgroup {
    bool v2 = false;
    std::string mount_point;  // where the hierarchy is mounted
    std::string folder;       // the process's own group: mount_point or a folder below it
};
// One per such hierarchy (cgroup v2 and the v1 pids hierarchy), from /proc/self/mountinfo and
// /proc/self/cgroup. A v2 group whose parent does not hand the pids controller down holds no pids
// files (pids.max, pids.current).
std::vector<PidsCgroup> PidsCgroups();

// The live processes whose name equals `name`, compared without regard to ASCII case.
std::vector<ProcessEntry> FindProcessesByName(std::string_view name);

// Sends `signal` to the process `entry` and waits at most `wait` for it to end. Returns 0 when it has
// ended (or had already ended), else an errno: EINVAL for a pid that is never signalled (pid 1 or
// lower, the caller itself or its parent), EPERM when the caller may not signal it, ETIMEDOUT when it
// is still alive after `wait`.
[[nodiscard]] int EndProcess(const ProcessEntry& entry, int signal = SIGKILL,
                             std::chrono::milliseconds wait = std::chrono::seconds(5));

}  // namespace kaldera::process
