/*
 * Runs a service main under a dispatcher that stands in for the service control manager.
 * StartServiceCtrlDispatcher starts the service main on its own thread. The calling thread then
 * waits on two descriptors: a signalfd for SIGTERM, and an eventfd that the service thread writes
 * once the main returns. Each SIGTERM it reads goes through DeliverStop to the handler that
 * RegisterServiceCtrlHandler stored in the shared Dispatcher; if no handler is stored yet, the
 * stop is counted instead. SetServiceStatus turns states into sd_notify lines, and
 * NotifyServiceManager sends them to NOTIFY_SOCKET. StopSignalWatch does the same SIGTERM wait
 * without a service manager.
 */
#include "platform/svc/service_host.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/process/unique_fd.h"

namespace kaldera::svc {
namespace {

// State shared by the dispatcher loop, the service thread and registration; every field is read
// and written under mutex, and running admits one dispatcher at a time.
struct Dispatcher {
    std::mutex mutex;
    bool running = false;
    std::string name;
    ControlHandler handler;
    int pending_stops = 0;  // stops that arrived before the handler was registered
};

Dispatcher& TheDispatcher() {
    static Dispatcher* dispatcher = new Dispatcher;  // the control thread may outlive statics
    return *dispatcher;
}

// The one set used for blocking, for the signalfds and for unblocking, so all three always agree.
sigset_t ControlSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    return set;
}

// Hands a stop to the handler, or keeps it for the handler to come.
void DeliverStop() {
    Dispatcher& d = TheDispatcher();
    ControlHandler handler;
    {
        std::lock_guard lock(d.mutex);
        if (!d.handler) {
            // Each SIGTERM read before registration adds one, and RegisterServiceCtrlHandler
            // replays that many stops.
            ++d.pending_stops;
            return;
        }
        handler = d.handler;
    }
    // Called after the lock is released, so a handler that registers again does not deadlock on
    // the non-recursive mutex.
    handler(SERVICE_CONTROL_STOP);
}

}  // namespace

