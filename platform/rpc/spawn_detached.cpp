#include "platform/rpc/spawn_detached.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string_view>
#include <thread>

#include "platform/rpc/thread_pool.h"

extern char** environ;

namespace kaldera::rpc {

namespace {

// The environment of a detached server: this process's, without what a service manager told this
// process about itself. A client in a session that systemd started has INVOCATION_ID (and may have
// NOTIFY_SOCKET); a server started on demand is no unit of systemd's and must not think it is one.
std::vector<char*> ServerEnvironment() {
    std::vector<char*> environment;
    for (char** entry = environ; *entry; ++entry) {
        const std::string_view variable(*entry);
        if (!variable.starts_with("INVOCATION_ID=") && !variable.starts_with("NOTIFY_SOCKET=")) {
            environment.push_back(*entry);
        }
    }
    environment.push_back(nullptr);
    return environment;
}

}  // namespace

struct ChildWatch::State {
    std::atomic<bool> exited{false};
};

ChildWatch::ChildWatch(pid_t pid) : pid_(pid), state_(std::make_shared<State>()) {
    // Without a thread to reap it, the child is never seen to end: the caller's wait for the server's
    // socket is bounded all the same.
    (void)StartDetachedThread([pid, state = state_] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        state->exited.store(true);
    });
}

bool ChildWatch::exited() const {
    return state_->exited.load();
}

std::unique_ptr<ChildWatch> SpawnChild(const std::vector<std::string>& argv, int stdio_fd, bool new_session,
                                       int error_fd) {
    if (argv.empty()) {
        return nullptr;
    }
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    if (stdio_fd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, stdio_fd, 0);
        posix_spawn_file_actions_adddup2(&actions, stdio_fd, 1);
    } else {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    }
    if (new_session) {
        // A detached server keeps nothing of its starter's: an inherited error stream would hold an
        // ssh session (the bridge's) open for the server's whole life.
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    } else if (error_fd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, error_fd, 2);
    }
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    if (new_session) {
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    }
    std::vector<char*> args;
    for (const auto& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    std::vector<char*> server_environment;
    if (new_session) {
        server_environment = ServerEnvironment();
    }
    char** environment = new_session ? server_environment.data() : environ;
    pid_t pid = -1;
    const int rc =
        argv[0].find('/') == std::string::npos
            ? ::posix_spawnp(&pid, argv[0].c_str(), &actions, &attributes, args.data(), environment)
            : ::posix_spawn(&pid, argv[0].c_str(), &actions, &attributes, args.data(), environment);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (rc != 0) {
        return nullptr;
    }
    return std::make_unique<ChildWatch>(pid);
}

std::vector<std::string> SplitCommand(const std::string& command) {
    std::vector<std::string> words;
    std::size_t pos = 0;
    auto skip_blanks = [&] {
        while (pos < command.size() && (command[pos] == ' ' || command[pos] == '\t')) {
            ++pos;
        }
    };
    skip_blanks();
    if (pos < command.size() && command[pos] == '"') {
        const std::size_t end = command.find('"', pos + 1);
        words.push_back(
            command.substr(pos + 1, end == std::string::npos ? std::string::npos : end - pos - 1));
        pos = end == std::string::npos ? command.size() : end + 1;
    }
    for (;;) {
        skip_blanks();
        if (pos >= command.size()) {
            break;
        }
        std::size_t end = pos;
        while (end < command.size() && command[end] != ' ' && command[end] != '\t') {
            ++end;
        }
        words.push_back(command.substr(pos, end - pos));
        pos = end;
    }
    return words;
}

}  // namespace kaldera::rpc
