#include "platform/security/impersonation.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace kaldera::security {
namespace {

// The system calls themselves: each changes the calling thread only. (glibc's setgroups would
// broadcast the change to every thread of the process.)
long SetThreadGroups(const std::vector<gid_t>& groups) {
    return ::syscall(SYS_setgroups, groups.size(), groups.data());
}
uid_t SetFsUid(uid_t uid) {
    return static_cast<uid_t>(::syscall(SYS_setfsuid, uid));
}
gid_t SetFsGid(gid_t gid) {
    return static_cast<gid_t>(::syscall(SYS_setfsgid, gid));
}
constexpr uid_t kQueryId = static_cast<uid_t>(-1);

}  // namespace

uid_t ThreadFsUid() {
    return SetFsUid(kQueryId);
}
gid_t ThreadFsGid() {
    return SetFsGid(static_cast<gid_t>(-1));
}
std::vector<gid_t> ThreadGroups() {
    const long count = ::syscall(SYS_getgroups, 0, nullptr);
    if (count <= 0) {
        return {};
    }
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    const long got = ::syscall(SYS_getgroups, groups.size(), groups.data());
    groups.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return groups;
}

ThreadImpersonation::ThreadImpersonation(const LogonToken& token) noexcept {
    try {
        saved_groups_ = ThreadGroups();
    } catch (...) {
        error_ = ENOMEM;
        return;
    }
    saved_fsuid_ = ThreadFsUid();
    saved_fsgid_ = ThreadFsGid();
    // Groups and gid first: once the fsuid is no longer root the thread loses the capabilities that
    // these changes need.
    if (SetThreadGroups(token.groups()) != 0) {
        error_ = errno;
        return;
    }
    SetFsGid(token.gid());
    SetFsUid(token.uid());
    if (ThreadFsGid() != token.gid() || ThreadFsUid() != token.uid()) {
        error_ = EPERM;
        Revert();
        return;
    }
    active_ = true;
}

ThreadImpersonation::~ThreadImpersonation() {
    if (active_) {
        Revert();
    }
}

void ThreadImpersonation::Revert() noexcept {
    SetFsUid(saved_fsuid_);  // first: regains the capabilities needed below
    SetFsGid(saved_fsgid_);
    (void)SetThreadGroups(saved_groups_);
}

}  // namespace kaldera::security