void BlockControlSignals() {
    const sigset_t set = ControlSignals();
    (void)::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

// An empty value counts as unset, as in NotifyServiceManager.
bool RunByServiceManager() {
    const char* notify = std::getenv("NOTIFY_SOCKET");
    return notify != nullptr && *notify != '\0';
}

DWORD StartServiceCtrlDispatcher(const std::string& service_name, ServiceMain service_main) {
    if (!RunByServiceManager()) {
        return ERROR_FAILED_SERVICE_CONTROLLER_CONNECT;
    }
    Dispatcher& d = TheDispatcher();
    {
        std::lock_guard lock(d.mutex);
        if (d.running) {
            return ERROR_SERVICE_ALREADY_RUNNING;
        }
        d.running = true;
        d.name = service_name;
        // Clears whatever a previous run left, so stale stops are never replayed.
        d.handler = nullptr;
        d.pending_stops = 0;
    }
    // Blocks here as well, so that this thread and the service thread created below both keep
    // SIGTERM for the signalfd.
    BlockControlSignals();
    const sigset_t set = ControlSignals();
    process::UniqueFd signals(::signalfd(-1, &set, SFD_CLOEXEC));
    process::UniqueFd ended(::eventfd(0, EFD_CLOEXEC));
    if (!signals || !ended) {
        std::lock_guard lock(d.mutex);
        // Reset so that a later call can try again, as the thread-ceiling test does.
        d.running = false;
        return ERROR_SERVICE_NO_THREAD;
    }
    std::thread main_thread;
    try {
        // Captures ended and service_main by reference; both outlive the join below.
        main_thread = std::thread([&] {
            service_main();
            const std::uint64_t one = 1;
            (void)!::write(ended.get(), &one, sizeof one);
        });
    } catch (const std::system_error&) {
        std::lock_guard lock(d.mutex);
        d.running = false;
        return ERROR_SERVICE_NO_THREAD;
    }
    for (;;) {
        // Rebuilt on each pass because poll overwrites revents.
        pollfd fds[2] = {{signals.get(), POLLIN, 0}, {ended.get(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;  // cannot happen with valid descriptors; the service main still ends the loop below
        }
        // Checked before the signal, so a SIGTERM that comes with the end of service_main is not
        // handed to a finished service.
        if (fds[1].revents != 0) {
            break;
        }
        if (fds[0].revents != 0) {
            signalfd_siginfo info{};
            // A short read delivers no stop.
            if (::read(signals.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
                DeliverStop();
            }
        }
    }
    main_thread.join();
    std::lock_guard lock(d.mutex);
    d.running = false;
    // Releases whatever the handler captured, which may refer to the finished service main's
    // locals.
    d.handler = nullptr;
    return ERROR_SUCCESS;
}

bool RegisterServiceCtrlHandler(const std::string& service_name, ControlHandler handler) {
    Dispatcher& d = TheDispatcher();
    int pending = 0;
    {
        std::lock_guard lock(d.mutex);
        // Fails outside a running dispatcher, for another name or for an empty handler; for
        // example, the test's "Other" gets false.
        if (!d.running || service_name != d.name || !handler) {
            return false;
        }
        d.handler = handler;
        // Taking and zeroing the count under the lock makes each earlier stop replay once, while
        // later stops reach the new handler through DeliverStop.
        pending = std::exchange(d.pending_stops, 0);
    }
    for (int i = 0; i < pending; ++i) {
        handler(SERVICE_CONTROL_STOP);
    }
    return true;
}

StopSignalWatch::StopSignalWatch(std::function<void()> on_stop) {
    BlockControlSignals();
    const sigset_t set = ControlSignals();
    signals_ = ::signalfd(-1, &set, SFD_CLOEXEC);
    cancel_ = ::eventfd(0, EFD_CLOEXEC);
    // Without the descriptors or a thread (the process out of threads) there is no watch: SIGTERM is
    // let through again, so that it ends the process as it ends any, rather than being held for good
    // (a stop would wait for the service manager's kill). A SIGTERM that came meanwhile ends it now.
    if (signals_ < 0 || cancel_ < 0) {
        (void)::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
        return;
    }
    try {
        // Runs on_stop on the watch thread; the thread runs until the destructor writes cancel_.
        thread_ = std::thread([this, on_stop = std::move(on_stop)] {
            for (;;) {
                pollfd fds[2] = {{signals_, POLLIN, 0}, {cancel_, POLLIN, 0}};
                if (::poll(fds, 2, -1) < 0) {
                    if (errno == EINTR) {
                        continue;
                    }
                    return;
                }
                if (fds[1].revents != 0) {
                    return;
                }
                signalfd_siginfo info{};
                if (::read(signals_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
                    on_stop();
                }
            }
        });
    } catch (const std::system_error&) {
        (void)::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    }
}

StopSignalWatch::~StopSignalWatch() {
    // Not joinable when the constructor gave up, so nothing waits on cancel_.
    if (thread_.joinable()) {
        const std::uint64_t one = 1;
        (void)!::write(cancel_, &one, sizeof one);
        thread_.join();
    }
    for (const int fd : {signals_, cancel_}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

bool NotifyServiceManager(const std::string& message) {
    const char* path = std::getenv("NOTIFY_SOCKET");
    if (path == nullptr || *path == '\0') {
        return false;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::size_t length = std::strlen(path);
    // Only a path starting with / or an abstract name starting with @ is taken, and it must fit
    // sun_path without its terminator.
    if (length >= sizeof address.sun_path || (path[0] != '/' && path[0] != '@')) {
        return false;
    }
    std::memcpy(address.sun_path, path, length);
    if (path[0] == '@') {
        // For example, "@notify" becomes the bytes \0notify.
        address.sun_path[0] = '\0';  // abstract namespace
    }
    process::UniqueFd socket(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!socket) {
        return false;
    }
    // The length counts the path bytes only, because for an abstract name every byte up to the
    // length is part of the name.
    const socklen_t size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length);
    // A partial send counts as a failure.
    return ::sendto(socket.get(), message.data(), message.size(), MSG_NOSIGNAL,
                    reinterpret_cast<const sockaddr*>(&address),
                    size) == static_cast<ssize_t>(message.size());
}

bool SetServiceStatus(const ServiceStatus& status) {
    std::string message;
    switch (status.current_state) {
        case SERVICE_START_PENDING:
            message = "STATUS=Start pending";
            break;
        case SERVICE_RUNNING:
            message = "READY=1\nSTATUS=Running";
            break;
        case SERVICE_STOP_PENDING:
            message = "STOPPING=1\nSTATUS=Stop pending";
            break;
        case SERVICE_STOPPED:
            message = "STATUS=Stopped";
            if (status.win32_exit_code != 0) {
                message += "\nERRNO=" + std::to_string(status.win32_exit_code);
            }
            break;
        default:
            // An unknown state sends nothing.
            return false;
    }
    if (status.wait_hint != 0 &&
        (status.current_state == SERVICE_START_PENDING || status.current_state == SERVICE_STOP_PENDING)) {
        // Widening before multiplying keeps large hints from overflowing a DWORD; for example,
        // 3000 ms becomes 3000000 µs.
        message += "\nEXTEND_TIMEOUT_USEC=" + std::to_string(std::uint64_t{status.wait_hint} * 1000);
    }
    return NotifyServiceManager(message);
}

}  // namespace kaldera::svc
