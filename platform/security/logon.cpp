/*
 * Authenticates an account through a PAM conversation that answers prompts from the given user
 * name and password, then builds a LogonToken from the account's passwd entry and group list.
 * LogonUser calls pam_start, pam_authenticate, pam_acct_mgmt and pam_end in that order, and looks
 * the account up only after both checks pass. Each failure returns a null token with the text of
 * the step that failed. Exceptions from allocation become the ENOMEM text, so the noexcept promise
 * holds.
 */
#include "platform/security/logon.h"

#include <grp.h>
#include <pwd.h>
#include <security/pam_appl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace kaldera::security {
namespace {

// Answers PAM's prompts: the password for hidden prompts, the user name for visible ones; texts and
// errors shown to a user are ignored (there is nobody to show them to).
int Converse(int count, const pam_message** messages, pam_response** responses, void* data) {
    // Counts outside 1..PAM_MAX_NUM_MSG are refused before anything is allocated.
    if (count <= 0 || count > PAM_MAX_NUM_MSG) {
        return PAM_CONV_ERR;
    }
    // LogonUser builds this pair with the user name first and the password second; both stay alive
    // from pam_start to pam_end.
    const auto* credentials = static_cast<const std::pair<const std::string*, const std::string*>*>(data);
    // calloc zeroes the array, so messages skipped below leave a null resp. PAM releases the array
    // and each resp with free, which is why calloc and strdup are used rather than new.
    auto* replies =
        static_cast<pam_response*>(std::calloc(static_cast<std::size_t>(count), sizeof(pam_response)));
    if (replies == nullptr) {
        return PAM_BUF_ERR;
    }
    for (int i = 0; i < count; ++i) {
        const std::string* answer = nullptr;
        switch (messages[i]->msg_style) {
            case PAM_PROMPT_ECHO_OFF:
                answer = credentials->second;
                break;
            case PAM_PROMPT_ECHO_ON:
                answer = credentials->first;
                break;
            default:
                continue;
        }
        replies[i].resp = ::strdup(answer->c_str());
        if (replies[i].resp == nullptr) {
            // When a copy fails, every earlier reply is freed and nothing is handed back to PAM.
            for (int j = 0; j < i; ++j) {
                std::free(replies[j].resp);
            }
            std::free(replies);
            return PAM_BUF_ERR;
        }
    }
    *responses = replies;
    return PAM_SUCCESS;
}

// A log-on of the service is not an interactive guess: no failure delay.
void NoDelay(int, unsigned, void*) {}

// The account's identity from NSS, or an error text.
LogonResult LookUpAccount(const std::string& user) {
    // sysconf may answer -1 when there is no fixed limit; 16384 bytes is then the first size,
    // doubled below on each ERANGE.
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    int rc;
    while ((rc = ::getpwnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE) {
        buffer.resize(buffer.size() * 2);
    }
    // found stays null both for an unknown user (rc 0) and for a failed lookup (rc holds the
    // errno); rc chooses between the two texts.
    if (found == nullptr) {
        return {nullptr,
                rc != 0 ? std::strerror(rc) : "User not known to the underlying authentication module"};
    }
    std::vector<gid_t> groups(32);
    int count = static_cast<int>(groups.size());
    // getgrouplist returns -1 when the array is too small and sets count to the number it needs.
    // For example, with 32 slots and an account in 40 groups, count becomes 40, the vector grows
    // to 40 and the second call succeeds; if count does not grow, the size doubles instead.
    while (::getgrouplist(user.c_str(), found->pw_gid, groups.data(), &count) < 0) {
        groups.resize(static_cast<std::size_t>(count) > groups.size() ? static_cast<std::size_t>(count)
                                                                      : groups.size() * 2);
        count = static_cast<int>(groups.size());
    }
    // Trims the vector to the groups actually returned.
    groups.resize(static_cast<std::size_t>(count));
    return {std::make_shared<LogonToken>(found->pw_name, found->pw_uid, found->pw_gid, std::move(groups)),
            {}};
}

}  // namespace

LogonResult LogonUser(const std::string& user, const std::string& /*domain*/,
                      const std::string& password) noexcept {
    try {
        // An embedded NUL would cut the text short at c_str(), so such input is refused before PAM
        // sees it, with the unknown-user text.
        if (user.empty() || user.find('\0') != std::string::npos ||
            password.find('\0') != std::string::npos) {
            return {nullptr, "User not known to the underlying authentication module"};
        }
        std::pair<const std::string*, const std::string*> credentials{&user, &password};
        const pam_conv conversation{&Converse, &credentials};
        pam_handle_t* handle = nullptr;
        int rc = ::pam_start(kPamService, user.c_str(), &conversation, &handle);
        if (rc != PAM_SUCCESS) {
            std::string text = ::pam_strerror(handle, rc);
            if (handle != nullptr) {
                ::pam_end(handle, rc);
            }
            return {nullptr, text};
        }
        (void)::pam_set_item(handle, PAM_FAIL_DELAY, reinterpret_cast<const void*>(&NoDelay));
        // PAM_DISALLOW_NULL_AUTHTOK makes an empty password fail, and pam_acct_mgmt then refuses
        // expired or locked accounts.
        rc = ::pam_authenticate(handle, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
        if (rc == PAM_SUCCESS) {
            rc = ::pam_acct_mgmt(handle, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
        }
        // The text is taken before pam_end, while the handle is still valid.
        std::string text = rc == PAM_SUCCESS ? std::string() : std::string(::pam_strerror(handle, rc));
        ::pam_end(handle, rc);
        if (rc != PAM_SUCCESS) {
            return {nullptr, text};
        }
        // Runs only after PAM accepted the account, so the token holds the identity as it was at
        // log-on.
        return LookUpAccount(user);
    } catch (...) {
        return {nullptr, std::strerror(ENOMEM)};
    }
}

}  // namespace kaldera::security
