// Starting and querying the machine's services through Debian's `service` command (which hands over
// to systemctl under systemd and runs the init script otherwise), with the results in the service
// control manager's terms: its state values and error codes.
//
// The command is called as `<command> <name> status` and `<command> <name> start`, and answers in
// the codes of init scripts and systemctl:
//   status: 0 running; 1, 2, 3 not running; 4 no such service (systemctl's "no such unit").
//   start:  0 started (or already running); 4 insufficient privilege; 5 program not installed;
//           anything else a failure of the service itself.
// Its output is discarded. Under sysvinit, Debian's `service` answers 1 for a name without an init
// script, so with that command the script's presence in /etc/init.d decides whether a service exists.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "platform/base/wintypes.h"

namespace kaldera::svc {

// Service states.
inline constexpr DWORD SERVICE_STOPPED = 1;
inline constexpr DWORD SERVICE_START_PENDING = 2;
inline constexpr DWORD SERVICE_STOP_PENDING = 3;
inline constexpr DWORD SERVICE_RUNNING = 4;

// Error codes of the service calls.
inline constexpr DWORD ERROR_SUCCESS = 0;
inline constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
inline constexpr DWORD ERROR_ACCESS_DENIED = 5;
inline constexpr DWORD ERROR_INVALID_HANDLE = 6;
inline constexpr DWORD ERROR_INVALID_NAME = 123;
inline constexpr DWORD ERROR_SERVICE_REQUEST_TIMEOUT = 1053;
inline constexpr DWORD ERROR_SERVICE_NO_THREAD = 1054;
inline constexpr DWORD ERROR_SERVICE_DATABASE_LOCKED = 1055;
inline constexpr DWORD ERROR_SERVICE_ALREADY_RUNNING = 1056;
inline constexpr DWORD ERROR_SERVICE_DISABLED = 1058;
inline constexpr DWORD ERROR_SERVICE_DOES_NOT_EXIST = 1060;
inline constexpr DWORD ERROR_SERVICE_SPECIFIC_ERROR = 1066;
inline constexpr DWORD ERROR_SERVICE_DEPENDENCY_FAIL = 1068;
inline constexpr DWORD ERROR_SERVICE_LOGON_FAILED = 1069;
inline constexpr DWORD ERROR_SERVICE_MARKED_FOR_DELETE = 1072;
inline constexpr DWORD ERROR_SERVICE_DEPENDENCY_DELETED = 1075;

class ServiceControl {
public:
    // Debian's `service` (found along PATH, then in /usr/sbin and /sbin).
    ServiceControl();
    // Another command with the same calling convention (tests use a script that runs their own
    // servers). An empty text means Debian's `service`.
    explicit ServiceControl(std::string command);

    // True when the command can be run at all (the manager can be "opened").
    bool Available() const;
    const std::string& command() const { return command_; }

    // Whether `name` may be controlled by the caller, as opening it with full access: 0, or
    // ERROR_INVALID_NAME (empty, too long, or with characters outside [A-Za-z0-9@._:+-], or a leading
    // '-'), ERROR_ACCESS_DENIED (starting and stopping services takes root), ERROR_SERVICE_DOES_NOT_EXIST.
    [[nodiscard]] DWORD Open(std::string_view name) const;

    // Starts `name`: 0, ERROR_SERVICE_ALREADY_RUNNING when it was running before, or the error that
    // kept it from starting.
    [[nodiscard]] DWORD Start(std::string_view name) const;

    struct Status {
        DWORD error = ERROR_SUCCESS;  // 0 when `state` is valid
        DWORD state = 0;              // SERVICE_RUNNING or SERVICE_STOPPED
    };
    [[nodiscard]] Status Query(std::string_view name) const;

    // Longest wait for one call of the command; a call that takes longer is killed and reported as
    // ERROR_SERVICE_REQUEST_TIMEOUT.
    void set_timeout(std::chrono::milliseconds timeout) { timeout_ = timeout; }

private:
    bool debian_service_;
    std::string command_;
    std::chrono::milliseconds timeout_ = std::chrono::seconds(90);
};

// Whether `name` is acceptable as a service name (see Open).
bool ValidServiceName(std::string_view name);

// Whether systemd runs this machine (/run/systemd/system exists).
bool SystemdRuns();

}  // namespace kaldera::svc
