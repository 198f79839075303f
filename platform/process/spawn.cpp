#include "platform/process/spawn.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/process/pidfd.h"
#include "platform/process/unique_fd.h"

extern char** environ;

namespace kaldera::process {
namespace {

// Owns the attributes and file actions of one posix_spawn call.
class SpawnSetup {
public:
    SpawnSetup(const SpawnOptions& options) {
        ::posix_spawnattr_init(&attr_);
        ::posix_spawn_file_actions_init(&actions_);
        // A child starts with no blocked signals and every signal at its default action, whatever the
        // caller ignores (SIGPIPE, typically) or blocks.
        sigset_t none;
        sigset_t all;
        sigemptyset(&none);
        sigfillset(&all);
        ::posix_spawnattr_setsigmask(&attr_, &none);
        ::posix_spawnattr_setsigdefault(&attr_, &all);
        ::posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        ::posix_spawn_file_actions_addclosefrom_np(&actions_, 3);
        if (options.discard_output) {
            ::posix_spawn_file_actions_addopen(&actions_, 1, "/dev/null", O_WRONLY, 0);
            ::posix_spawn_file_actions_adddup2(&actions_, 1, 2);
        }
        if (!options.working_directory.empty()) {
            ::posix_spawn_file_actions_addchdir_np(&actions_, options.working_directory.c_str());
        }
    }
    ~SpawnSetup() {
        ::posix_spawn_file_actions_destroy(&actions_);
        ::posix_spawnattr_destroy(&attr_);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    SpawnResult Start(const std::string& program, const std::vector<std::string>& argv, bool search_path) {
        if (program.empty() || argv.empty()) {
            return {-1, EINVAL};
        }
        std::vector<char*> args;
        args.reserve(argv.size() + 1);
        for (const auto& arg : argv) {
            args.push_back(const_cast<char*>(arg.c_str()));
        }
        args.push_back(nullptr);
        pid_t pid = -1;
        const int rc = search_path
                           ? ::posix_spawnp(&pid, program.c_str(), &actions_, &attr_, args.data(), environ)
                           : ::posix_spawn(&pid, program.c_str(), &actions_, &attr_, args.data(), environ);
        if (rc != 0) {
            return {-1, rc};
        }
        return {pid, 0};
    }

private:
    posix_spawnattr_t attr_;
    posix_spawn_file_actions_t actions_;
};

// Reaps the children of Spawn: one thread waits on their pidfds and collects each as it ends. The
// thread starts with the first child and is stopped and joined when the program (or the shared
// object holding this code) is unloaded; children still running then are left to their new parent.
// When no thread can start (the process or the machine is out of threads), a child is kept all the
// same and every later Adopt collects the children that have ended meanwhile and tries the thread
// again: a child that was started is never reported as a failure, and never stays a zombie for good.
class Reaper {
public:
    static Reaper& Instance() {
        static Reaper reaper;
        return reaper;
    }

    ~Reaper() {
        std::thread thread;
        {
            std::lock_guard lock(mutex_);
            thread = std::move(thread_);
        }
        if (thread.joinable()) {
            const std::uint64_t one = 1;
            [[maybe_unused]] const ssize_t written = ::write(wake_.get(), &one, sizeof one);
            thread.join();
        }
    }

    // Takes over reaping `pid`. When no pidfd can be had, the child is waited for by a thread of its
    // own rather than left behind (or, without a thread, by the later calls).
    void Adopt(pid_t pid) {
        UniqueFd pidfd(PidfdOpen(pid, PIDFD_NONBLOCK));
        std::lock_guard lock(mutex_);
        if (!thread_.joinable()) {
            CollectEnded();
        }
        if (pidfd && Watch(pid, std::move(pidfd))) {
            (void)StartThread();
            return;
        }
        if (!StartWaiter(pid)) {
            unwatched_.push_back(pid);
        }
    }

private:
    struct Child {
        pid_t pid;
        UniqueFd pidfd;
    };

    Reaper() = default;

    // Puts the child's pidfd in the epoll set (made on first use). Called with mutex_ held.
    bool Watch(pid_t pid, UniqueFd pidfd) {
        if (!epoll_) {
            UniqueFd epoll(::epoll_create1(EPOLL_CLOEXEC));
            UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
            epoll_event event{};
            event.events = EPOLLIN;
            event.data.fd = wake.get();
            if (!epoll || !wake || ::epoll_ctl(epoll.get(), EPOLL_CTL_ADD, wake.get(), &event) != 0) {
                return false;
            }
            epoll_ = std::move(epoll);
            wake_ = std::move(wake);
        }
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = pidfd.get();
        if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, pidfd.get(), &event) != 0) {
            return false;
        }
        const int fd = pidfd.get();
        children_.emplace(fd, Child{pid, std::move(pidfd)});
        return true;
    }

