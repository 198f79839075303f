// The run account of the service: its logon token (one per process, replaced at each reading of the
// configuration, closed at process end) and its impersonation by a thread for file access.
#pragma once

#include <memory>
#include <optional>

#include "platform/security/impersonation.h"
#include "platform/security/logon.h"

namespace tallowin {

// The run account's logon token (null when the log-on failed or was not done).
std::shared_ptr<const kaldera::security::LogonToken> RunAccountToken();
void SetRunAccountToken(std::shared_ptr<const kaldera::security::LogonToken> token);

// Impersonates the run account on the calling thread for the life of the object: nothing when there
// is no token; a failure is reported with TraceSystemError and leaves the thread as it was. The
// thread is itself again when the object ends.
class RunAccountImpersonation {
public:
    RunAccountImpersonation();
    RunAccountImpersonation(const RunAccountImpersonation&) = delete;
    RunAccountImpersonation& operator=(const RunAccountImpersonation&) = delete;

    bool active() const { return as_ && as_->active(); }

private:
    std::shared_ptr<const kaldera::security::LogonToken> token_;
    std::optional<kaldera::security::ThreadImpersonation> as_;
};

}  // namespace tallowin
