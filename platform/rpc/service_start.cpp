/*
 * Picks between the service manager and a direct spawn, then starts the service that way. The
 * manager is used only when ManagedBySystemd holds for the unit directory and the installer finds
 * the service's unit there.
 */
#include "platform/rpc/service_start.h"

#include "platform/rpc/spawn_detached.h"
#include "platform/svc/service_control.h"
#include "platform/svc/service_install.h"

namespace kaldera::rpc {

ServiceStartPath ChooseServiceStart(const std::string& service_name, const std::string& unit_directory,
                                    bool systemd_runs) {
    return svc::ServiceInstaller::ManagedBySystemd(unit_directory, systemd_runs) &&
                   svc::ServiceInstaller(unit_directory).Exists(service_name)
               ? ServiceStartPath::kServiceManager
               : ServiceStartPath::kExecutable;
}

HRESULT StartLocalService(const std::string& service_name, const std::vector<std::string>& command) {
    if (ChooseServiceStart(service_name, svc::DefaultUnitDirectory(), svc::SystemdRuns()) ==
        ServiceStartPath::kServiceManager) {
        const DWORD error = svc::ServiceControl().Start(service_name);
        // A service already running counts as started; any other manager error becomes
        // CO_E_SERVER_EXEC_FAILURE.
        return error == svc::ERROR_SUCCESS || error == svc::ERROR_SERVICE_ALREADY_RUNNING
                   ? S_OK
                   : CO_E_SERVER_EXEC_FAILURE;
    }
    // -1 puts standard input and output on /dev/null, and true gives the server a session of its
    // own.
    return SpawnChild(command, -1, true) ? S_OK : CO_E_SERVER_EXEC_FAILURE;
}

}  // namespace kaldera::rpc
