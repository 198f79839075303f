// Starting programs: without waiting (the child is reaped in the background, so it never lingers as a
// zombie) or to completion with its exit status.
//
// Every child starts with the caller's environment and inherits descriptors 0, 1 and 2 only; every
// other descriptor of the caller is closed in the child whether or not it carries FD_CLOEXEC.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace kaldera::process {

struct SpawnOptions {
    // Folder the program starts in; empty: the caller's current folder.
    std::string working_directory;
    // Look a program name without '/' up along PATH (like execvp); otherwise it is taken relative to
    // the working folder.
    bool search_path = false;
    // Standard output and error go to /dev/null instead of the caller's.
    bool discard_output = false;
};

// The outcome of a start: the child's pid (> 0), or the errno that kept it from starting (a missing
// or non-executable program is reported here, not as a child that exits with 127).
struct SpawnResult {
    pid_t pid = -1;
    int error = 0;
    explicit operator bool() const { return pid > 0; }
};

// Starts `program` with the argument vector `argv` (argv[0] included; it need not equal `program`)
// and returns at once. The child is reaped by a background reaper when it ends; the caller must not
// wait for it.
[[nodiscard]] SpawnResult Spawn(const std::string& program, const std::vector<std::string>& argv,
                                const SpawnOptions& options = {});
// Same, running argv[0].
[[nodiscard]] SpawnResult Spawn(const std::vector<std::string>& argv, const SpawnOptions& options = {});

struct RunResult {
    int error = 0;        // errno when the program could not be started or waited for; else 0
    bool exited = false;  // ended through exit(): exit_code holds its status
    int exit_code = -1;
    int signal = 0;          // the signal that ended it, when it did not exit
    bool timed_out = false;  // still running at the time-out: it was killed (SIGKILL) and reaped

    // True when the program ran and exited with status 0.
    bool Succeeded() const { return error == 0 && exited && exit_code == 0; }
};

// Runs argv[0] to its end and returns how it ended. With a time-out, a child still running when it
// passes is killed and reaped, so nothing is left behind.
[[nodiscard]] RunResult RunAndWait(const std::vector<std::string>& argv, const SpawnOptions& options = {},
                                   std::optional<std::chrono::milliseconds> timeout = std::nullopt);

}  // namespace kaldera::process