    // Starts the reaping thread unless it runs. Called with mutex_ held.
    bool StartThread() {
        if (thread_.joinable()) {
            return true;
        }
        try {
            thread_ = std::thread([this] { Loop(); });
        } catch (const std::system_error&) {
            return false;  // the children stay watched; a later Adopt collects them and tries again
        }
        return true;
    }

    // A thread that waits for a child without a pidfd; false when none can start.
    static bool StartWaiter(pid_t pid) {
        try {
            std::thread([pid] {
                int status = 0;
                while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
                }
            }).detach();
        } catch (const std::system_error&) {
            return false;
        }
        return true;
    }

    // Collects, without waiting, the children that have ended while no thread watched them. Called
    // with mutex_ held.
    void CollectEnded() {
        if (epoll_) {
            epoll_event events[16];
            int count;
            while ((count = ::epoll_wait(epoll_.get(), events, 16, 0)) > 0) {
                for (int i = 0; i < count; ++i) {
                    Collect(events[i].data.fd);
                }
                if (count < 16) {
                    break;
                }
            }
        }
        std::erase_if(unwatched_, [](pid_t pid) {
            int status = 0;
            pid_t done;
            while ((done = ::waitpid(pid, &status, WNOHANG)) < 0 && errno == EINTR) {
            }
            return done != 0;  // ended and collected, or not ours to wait for any more
        });
    }

    // Reaps the child whose pidfd is `fd` and forgets it. Called with mutex_ held.
    void Collect(int fd) {
        auto found = children_.find(fd);
        if (found == children_.end()) {
            return;
        }
        int status = 0;
        // ECHILD: someone else reaped it, or SIGCHLD is ignored; either way it is gone.
        while (::waitpid(found->second.pid, &status, WNOHANG) < 0 && errno == EINTR) {
        }
        ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, fd, nullptr);
        children_.erase(found);
    }

    void Loop() {
        for (;;) {
            epoll_event events[16];
            const int count = ::epoll_wait(epoll_.get(), events, 16, -1);
            if (count < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return;
            }
            for (int i = 0; i < count; ++i) {
                const int fd = events[i].data.fd;
                if (fd == wake_.get()) {
                    return;
                }
                std::lock_guard lock(mutex_);
                Collect(fd);
            }
        }
    }

    std::mutex mutex_;
    UniqueFd epoll_;
    UniqueFd wake_;
    std::map<int, Child> children_;
    std::vector<pid_t> unwatched_;  // children without a pidfd whose waiting thread could not start
    std::thread thread_;
};

// Waits for the end of our child `pid`, at most `timeout`; kills it when it is still running then.
RunResult WaitFor(pid_t pid, std::optional<std::chrono::milliseconds> timeout) {
    RunResult result;
    if (timeout) {
        UniqueFd pidfd(PidfdOpen(pid, 0));
        if (pidfd) {
            const auto deadline = std::chrono::steady_clock::now() + *timeout;
            for (;;) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now());
                pollfd entry{pidfd.get(), POLLIN, 0};
                const int ready = ::poll(&entry, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
                if (ready > 0) {
                    break;
                }
                if (ready == 0) {
                    PidfdSendSignal(pidfd.get(), SIGKILL);
                    result.timed_out = true;
                    break;
                }
                if (errno != EINTR) {
                    break;
                }
            }
        }
    }
    int status = 0;
    pid_t done;
    while ((done = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    if (done < 0) {
        result.error = errno;
        return result;
    }
    if (WIFEXITED(status)) {
        result.exited = true;
        result.exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    return result;
}

}  // namespace

SpawnResult Spawn(const std::string& program, const std::vector<std::string>& argv,
                  const SpawnOptions& options) {
    SpawnSetup setup(options);
    SpawnResult result = setup.Start(program, argv, options.search_path);
    if (result) {
        Reaper::Instance().Adopt(result.pid);
    }
    return result;
}

SpawnResult Spawn(const std::vector<std::string>& argv, const SpawnOptions& options) {
    return Spawn(argv.empty() ? std::string() : argv.front(), argv, options);
}

RunResult RunAndWait(const std::vector<std::string>& argv, const SpawnOptions& options,
                     std::optional<std::chrono::milliseconds> timeout) {
    SpawnSetup setup(options);
    const SpawnResult started =
        setup.Start(argv.empty() ? std::string() : argv.front(), argv, options.search_path);
    if (!started) {
        RunResult result;
        result.error = started.error;
        return result;
    }
    return WaitFor(started.pid, timeout);
}

}  // namespace kaldera::process
