/*
 * Saves every value of the service's Parameters key, runs a command, then writes the saved values
 * back. Reading happens before the command starts, and any read error other than "not found" stops
 * the run. After the command, the key is created again and each saved value is set. Errors report
 * only the path, a value's name and the error code, never a value's data.
 */
#include "packaging/tools/keep_parameters.h"

#include <ostream>

#include "interfaces/registration.h"
#include "interfaces/tallowin.h"
#include "platform/process/spawn.h"
#include "platform/registry/registry.h"

namespace kaldera::packaging {

std::string ServiceParametersPath() {
    // The Parameters key sits directly under the service's own key, so deleting the service key
    // removes it too.
    return std::string(kServicesKeyPath) + "\\" + kServiceName + "\\Parameters";
}

int RunKeepingParameters(const std::vector<std::string>& command, std::ostream& err) {
    const std::string path = ServiceParametersPath();
    std::vector<reg::NamedValue> kept;
    {
        // This key goes out of scope before the command runs.
        reg::Key key;
        LONG rc = key.Open(reg::HKEY_LOCAL_MACHINE, path, reg::KEY_READ);
        if (rc == reg::ERROR_SUCCESS) {
            rc = key.Values(kept);
        }
        // A missing key is not an error: kept stays empty and the command still runs.
        if (rc != reg::ERROR_SUCCESS && rc != reg::ERROR_FILE_NOT_FOUND) {
            err << "keep-parameters: HKLM\\" << path
                << " cannot be read, so nothing was run: " << reg::ErrorText(rc) << " (" << rc << ")\n";
            return 1;
        }
    }

    process::SpawnOptions options;
    options.search_path = true;
    const process::RunResult run = process::RunAndWait(command, options);
    // For example, a command that exits with 3 gives 3, while one killed by a signal or never
    // started gives 1.
    int status = run.exited ? run.exit_code : 1;
    if (run.error != 0) {
        err << "keep-parameters: " << command.front() << " could not be run (errno " << run.error << ")\n";
    } else if (!run.exited) {
        err << "keep-parameters: " << command.front() << " ended by signal " << run.signal << "\n";
    }

    // Nothing was saved, so no key is created, even if the command left none.
    if (kept.empty()) {
        return status;
    }
    // Create rather than Open, because the command may have deleted the key.
    reg::Key key;
    if (const LONG rc = key.Create(reg::HKEY_LOCAL_MACHINE, path, reg::KEY_ALL_ACCESS);
        rc != reg::ERROR_SUCCESS) {
        err << "keep-parameters: HKLM\\" << path << " cannot be written, its " << kept.size()
            << " values are lost: " << reg::ErrorText(rc) << " (" << rc << ")\n";
        return 1;
    }
    for (const reg::NamedValue& value : kept) {
        // The loop goes on after a failure, so the other values are still written back.
        if (const LONG rc = key.SetValue(value.name, value.value); rc != reg::ERROR_SUCCESS) {
            err << "keep-parameters: the value \"" << value.name << "\" of HKLM\\" << path
                << " could not be written back: " << reg::ErrorText(rc) << " (" << rc << ")\n";
            status = 1;
        }
    }
    return status;
}

}  // namespace kaldera::packaging
