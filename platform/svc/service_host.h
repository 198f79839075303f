// The service side of the service control manager: a process that a service manager (systemd, or a
// test playing one) started runs its service main function under a dispatcher that turns SIGTERM into
// the stop control and reports the service's states with sd_notify.
//
// A process runs under a service manager when the manager gave it a socket to report its states to:
// NOTIFY_SOCKET (a Type=notify unit, as the installed unit is, or a test) is set. INVOCATION_ID is no
// sign: systemd sets it for every process of a unit, so whatever a user's systemd-started session
// runs carries it too. Otherwise the dispatcher fails at once with
// ERROR_FAILED_SERVICE_CONTROLLER_CONNECT, as it does for a program started by hand.
//
// Call BlockControlSignals() first thing in main(), before any thread exists, so that SIGTERM reaches
// the dispatcher and never ends the process by its default action.
#pragma once

#include <functional>
#include <string>
#include <thread>

#include "platform/base/wintypes.h"
#include "platform/svc/service_control.h"

namespace kaldera::svc {

inline constexpr DWORD ERROR_FAILED_SERVICE_CONTROLLER_CONNECT = 1063;

// Controls and the service status record.
inline constexpr DWORD SERVICE_CONTROL_STOP = 1;
inline constexpr DWORD SERVICE_CONTROL_INTERROGATE = 4;
inline constexpr DWORD SERVICE_CONTROL_SHUTDOWN = 5;
inline constexpr DWORD SERVICE_WIN32_OWN_PROCESS = 0x10;
inline constexpr DWORD SERVICE_ACCEPT_STOP = 0x1;
inline constexpr DWORD SERVICE_ACCEPT_SHUTDOWN = 0x4;

struct ServiceStatus {
    DWORD service_type = SERVICE_WIN32_OWN_PROCESS;
    DWORD current_state = SERVICE_STOPPED;
    DWORD controls_accepted = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN;
    DWORD win32_exit_code = 0;
    DWORD service_specific_exit_code = 0;
    DWORD check_point = 0;
    DWORD wait_hint = 0;  // ms
};

using ServiceMain = std::function<void()>;
using ControlHandler = std::function<void(DWORD control)>;

// Blocks SIGTERM in the calling thread (and so in every thread it creates afterwards).
void BlockControlSignals();

// True when a service manager started this process (see above).
bool RunByServiceManager();

// Runs `service_main` on a thread of its own and hands each SIGTERM to the control handler that it
// registered (as SERVICE_CONTROL_STOP) until service_main returns; then returns ERROR_SUCCESS. A stop
// that arrives before a handler is registered is handed over at registration. Fails at once with
// ERROR_FAILED_SERVICE_CONTROLLER_CONNECT when no service manager started the process, and with
// ERROR_SERVICE_ALREADY_RUNNING when a dispatcher runs already.
[[nodiscard]] DWORD StartServiceCtrlDispatcher(const std::string& service_name, ServiceMain service_main);

// Registers the control handler of the running service; false outside a dispatcher's service main.
[[nodiscard]] bool RegisterServiceCtrlHandler(const std::string& service_name, ControlHandler handler);

// Reports `status` to the service manager: start pending and stopped as STATUS= lines (a wait hint
// as EXTEND_TIMEOUT_USEC), running as READY=1, stop pending as STOPPING=1. False when there is no
// NOTIFY_SOCKET or the message could not be sent.
bool SetServiceStatus(const ServiceStatus& status);

// For a program that runs without a service manager: calls `on_stop` on a thread of its own for each
// SIGTERM while the object lives (SIGTERM must be blocked, see BlockControlSignals), so that `kill`
// ends it in order.
class StopSignalWatch {
public:
    explicit StopSignalWatch(std::function<void()> on_stop);
    ~StopSignalWatch();
    StopSignalWatch(const StopSignalWatch&) = delete;
    StopSignalWatch& operator=(const StopSignalWatch&) = delete;

private:
    int signals_ = -1;
    int cancel_ = -1;
    std::thread thread_;
};

// Sends one sd_notify message (lines "KEY=value") to $NOTIFY_SOCKET; false when unset or failed.
bool NotifyServiceManager(const std::string& message);

}  // namespace kaldera::svc
