// The C exports of libCarrack.so. No C++ exception crosses this boundary: a failure that throws
// (memory exhausted) becomes the function's failure result.
#include "notify/carrack.h"
#include "notify/exec_cmd.h"
#include "notify/mailer.h"
#include "notify/notify.h"
#include "notify/plugin_key.h"
#include "notify/telephone.h"

namespace {

// Runs `function` and gives its result, or `failure` when anything at all is thrown. Each export
// is noexcept, so `failure` must be a value its C callers already read as a failed call.
template <typename Result, typename Function>
Result Guarded(Result failure, Function function) noexcept {
    try {
        return function();
    } catch (...) {
        return failure;
    }
}

}  // namespace

CARRACK_API char SendNotify(const char* mode, const char* recipients, const char* message) {
    return Guarded<char>(0, [&] { return kaldera::notify::SendNotify(mode, recipients, message); });
}

CARRACK_API char SendPager(const char* url) {
    return Guarded<char>(0, [&] { return kaldera::notify::SendPager(url); });
}

CARRACK_API char SendTextMail(const char* server, const char* from, const char* to, const char* subject,
                              const char* body) {
    return Guarded<char>(0, [&] { return kaldera::notify::SendTextMail(server, from, to, subject, body); });
}

CARRACK_API char DialTelePhone(const char* number) {
    // A throw gives 1 here, unlike the 0 that the other char exports give.
    return Guarded<char>(1, [&] { return kaldera::notify::DialTelePhone(number); });
}

// The caller's buffer is only passed on: kaldera::notify::ExecCmd takes it as const and leaves the
// text as it was.
CARRACK_API int ExecCmd(char* commandLine) {
    return Guarded<int>(-1, [&] { return kaldera::notify::ExecCmd(commandLine); });
}

CARRACK_API HCARRACKKEY GetServicePluginKey(const char* serviceName) {
    return Guarded<HCARRACKKEY>(nullptr, [&] {
        // release() passes ownership of the key object to the C caller as an opaque handle; a
        // throw gives a null handle instead.
        return reinterpret_cast<HCARRACKKEY>(kaldera::notify::OpenServicePluginKey(serviceName).release());
    });
}
