// BSD sockets for the library's protocol clients: descriptors made close-on-exec, waits through poll
// (no FD_SETSIZE limit), names resolved with getaddrinfo (re-entrant: many probes run at once), sends
// that never raise SIGPIPE, and a connect bounded by a time-out (a blocking connect to a silent host
// takes minutes on Linux).
#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <optional>
#include <string>

namespace kaldera::net {

// Owner of one socket descriptor; closes it on destruction. Move-only, so no descriptor is ever
// closed twice.
class SocketHandle {
public:
    SocketHandle() = default;
    explicit SocketHandle(int fd) : fd_(fd) {}
    ~SocketHandle() { Reset(); }
    SocketHandle(const SocketHandle&) = delete;
    SocketHandle& operator=(const SocketHandle&) = delete;
    SocketHandle(SocketHandle&& other) noexcept : fd_(other.Release()) {}
    SocketHandle& operator=(SocketHandle&& other) noexcept;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Closes the descriptor held (if any) and takes `fd`.
    void Reset(int fd = -1);
    [[nodiscard]] int Release();

private:
    int fd_ = -1;
};

// A new socket with SOCK_CLOEXEC; -1 (errno set) on failure.
[[nodiscard]] int OpenSocket(int family, int type, int protocol = 0);

// First IPv4 address of `host` as dotted text (getaddrinfo, AF_INET, stream); nullopt when the name
// does not resolve.
std::optional<std::string> ResolveIPv4(const std::string& host);

// Connects `fd` to `address`, giving up after `timeoutMs` milliseconds. The descriptor's blocking
// mode is the same afterwards. 0 on success, else the errno value (ETIMEDOUT on time-out).
[[nodiscard]] int ConnectWithTimeout(int fd, const sockaddr* address, socklen_t length, int timeoutMs);

// Outcome of a wait, with the values the Winsock-era callers test: 0 ready, -1 error, -2 time-out.
enum WaitResult : int { kWaitReady = 0, kWaitError = -1, kWaitTimeout = -2 };

// Waits until `fd` is readable (data, end of stream or an error pending) or writable; a negative
// time-out waits without limit. EINTR is retried with the time left.
[[nodiscard]] WaitResult WaitReadable(int fd, int timeoutMs);
[[nodiscard]] WaitResult WaitWritable(int fd, int timeoutMs);

// send with MSG_NOSIGNAL (a closed peer gives -1/EPIPE, never SIGPIPE); EINTR retried.
[[nodiscard]] ssize_t Send(int fd, const void* data, size_t length, int flags = 0);
// recv; EINTR retried.
[[nodiscard]] ssize_t Receive(int fd, void* data, size_t length, int flags = 0);

// Bytes that can be read at once (FIONREAD), or -1 on error.
[[nodiscard]] int BytesReadable(int fd);

// O_NONBLOCK on or off; false on error.
bool SetNonBlocking(int fd, bool nonBlocking);
// SO_RCVTIMEO / SO_SNDTIMEO (`option`) in milliseconds; false on error.
bool SetTimeoutOption(int fd, int option, int milliseconds);

}  // namespace kaldera::net
