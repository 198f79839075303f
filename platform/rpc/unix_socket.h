// Unix-domain stream sockets of the local servers: the listening socket at a path with a fixed mode
// and group, connecting to it, and the admission of a peer by its credentials.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <optional>
#include <string>

#include "platform/net/socket.h"

namespace kaldera::rpc {

// Who may talk to a local server: root, the server's own user, and members of the administrators'
// group (when one is configured).
struct Admission {
    uid_t owner = 0;
    std::optional<gid_t> admin_group;
};

// The credentials of the peer of connected socket `fd` when it connected (SO_PEERCRED), or none.
std::optional<ucred> PeerCredentials(int fd);

// True when the peer of connected socket `fd` (its credentials at connect time, SO_PEERCRED and
// SO_PEERGROUPS) may call: uid 0, `admission.owner`, or a member of `admission.admin_group` (primary or
// supplementary group).
bool PeerAdmitted(int fd, const Admission& admission);

// A listening socket and the lock that makes its server the only one at its path.
struct UnixListener {
    net::SocketHandle socket;
    net::SocketHandle lock;  // flock'ed "<path>.lock", held for the listener's life
    bool valid() const { return socket.valid(); }
};

// Binds and listens at `path`, replacing a stale socket file but never a live one: EADDRINUSE while
// another listener holds the path's lock. The socket file gets `mode` and, when given, group `group`
// before it appears under its name. On failure the listener is invalid and *error holds the errno.
UnixListener ListenUnix(const std::string& path, unsigned mode, std::optional<gid_t> group, int* error);

// Connects to the socket at `path` (blocking, close-on-exec); the errno in *error on failure
// (ENOENT or ECONNREFUSED when nothing listens there).
net::SocketHandle ConnectUnix(const std::string& path, int* error);

// Writes all of `data` (MSG_NOSIGNAL); false when the peer is gone.
bool SendAll(int fd, const void* data, std::size_t size);

}  // namespace kaldera::rpc
