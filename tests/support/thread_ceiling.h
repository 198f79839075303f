// A ceiling on the threads the test process may start, for tests of what the code does when a thread
// cannot start (pthread_create's EAGAIN), without exhausting the machine: the process moved into a
// pids cgroup of its own (cgroup v2 where its group's parent offers the pids controller, else the v1
// pids hierarchy; needs root), or, where no cgroup is writable and the process runs as a user other
// than root, its own soft RLIMIT_NPROC (which counts every thread of that user, so other processes of
// the user that start threads meanwhile take from the same room). Undone on destruction: the process
// goes back to its group and the group is removed, or the limit is restored.
#pragma once

#include <memory>
#include <string>

#include "tests/support/test_support.h"

namespace kaldera::test {

class ThreadCeiling {
public:
    // Nullptr, with the reason in `why`, when neither a pids cgroup nor RLIMIT_NPROC can be used.
    static std::unique_ptr<ThreadCeiling> Make(std::string* why);
    ~ThreadCeiling();
    ThreadCeiling(const ThreadCeiling&) = delete;
    ThreadCeiling& operator=(const ThreadCeiling&) = delete;

    // Lets `more` threads start beyond the threads that count now (0: none can start). False when the
    // ceiling cannot be set.
    [[nodiscard]] bool Allow(long more);
    // No ceiling beyond the one the process had.
    void Lift();
    // "pids cgroup <folder>" or "RLIMIT_NPROC".
    const std::string& what() const { return what_; }

private:
    ThreadCeiling() = default;

    std::string what_;
    std::string group_;   // the cgroup folder made for the process, or "" for RLIMIT_NPROC
    std::string home_;    // the folder of the group the process came from
    long softLimit_ = 0;  // RLIMIT_NPROC's soft limit before
};

}  // namespace kaldera::test

// Makes a ThreadCeiling into `ceiling` (a std::unique_ptr<ThreadCeiling>); skips the test when none can
// be made, or fails it when PeersRequired().
#define KALDERA_REQUIRE_THREAD_CEILING(ceiling)                        \
    do {                                                               \
        std::string kalderaWhy;                                        \
        (ceiling) = ::kaldera::test::ThreadCeiling::Make(&kalderaWhy); \
        KALDERA_REQUIRE((ceiling) != nullptr, kalderaWhy);             \
    } while (0)
