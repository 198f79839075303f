/*
 * Keeps the process's one run-account token behind a mutex; readers take a shared copy, and
 * RunAccountImpersonation impersonates that copy on the calling thread when one is set.
 */
#include "service/run_account.h"

#include <mutex>
#include <utility>

#include "tracelog/tracelog.h"

namespace tallowin {

namespace {
std::mutex g_token_mutex;
std::shared_ptr<const kaldera::security::LogonToken> g_token;
}  // namespace

std::shared_ptr<const kaldera::security::LogonToken> RunAccountToken() {
    std::lock_guard lock(g_token_mutex);
    return g_token;
}

void SetRunAccountToken(std::shared_ptr<const kaldera::security::LogonToken> token) {
    std::lock_guard lock(g_token_mutex);
    // The old token leaves in `token`, so its reference is dropped after the lock is released.
    std::swap(g_token, token);
}

// Holding its own shared copy keeps the token alive for `as_` even if SetRunAccountToken replaces
// it meanwhile.
RunAccountImpersonation::RunAccountImpersonation() : token_(RunAccountToken()) {
    if (!token_) {
        return;
    }
    as_.emplace(*token_);
    if (!as_->active()) {
        (void)TraceSystemError(static_cast<DWORD>(as_->error()));
    }
}

}  // namespace tallowin
