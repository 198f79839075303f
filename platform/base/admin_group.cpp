/*
 * Resolves the administrators' group and creates files shared with it. Membership and file
 * ownership both go through AdminGroup(), which looks up AdminGroupName().
 */
#include "platform/base/admin_group.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <vector>

namespace kaldera {

std::string AdminGroupName() {
    const char* name = std::getenv("KALDERA_ADMIN_GROUP");
    return name && *name ? name : "kaldera-admin";
}

std::optional<gid_t> AdminGroup() {
    group entry{};
    group* found = nullptr;
    // If a group entry is larger than this buffer, getgrnam_r fails and the group counts as
    // absent.
    std::vector<char> buffer(16384);
    if (::getgrnam_r(AdminGroupName().c_str(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr) {
        return found->gr_gid;
    }
    return std::nullopt;
}

bool InAdminGroup() {
    // Root counts as a member without the group being looked up.
    if (::geteuid() == 0) {
        return true;
    }
    const std::optional<gid_t> admins = AdminGroup();
    if (!admins) {
        return false;
    }
    if (::getegid() == *admins) {
        return true;
    }
    // The first call only returns the count. The second may return fewer entries, so the vector is
    // cut to what it got, or emptied on error.
    const int count = ::getgroups(0, nullptr);
    if (count <= 0) {
        return false;
    }
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    const int got = ::getgroups(count, groups.data());
    groups.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return std::find(groups.begin(), groups.end(), *admins) != groups.end();
}

int CreateSharedFile(const std::string& path, int flags, mode_t mode) {
    const int fd = ::open(path.c_str(), flags | O_CREAT | O_EXCL, mode);
    if (fd < 0) {
        return -1;
    }
    // The file keeps its creator's group unless the mode lets the group read.
    if ((mode & S_IRGRP) != 0) {
        if (const std::optional<gid_t> admins = AdminGroup()) {
            (void)!::fchown(fd, static_cast<uid_t>(-1), *admins);  // refused unless root or a member
        }
    }
    (void)::fchmod(fd, mode);
    return fd;
}

}  // namespace kaldera
