// Starting the helper processes of activation: a local server (detached in a session of its own, so
// it outlives its first client) or the ssh client of a remote activation (its standard input and
// output joined to a socket of ours).
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

namespace kaldera::rpc {

// The exit of a started process, watched by a reaper thread.
class ChildWatch {
public:
    pid_t pid() const { return pid_; }
    bool exited() const;
    explicit ChildWatch(pid_t pid);

private:
    struct State;
    pid_t pid_;
    std::shared_ptr<State> state_;
};

// Starts argv[0] (a path, or a name looked up on PATH) with standard input and output on `stdio_fd`
// (or /dev/null when -1). With `new_session` it is a detached server: a session of its own, standard
// error on /dev/null, and this process's environment without INVOCATION_ID and NOTIFY_SOCKET (what a
// service manager says to the process it started is not meant for a server started on demand); else
// standard error goes to `error_fd` (inherited when -1) and the whole environment is inherited. Every
// other descriptor is closed in the child. Null when it could not be started.
std::unique_ptr<ChildWatch> SpawnChild(const std::vector<std::string>& argv, int stdio_fd, bool new_session,
                                       int error_fd = -1);

// Splits a LocalServer32 command: a quoted first word may hold blanks; the rest splits at blanks.
std::vector<std::string> SplitCommand(const std::string& command);

}  // namespace kaldera::rpc
