// The administrators' group and the files shared with it. Its members, root and the service's own user
// may reach the service (see platform/rpc); the files that they must use besides are created with group
// bits and given to this group (the registry 0660, the trace logs 0640), everything else stays its
// owner's.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace kaldera {

// The name of the administrators' group: $KALDERA_ADMIN_GROUP, else "kaldera-admin".
std::string AdminGroupName();

// The group AdminGroupName() names when the system has such a group, else none.
std::optional<gid_t> AdminGroup();

// Whether this process runs as root or carries the administrators' group (as its own or a
// supplementary group: a user added to it counts once logged in again).
bool InAdminGroup();

// Creates the file `path`, which must not exist yet, opened with `flags` | O_CREAT | O_EXCL: with
// exactly `mode` (whatever the umask) and, when `mode` lets the group read, given to AdminGroup() when
// one is configured and this process may give it. The descriptor, or -1 with errno (EEXIST when the
// file exists: an existing file is never opened here, so its mode, group and locks stay untouched).
int CreateSharedFile(const std::string& path, int flags, mode_t mode);

}  // namespace kaldera
