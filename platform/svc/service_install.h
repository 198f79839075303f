// Installing a service as a systemd unit, and removing it: the service control manager's CreateService
// and DeleteService for a program that runs as its own service.
//
// A service <name> is the unit file <unit folder>/<name>.service; "automatic start" is its link in
// <unit folder>/multi-user.target.wants/ (what `systemctl enable` makes). The unit folder is
// configurable; DefaultUnitDirectory() is $KALDERA_ROOT/etc/systemd/system, so a test or a demo with
// a root of its own installs into its own folder. After a change, `systemctl daemon-reload` runs only
// when systemd runs this machine (/run/systemd/system exists); otherwise the unit takes effect at the
// next boot. Removing a service stops it first (`systemctl stop`, result ignored) when systemd runs.
// systemd is asked only about units in its own folder, /etc/systemd/system: a unit under another root
// is none of its business, and a service of the same name that the machine runs is left alone.
//
// A unit that a package installed (<root>/lib/systemd/system or <root>/usr/lib/systemd/system, where
// <root> is what comes before /etc/systemd/system in the unit folder) belongs to the package manager
// and the administrator: the service counts as installed, Install writes nothing and Uninstall removes,
// disables and stops nothing. A unit of the same name in the unit folder is then the administrator's
// own copy (`systemctl edit --full`) or one written before the package came, which nothing here can
// tell apart, so it stays too; the package's maintainer scripts keep the enable state.
//
// The unit: Type=notify (the service reports ready with sd_notify), ExecStart = the program's full
// path, run as root (the local system account), no automatic restart, KALDERA_ROOT passed on when
// set, started after the network is up (network-online.target, wanted): its first checks would
// otherwise fail for servers that are fine and fire their recovery commands. The dependency on the RPC
// subsystem has no counterpart: the object RPC lives in the service's own process.
#pragma once

#include <string>

#include "platform/base/wintypes.h"
#include "platform/svc/service_control.h"

namespace kaldera::svc {

std::string DefaultUnitDirectory();

struct ServiceDefinition {
    std::string name;          // the unit's name (ValidServiceName)
    std::string display_name;  // Description=
    std::string program;       // absolute path of the executable
};

class ServiceInstaller {
public:
    enum class Failure {
        kNone,
        kOpenManager,    // the unit folder cannot be made or written
        kCreateService,  // the unit file could not be written
        kOpenService,    // the unit file exists but cannot be read
        kDeleteService,  // the unit file could not be removed
    };

    explicit ServiceInstaller(std::string unit_directory = DefaultUnitDirectory());

    const std::string& unit_directory() const { return unit_directory_; }
    std::string UnitPath(const std::string& name) const;

    // Whether a service of this name is installed: its unit in the unit folder or a package's.
    bool Exists(const std::string& name) const;
    // The path of the unit a package installed for this service; empty when there is none.
    std::string PackagedUnit(const std::string& name) const;
    // Installs the service unless one of that name exists (then nothing is done: kNone).
    [[nodiscard]] Failure Install(const ServiceDefinition& service) const;
    // Stops and removes the service; nothing to do when none is installed or its unit is a package's
    // (kNone).
    [[nodiscard]] Failure Uninstall(const std::string& name) const;

    // The unit file's text for `service`; empty when the name or the path cannot be put in a unit.
    static std::string UnitText(const ServiceDefinition& service);
    // Whether units in `unit_directory` are systemd's to reload and stop.
    static bool ManagedBySystemd(const std::string& unit_directory, bool systemd_runs);

private:
    bool Managed() const;
    void ReloadManager() const;

    std::string unit_directory_;
};

}  // namespace kaldera::svc
