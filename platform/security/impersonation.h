// Per-thread impersonation for file access (see README.md).
//
//   {
//       ThreadImpersonation as(*token);
//       if (!as.active()) { ... as.error() is the errno ... }
//       ... file access runs with the account's uid, gid and groups ...
//   }   // the thread is itself again
//
// Use it on one thread: construction and destruction must happen on the same thread, and scopes nest
// (each restores what it found). A thread started while one impersonates inherits the identity
// (Linux copies a thread's credentials to the threads it creates).
#pragma once

#include <sys/types.h>

#include <vector>

#include "platform/security/logon.h"

namespace kaldera::security {

class ThreadImpersonation {
public:
    explicit ThreadImpersonation(const LogonToken& token) noexcept;
    ~ThreadImpersonation();
    ThreadImpersonation(const ThreadImpersonation&) = delete;
    ThreadImpersonation& operator=(const ThreadImpersonation&) = delete;

    // True when the thread now acts as the account.
    bool active() const { return active_; }
    // The errno of a failed impersonation (0 when active).
    int error() const { return error_; }

private:
    void Revert() noexcept;

    bool active_ = false;
    int error_ = 0;
    uid_t saved_fsuid_ = 0;
    gid_t saved_fsgid_ = 0;
    std::vector<gid_t> saved_groups_;
};

// The calling thread's current file-system uid and gid, and its supplementary groups.
uid_t ThreadFsUid();
gid_t ThreadFsGid();
std::vector<gid_t> ThreadGroups();

}  // namespace kaldera::security
