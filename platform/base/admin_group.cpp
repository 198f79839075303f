#include "platform/base/admin_group.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace kaldera {

std::optional<gid_t> AdminGroup() {
    const char* name = std::getenv("KALDERA_ADMIN_GROUP");
    group entry{};
    group* found = nullptr;
    std::vector<char> buffer(16384);
    if (::getgrnam_r(name && *name ? name : "kaldera-admin", &entry, buffer.data(), buffer.size(), &found) ==
            0 &&
        found != nullptr) {
        return found->gr_gid;
    }
    return std::nullopt;
}

int CreateSharedFile(const std::string& path, int flags, mode_t mode) {
    const int fd = ::open(path.c_str(), flags | O_CREAT | O_EXCL, mode);
    if (fd < 0) {
        return -1;
    }
    if ((mode & S_IRGRP) != 0) {
        if (const std::optional<gid_t> admins = AdminGroup()) {
            (void)::fchown(fd, static_cast<uid_t>(-1), *admins);  // refused unless root or a member
        }
    }
    (void)::fchmod(fd, mode);
    return fd;
}

}  // namespace kaldera
