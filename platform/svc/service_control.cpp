/*
 * Runs a service command with a status or start argument, waits for it under a timeout with its
 * output discarded, and maps its exit codes and spawn errors to service-manager errors and states.
 * Query is the base of the other calls. Start calls it first and runs start only for a service
 * that exists and is stopped. Open calls it to tell a missing service from one the caller may not
 * control. ValidServiceName checks the name before any command runs.
 */
#include "platform/svc/service_control.h"

#include <errno.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/process/spawn.h"

namespace kaldera::svc {
namespace {

constexpr std::size_t kMaxServiceName = 256;

std::string FindDebianService() {
    // The fixed folders go after PATH, so a PATH entry is found first. For example, PATH "/bin:"
    // gives "/bin::/usr/sbin:/sbin", and the empty entry is skipped.
    std::string dirs = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    dirs += ":/usr/sbin:/sbin";
    std::size_t start = 0;
    // The <= and the min with size handle the last entry, which has no ':' after it: find returns
    // npos, end becomes the size, and start then moves past the end.
    while (start <= dirs.size()) {
        const auto end = std::min(dirs.find(':', start), dirs.size());
        const std::string dir = dirs.substr(start, end - start);
        start = end + 1;
        if (dir.empty() || dir.front() != '/') {
            continue;  // a relative PATH entry would make the command depend on the current folder
        }
        const std::string candidate = dir + "/service";
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    // When no executable is found, the default path is kept, and Available then reports false.
    return "/usr/sbin/service";
}

// The error for a call of the command that did not end with an exit status of its own.
DWORD CallFailure(const process::RunResult& result) {
    // A call killed for being slow is reported as a timeout before its errno is looked at.
    if (result.timed_out) {
        return ERROR_SERVICE_REQUEST_TIMEOUT;
    }
    // result.error holds the errno of a call that could not be run, for example a command path
    // that does not exist.
    switch (result.error) {
        case ENOENT:
        case ENOTDIR:
            return ERROR_PATH_NOT_FOUND;
        case EACCES:
        case EPERM:
            return ERROR_ACCESS_DENIED;
        default:
            return ERROR_SERVICE_SPECIFIC_ERROR;
    }
}

}  // namespace

bool SystemdRuns() {
    return ::access("/run/systemd/system", F_OK) == 0;
}

bool ValidServiceName(std::string_view name) {
    // A leading '-' could be read as an option by the command, and "." or ".." as folders. The
    // character list below leaves out '/', whitespace and shell characters.
    if (name.empty() || name.size() > kMaxServiceName || name.front() == '-' || name == "." || name == "..") {
        return false;
    }
    for (const char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '@' || c == '.' || c == '_' || c == ':' || c == '+' || c == '-';
        if (!ok) {
            return false;
        }
    }
    return true;
}

ServiceControl::ServiceControl() : ServiceControl(std::string()) {}

// Only the default command gets the /etc/init.d existence check in Query.
ServiceControl::ServiceControl(std::string command)
    : debian_service_(command.empty()),
      command_(command.empty() ? FindDebianService() : std::move(command)) {}

bool ServiceControl::Available() const {
    return ::access(command_.c_str(), X_OK) == 0;
}

DWORD ServiceControl::Open(std::string_view name) const {
    if (!ValidServiceName(name)) {
        return ERROR_INVALID_NAME;
    }
    const Status status = Query(name);
    // Only a missing service stops Open before the privilege check; every other Query result,
    // error or not, goes on to it.
    if (status.error == ERROR_SERVICE_DOES_NOT_EXIST) {
        return status.error;
    }
    // Only the effective uid is checked, since starting and stopping services takes root.
    if (::geteuid() != 0) {
        return ERROR_ACCESS_DENIED;
    }
    return ERROR_SUCCESS;
}

ServiceControl::Status ServiceControl::Query(std::string_view name) const {
    if (!ValidServiceName(name)) {
        return {ERROR_INVALID_NAME, 0};
    }
    const std::string service(name);
    // Under sysvinit, Debian's service exits 1 for a name without a script, which would read as
    // stopped. The script's presence therefore decides existence first.
    if (debian_service_ && !SystemdRuns() && ::access(("/etc/init.d/" + service).c_str(), X_OK) != 0) {
        return {ERROR_SERVICE_DOES_NOT_EXIST, 0};
    }
    process::SpawnOptions options;
    options.discard_output = true;
    const auto result = process::RunAndWait({command_, service, "status"}, options, timeout_);
    if (!result.exited) {
        return {CallFailure(result), 0};
    }
    // These are the init-script and systemctl status codes: 0 running, 1 to 3 not running, 4
    // unknown service.
    switch (result.exit_code) {
        case 0:
            return {ERROR_SUCCESS, SERVICE_RUNNING};
        case 1:
        case 2:
        case 3:
            return {ERROR_SUCCESS, SERVICE_STOPPED};
        case 4:
            return {ERROR_SERVICE_DOES_NOT_EXIST, 0};
        default:
            return {ERROR_SERVICE_SPECIFIC_ERROR, 0};
    }
}

DWORD ServiceControl::Start(std::string_view name) const {
    // Query checks the name and supplies the error for an invalid, unknown or unreachable service.
    const Status before = Query(name);
    if (before.error != ERROR_SUCCESS) {
        return before.error;
    }
    // A running service is reported as such and not started again.
    if (before.state == SERVICE_RUNNING) {
        return ERROR_SERVICE_ALREADY_RUNNING;
    }
    process::SpawnOptions options;
    options.discard_output = true;
    const auto result = process::RunAndWait({command_, std::string(name), "start"}, options, timeout_);
    if (!result.exited) {
        return CallFailure(result);
    }
    // In init-script terms, 4 means insufficient privilege and 5 means the program is not
    // installed.
    switch (result.exit_code) {
        case 0:
            return ERROR_SUCCESS;
        case 4:
            return ERROR_ACCESS_DENIED;
        case 5:
            return ERROR_PATH_NOT_FOUND;
        default:
            return ERROR_SERVICE_SPECIFIC_ERROR;
    }
}

}  // namespace kaldera::svc
