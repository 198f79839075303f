// Log-on of an account through PAM (see README.md). The token is the account's identity as it was at
// log-on; it owns nothing that needs closing, so dropping the last reference closes it.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

namespace kaldera::security {

class LogonToken {
public:
    LogonToken(std::string user, uid_t uid, gid_t gid, std::vector<gid_t> groups)
        : user_(std::move(user)), uid_(uid), gid_(gid), groups_(std::move(groups)) {}

    const std::string& user() const { return user_; }
    uid_t uid() const { return uid_; }
    gid_t gid() const { return gid_; }
    // Every group of the account, its primary group included.
    const std::vector<gid_t>& groups() const { return groups_; }

private:
    std::string user_;
    uid_t uid_;
    gid_t gid_;
    std::vector<gid_t> groups_;
};

struct LogonResult {
    std::shared_ptr<const LogonToken> token;  // null on failure
    std::string error;                        // the system's text of the failure; empty on success
};

// Authenticates `user` with `password` through PAM service kPamService and checks that the account may
// be used now (not expired, not locked). `domain` is not used on this platform (see README.md).
// Never throws.
[[nodiscard]] LogonResult LogonUser(const std::string& user, const std::string& domain,
                                    const std::string& password) noexcept;

inline constexpr const char* kPamService = "kaldera";

}  // namespace kaldera::security
