/*
 * Gives the test process a ceiling on the threads it may start. Make tries each group that
 * process::PidsCgroups() reports and makes a group named after the pid, then moves the process
 * into it. Failing that, for a user other than root, it keeps the soft RLIMIT_NPROC. Allow sets
 * the ceiling relative to what counts now, and Lift removes it. The destructor lifts, moves the
 * process back home and removes the group. An empty group_ selects the rlimit path in every
 * method.
 */
#include "tests/support/thread_ceiling.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>

#include "platform/process/processes.h"

namespace kaldera::test {

namespace {

// False when the file cannot be opened or the write fails; flushing first makes a refused cgroup
// write show here.
bool WriteText(const std::string& path, const std::string& text) {
    std::ofstream out(path);
    out << text;
    out.flush();
    return static_cast<bool>(out);
}

bool Exists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

// "/a/b" gives "/a"; a folder without '/' comes back whole.
std::string Parent(const std::string& folder) {
    return folder.substr(0, folder.rfind('/'));
}

}  // namespace

std::unique_ptr<ThreadCeiling> ThreadCeiling::Make(std::string* why) {
    std::unique_ptr<ThreadCeiling> ceiling(new ThreadCeiling);
    const std::string name = "/kaldera-test-" + std::to_string(::getpid());
    const std::string pid = std::to_string(::getpid());
    std::string tried;
    for (const process::PidsCgroup& group : process::PidsCgroups()) {
        // v1 takes a group below the process's own; v2 allows no process in a group whose children
        // have controllers, so there the new group is a sibling of the process's own (whose parent
        // hands pids down when the own group has pids files), or a child of the root group.
        std::string parent = group.folder;
        // A v2 group below the root: its own pids.max shows that its parent offers the pids
        // controller to children, so the new group goes beside it.
        if (group.v2 && group.folder != group.mount_point) {
            if (!Exists(group.folder + "/pids.max")) {
                tried += " " + group.folder + ": no pids controller handed down;";
                continue;
            }
            parent = Parent(group.folder);
        } else if (group.v2) {
            (void)WriteText(group.mount_point + "/cgroup.subtree_control", "+pids");
        }
        const std::string folder = parent + name;
        // EEXIST is accepted, so a folder with this pid's name left from before is reused.
        if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
            tried += " " + folder + ": " + std::strerror(errno) + ";";
            continue;
        }
        // The folder is removed again so no empty group stays behind.
        if (!Exists(folder + "/pids.max") || !WriteText(folder + "/cgroup.procs", pid)) {
            tried += " " + folder + ": the process cannot join it;";
            (void)::rmdir(folder.c_str());
            continue;
        }
        ceiling->what_ = "pids cgroup " + folder;
        ceiling->group_ = folder;
        ceiling->home_ = group.folder;
        return ceiling;
    }
    rlimit limit{};
    // Root is skipped because RLIMIT_NPROC is not enforced for root.
    if (::getuid() != 0 && ::getrlimit(RLIMIT_NPROC, &limit) == 0) {
        ceiling->what_ = "RLIMIT_NPROC";
        // -1 records "unlimited" so Lift can restore RLIM_INFINITY.
        ceiling->softLimit_ = limit.rlim_cur == RLIM_INFINITY ? -1 : static_cast<long>(limit.rlim_cur);
        return ceiling;
    }
    if (why) {
        *why = "no writable pids cgroup (" + tried + " ) and no RLIMIT_NPROC for root";
    }
    return nullptr;
}

ThreadCeiling::~ThreadCeiling() {
    // The process must leave the group first; rmdir fails on a cgroup that still holds a process.
    Lift();
    if (!group_.empty()) {
        (void)WriteText(home_ + "/cgroup.procs", std::to_string(::getpid()));
        (void)::rmdir(group_.c_str());
    }
}

bool ThreadCeiling::Allow(long more) {
    if (!group_.empty()) {
        std::ifstream current(group_ + "/pids.current");
        long now = 0;
        // Example: pids.current 7 and more 2 write pids.max 9; with more 0 no new task can start.
        return current >> now && WriteText(group_ + "/pids.max", std::to_string(now + more));
    }
    rlimit limit{};
    if (::getrlimit(RLIMIT_NPROC, &limit) != 0) {
        return false;
    }
    // The limit counts every thread of the user, not only this process's, and it is capped at the
    // hard limit.
    const long wanted = process::ThreadsOfUser(::getuid()) + more;
    limit.rlim_cur = std::min<rlim_t>(static_cast<rlim_t>(wanted), limit.rlim_max);
    return ::setrlimit(RLIMIT_NPROC, &limit) == 0;
}

void ThreadCeiling::Lift() {
    if (!group_.empty()) {
        (void)WriteText(group_ + "/pids.max", "max");
        return;
    }
    rlimit limit{};
    if (::getrlimit(RLIMIT_NPROC, &limit) == 0) {
        // The saved soft limit comes back; the hard limit stays as read.
        limit.rlim_cur = softLimit_ < 0 ? RLIM_INFINITY : static_cast<rlim_t>(softLimit_);
        (void)::setrlimit(RLIMIT_NPROC, &limit);
    }
}

}  // namespace kaldera::test
