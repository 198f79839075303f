/*
 * Thin POSIX socket wrappers. SocketHandle owns one descriptor and closes it when replaced or
 * destroyed. The free functions take raw descriptors. A shared poll-based wait retries
 * interruptions against a fixed deadline and backs the readable and writable waits.
 * ConnectWithTimeout uses that wait to bound a non-blocking connect, then restores the caller's
 * blocking mode.
 */
#include "platform/net/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace kaldera::net {

// The self-move check keeps the handle from releasing its own descriptor and then holding it as if
// new. Reset closes the old one.
SocketHandle& SocketHandle::operator=(SocketHandle&& other) noexcept {
    if (this != &other) {
        Reset(other.Release());
    }
    return *this;
}

// Comparing with `fd` stops Reset(get()) from closing the descriptor it goes on to hold.
void SocketHandle::Reset(int fd) {
    if (fd_ >= 0 && fd_ != fd) {
        ::close(fd_);  // close is never retried on Linux: the descriptor is gone either way
    }
    fd_ = fd;
}

int SocketHandle::Release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
}

int OpenSocket(int family, int type, int protocol) {
    // SOCK_CLOEXEC keeps the socket from leaking into programs started through exec.
    return ::socket(family, type | SOCK_CLOEXEC, protocol);
}

std::optional<std::string> ResolveIPv4(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    // An empty host is rejected before getaddrinfo is called.
    if (host.empty() || ::getaddrinfo(host.c_str(), nullptr, &hints, &result) != 0 || result == nullptr) {
        return std::nullopt;
    }
    std::optional<std::string> dotted;
    // The loop stops at the first entry that converts; result is freed on every path after a
    // successful lookup.
    for (addrinfo* entry = result; entry != nullptr && !dotted; entry = entry->ai_next) {
        if (entry->ai_family == AF_INET && entry->ai_addr != nullptr) {
            char text[INET_ADDRSTRLEN] = {};
            const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
            if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) != nullptr) {
                dotted = text;
            }
        }
    }
    ::freeaddrinfo(result);
    return dotted;
}

namespace {

WaitResult Wait(int fd, short events, int timeoutMs) {
    if (fd < 0) {
        return kWaitError;
    }
    using Clock = std::chrono::steady_clock;
    // The deadline is fixed once so that a wait interrupted by EINTR resumes with only the time
    // left. With a negative time-out it is unused and poll waits without limit.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    pollfd entry{fd, events, 0};
    for (;;) {
        int wait = -1;
        if (timeoutMs >= 0) {
            // Rounding up keeps a remainder like 0.4 ms from becoming 0 and timing out early.
            auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            wait = left > 0 ? static_cast<int>(left) : 0;
        }
        int ready = ::poll(&entry, 1, wait);
        if (ready > 0) {
            // POLLNVAL means fd is not open. POLLERR and POLLHUP count as ready, so the caller
            // sees the error from its next read or SO_ERROR.
            return (entry.revents & POLLNVAL) ? kWaitError : kWaitReady;
        }
        if (ready == 0) {
            return kWaitTimeout;
        }
        if (errno != EINTR) {
            return kWaitError;
        }
    }
}

}  // namespace

WaitResult WaitReadable(int fd, int timeoutMs) {
    return Wait(fd, POLLIN, timeoutMs);
}

WaitResult WaitWritable(int fd, int timeoutMs) {
    return Wait(fd, POLLOUT, timeoutMs);
}

int ConnectWithTimeout(int fd, const sockaddr* address, socklen_t length, int timeoutMs) {
    // The original flags are kept so that a blocking socket is switched back at the end.
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) {
        return errno;
    }
    if (!(flags & O_NONBLOCK) && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
        return errno;
    }
    int error = 0;
    if (::connect(fd, address, length) != 0) {
        error = errno;
        // An interrupted connect carries on in the background, so it is waited for like
        // EINPROGRESS. Any other error is returned as is.
        if (error == EINPROGRESS || error == EINTR) {
            switch (WaitWritable(fd, timeoutMs)) {
                case kWaitReady: {
                    socklen_t size = sizeof error;
                    // After writability, SO_ERROR holds 0 for a completed connect or the errno the
                    // connect failed with.
                    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) {
                        error = errno;
                    }
                    break;
                }
                case kWaitTimeout:
                    error = ETIMEDOUT;
                    break;
                case kWaitError:
                    // EBADF is used when errno holds 0.
                    error = errno ? errno : EBADF;
                    break;
            }
        }
    }
    // Only a descriptor that was blocking on entry is switched back.
    if (!(flags & O_NONBLOCK)) {
        ::fcntl(fd, F_SETFL, flags);
    }
    return error;
}

ssize_t Send(int fd, const void* data, size_t length, int flags) {
    ssize_t sent;
    do {
        // MSG_NOSIGNAL turns a write to a closed peer into -1/EPIPE instead of a signal.
        sent = ::send(fd, data, length, flags | MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    return sent;
}

ssize_t Receive(int fd, void* data, size_t length, int flags) {
    ssize_t got;
    do {
        got = ::recv(fd, data, length, flags);
    } while (got < 0 && errno == EINTR);
    return got;
}

int BytesReadable(int fd) {
    int count = 0;
    // A negative descriptor returns -1 without calling ioctl.
    if (fd < 0 || ::ioctl(fd, FIONREAD, &count) != 0) {
        return -1;
    }
    return count;
}

bool SetNonBlocking(int fd, bool nonBlocking) {
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) {
        return false;
    }
    int wanted = nonBlocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    // The set call is skipped when the mode already matches.
    return wanted == flags || ::fcntl(fd, F_SETFL, wanted) == 0;
}

bool SetTimeoutOption(int fd, int option, int milliseconds) {
    // A negative time-out becomes 0. For SO_RCVTIMEO and SO_SNDTIMEO a zero timeval means no
    // time-out at all.
    if (milliseconds < 0) {
        milliseconds = 0;
    }
    timeval tv{};
    // 1500 ms becomes 1 s and 500000 µs.
    tv.tv_sec = milliseconds / 1000;
    tv.tv_usec = (milliseconds % 1000) * 1000;
    return ::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv) == 0;
}

}  // namespace kaldera::net
