// How many more threads this process can start, and how many entries the engine may therefore hold.
//
// Every limit that ends a thread start (pthread_create's EAGAIN) is read, each as the threads it allows
// in all and the threads that may still start:
// - kernel.pid_max and kernel.threads-max: every thread of the machine takes a process id and counts
//   as a thread (the threads running now are the total of /proc/loadavg);
// - vm.max_map_count: each thread's stack takes two maps of this process (the stack and its guard);
// - RLIMIT_NPROC: the threads of the process's real user (not enforced for root);
// - the pids cgroup of the process, cgroup v2 or v1: pids.max less pids.current, of its own group and
//   of every group above it up to the hierarchy's root.
// A limit that cannot be read is left out.
#pragma once

#include <optional>
#include <string>

namespace tallowin {

struct ThreadLimit {
    std::string name;  // "kernel.pid_max", "kernel.threads-max", "vm.max_map_count", "RLIMIT_NPROC",
                       // "pids cgroup <folder>"
    long limit = 0;    // threads it allows in all
    long free = 0;     // threads that may still start
};

// Threads one entry may need: its monitor thread and, while it checks, a probe thread (every entry may
// be checking at once).
inline constexpr long kThreadsPerEntry = 2;

struct EntryRoom {
    long entries = 0;   // the entries the engine may hold
    ThreadLimit limit;  // the limit that allows the fewest
};

// The entries the engine may hold: under each limit, what its free threads allow, less a margin of an
// eighth of the limit (for the rest of the machine and the service's own other threads), plus what
// `engineThreads` (the engine's threads now, which a replacement of all entries gives back) allows;
// the least of these. Nullopt when no limit could be read.
[[nodiscard]] std::optional<EntryRoom> MeasureEntryRoom(long engineThreads);

// Whether one more entry may start its threads beside the `runningEntries` that run (with
// `engineThreads` threads now), keeping the same margin: nullopt when it may, else the limit that
// leaves no room. Every entry's start asks (a load's, a login's, the delayed start's), so entries added
// one at a time never take the machine's last threads either. The room is measured at most once a
// second (a measurement reads the process's maps, which grow with its threads) and the starts since
// are counted against it.
[[nodiscard]] std::optional<ThreadLimit> NoRoomForAnotherEntry(long runningEntries, long engineThreads);

}  // namespace tallowin
