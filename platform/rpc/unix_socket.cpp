/*
 * Sets up and reaches the Unix-domain sockets of local servers and checks who is on the other end.
 * ListenUnix first takes an exclusive flock on "<path>.lock". It then binds under a per-process
 * staging name, sets group and mode there, and renames the socket over `path`, so a path whose
 * lock another server holds is never replaced. PeerAdmitted uses the credentials the kernel
 * recorded at connect time: uid first, then primary gid, then supplementary groups.
 */
#include "platform/rpc/unix_socket.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace kaldera::rpc {

namespace {

bool MakeAddress(const std::string& path, sockaddr_un* address) {
    *address = sockaddr_un{};
    address->sun_family = AF_UNIX;
    // The path needs room for its terminating NUL, so a path as long as sun_path (108 bytes on
    // Linux) is refused rather than truncated.
    if (path.size() >= sizeof(address->sun_path)) {
        return false;
    }
    std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
    return true;
}

}  // namespace

std::optional<ucred> PeerCredentials(int fd) {
    ucred cred{};
    socklen_t length = sizeof cred;
    // A reply of any size other than ucred counts as a failure, so partly filled credentials are
    // never used.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0 || length != sizeof cred) {
        return std::nullopt;
    }
    return cred;
}

bool PeerAdmitted(int fd, const Admission& admission) {
    const std::optional<ucred> cred = PeerCredentials(fd);
    if (!cred) {
        return false;
    }
    // uid 0 and the owner pass without any look at groups; with no admin group configured, nobody
    // else does.
    if (cred->uid == 0 || cred->uid == admission.owner) {
        return true;
    }
    if (!admission.admin_group) {
        return false;
    }
    if (cred->gid == *admission.admin_group) {
        return true;
    }
    std::vector<gid_t> groups(64);
    for (;;) {
        socklen_t length = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &length) == 0) {
            groups.resize(length / sizeof(gid_t));
            break;
        }
        // On ERANGE the kernel reports the needed size in `length`, and the next try grows to it,
        // or doubles when nothing larger was reported (64 to 128); the 65536 cap ends the growth.
        if (errno != ERANGE || groups.size() >= 65536) {
            return false;
        }
        groups.resize(length / sizeof(gid_t) > groups.size() ? length / sizeof(gid_t) : groups.size() * 2);
    }
    for (gid_t g : groups) {
        if (g == *admission.admin_group) {
            return true;
        }
    }
    return false;
}

UnixListener ListenUnix(const std::string& path, unsigned mode, std::optional<gid_t> group, int* error) {
    *error = 0;
    sockaddr_un address;
    // A private name first: the socket only appears under `path` once its mode and group are right.
    const std::string staging = path + ".new." + std::to_string(::getpid());
    sockaddr_un staging_address;
    if (!MakeAddress(path, &address) || !MakeAddress(staging, &staging_address)) {
        *error = ENAMETOOLONG;
        return {};
    }
    UnixListener listener;
    listener.lock.Reset(::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!listener.lock.valid()) {
        *error = errno;
        return {};
    }
    // LOCK_NB makes a second server at the same path fail at once with EADDRINUSE instead of
    // waiting; the kernel drops the lock when the holder's descriptor closes.
    if (::flock(listener.lock.get(), LOCK_EX | LOCK_NB) != 0) {
        *error = errno == EWOULDBLOCK ? EADDRINUSE : errno;
        return {};
    }
    net::SocketHandle socket(net::OpenSocket(AF_UNIX, SOCK_STREAM));
    if (!socket.valid()) {
        *error = errno;
        return {};
    }
    ::unlink(staging.c_str());
    if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&staging_address), sizeof staging_address) !=
        0) {
        *error = errno;
        return {};
    }
    // rename replaces whatever socket file sits at `path` in one step, so a client finds either
    // the old file or the finished socket, never one without its mode and group.
    if ((group && ::chown(staging.c_str(), static_cast<uid_t>(-1), *group) != 0) ||
        ::chmod(staging.c_str(), mode) != 0 || ::listen(socket.get(), 64) != 0 ||
        ::rename(staging.c_str(), path.c_str()) != 0) {
        *error = errno;
        ::unlink(staging.c_str());
        return {};
    }
    listener.socket = std::move(socket);
    return listener;
}

net::SocketHandle ConnectUnix(const std::string& path, int* error) {
    *error = 0;
    sockaddr_un address;
    if (!MakeAddress(path, &address)) {
        *error = ENAMETOOLONG;
        return {};
    }
    net::SocketHandle socket(net::OpenSocket(AF_UNIX, SOCK_STREAM));
    if (!socket.valid()) {
        *error = errno;
        return {};
    }
    int rc;
    do {
        rc = ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        *error = errno;
        return {};
    }
    return socket;
}

bool SendAll(int fd, const void* data, std::size_t size) {
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        // A partial send moves the cursor and sends the rest: 10 bytes may go as 6, then 4.
        const ssize_t sent = net::Send(fd, p, size);
        if (sent <= 0) {
            return false;
        }
        p += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

}  // namespace kaldera::rpc
