// Starting the server of an AppID that names a LocalService, when nothing listens on its socket.
//
// The service goes through the service manager (platform/svc: Debian's `service`, which hands over
// to systemctl) when systemd runs this machine and the service's unit is installed in systemd's own
// folder, by the installer's rule (ServiceInstaller::ManagedBySystemd); otherwise its server executable
// is run directly, detached, as a local server (a machine without systemd, or an installation under
// another root, a test's or the demo's, whose units systemd does not know: the machine's own service
// of that name is never started for it).
#pragma once

#include <string>
#include <vector>

#include "platform/com/hresult.h"

namespace kaldera::rpc {

enum class ServiceStartPath {
    kServiceManager,  // `service <name> start`
    kExecutable,      // the LocalServer32 command, detached
};

// Which way `service_name` is started: through the manager only when units in `unit_directory` are
// systemd's (it runs, and the folder is /etc/systemd/system) and the unit is installed there.
ServiceStartPath ChooseServiceStart(const std::string& service_name, const std::string& unit_directory,
                                    bool systemd_runs);

// Starts the service `service_name` whose executable (with arguments) is `command`, the way
// ChooseServiceStart picks for this machine (units in svc::DefaultUnitDirectory()). S_OK when the
// manager started it (or it already ran) or the program was started (not that it serves yet), else
// CO_E_SERVER_EXEC_FAILURE.
[[nodiscard]] HRESULT StartLocalService(const std::string& service_name,
                                        const std::vector<std::string>& command);

}  // namespace kaldera::rpc
