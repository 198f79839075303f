/*
 * Installs and removes a service as a systemd unit file in a configurable unit folder. Install
 * does nothing when Exists finds a unit, either its own or a packaged one under the same root.
 * Otherwise it makes the folder, writes UnitText through WriteWhole and links the unit into the
 * wants folder, removing the unit again if the link fails. Uninstall leaves packaged units alone,
 * stops the service only when Managed, then removes the link and the unit. Both end in
 * ReloadManager, which acts only when systemd runs and the folder is exactly /etc/systemd/system.
 */
#include "platform/svc/service_install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "platform/base/locations.h"
#include "platform/process/spawn.h"
#include "platform/process/unique_fd.h"

namespace kaldera::svc {
namespace {

constexpr const char* kWantsFolder = "multi-user.target.wants";
constexpr const char* kSystemUnitDirectory = "/etc/systemd/system";
// Where packages install units, below the same root as the unit folder.
constexpr const char* kPackageUnitDirectories[] = {"/lib/systemd/system", "/usr/lib/systemd/system"};

// A value for a unit line: in double quotes, with '\' and '"' escaped and '%' doubled (systemd's
// specifier character). Control characters cannot be written at all.
bool Quote(const std::string& text, std::string* out) {
    // The result is built in a local, so *out stays untouched when a control character rejects the
    // text; e.g. 50% "off" becomes "50%% \"off\"".
    std::string quoted = "\"";
    for (const char c : text) {
        // A newline would end the unit line, so every byte below 0x20 and DEL is refused; bytes
        // from 0x80 up pass unchanged.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            return false;
        }
        if (c == '\\' || c == '"') {
            quoted += '\\';
        } else if (c == '%') {
            quoted += '%';
        }
        quoted += c;
    }
    *out = quoted + "\"";
    return true;
}

bool WriteWhole(const std::string& path, const std::string& text) {
    // The text goes to <path>.new and is renamed over path only after a full write and fsync, so
    // path never holds a partial unit; on any failure the temporary is removed.
    const std::string temporary = path + ".new";
    process::UniqueFd fd(
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (!fd) {
        return false;
    }
    // One write must take the whole text; a short write counts as failure and is not retried.
    const bool written = ::write(fd.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
                         ::fsync(fd.get()) == 0;
    fd.reset();
    if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace

std::string DefaultUnitDirectory() {
    return RootedPath(kSystemUnitDirectory);
}

ServiceInstaller::ServiceInstaller(std::string unit_directory) : unit_directory_(std::move(unit_directory)) {}

std::string ServiceInstaller::UnitPath(const std::string& name) const {
    return unit_directory_ + "/" + name + ".service";
}

bool ServiceInstaller::Exists(const std::string& name) const {
    struct stat info {};
    // A name that ValidServiceName rejects never exists; lstat also counts a dangling symlink in
    // the folder as a unit.
    return ValidServiceName(name) &&
           (::lstat(UnitPath(name).c_str(), &info) == 0 || !PackagedUnit(name).empty());
}

std::string ServiceInstaller::PackagedUnit(const std::string& name) const {
    const std::string_view folder = unit_directory_;
    // Packaged units are looked for only when the folder ends in /etc/systemd/system; e.g.
    // /tmp/r/etc/systemd/system gives root /tmp/r, then /tmp/r/lib/systemd/system/<name>.service
    // and /tmp/r/usr/lib/systemd/system/<name>.service are tried in that order, and the first that
    // exists is returned.
    if (!ValidServiceName(name) || !folder.ends_with(kSystemUnitDirectory)) {
        return {};
    }
    const std::string_view root = folder.substr(0, folder.size() - std::strlen(kSystemUnitDirectory));
    for (const char* packages : kPackageUnitDirectories) {
        const std::string unit = std::string(root) + packages + "/" + name + ".service";
        struct stat info {};
        if (::lstat(unit.c_str(), &info) == 0) {
            return unit;
        }
    }
    return {};
}

std::string ServiceInstaller::UnitText(const ServiceDefinition& service) {
    std::string description, program;
    if (!ValidServiceName(service.name) || service.program.empty() || service.program.front() != '/' ||
        !Quote(service.display_name, &description) || !Quote(service.program, &program)) {
        return {};
    }
    // Description= takes the escaped text without its surrounding quotes, while ExecStart and
    // Environment keep theirs.
    std::string text = "[Unit]\nDescription=" + description.substr(1, description.size() - 2) + "\n";
    text += "After=network-online.target\nWants=network-online.target\n\n";
    text += "[Service]\nType=notify\nExecStart=" + program + "\nUser=root\nRestart=no\n";
    // Environment= is written only for a non-empty RootPrefix; a root that cannot be quoted makes
    // the whole unit text empty.
    if (const std::string root = RootPrefix(); !root.empty()) {
        std::string environment;
        if (!Quote("KALDERA_ROOT=" + root, &environment)) {
            return {};
        }
        text += "Environment=" + environment + "\n";
    }
    text += "\n[Install]\nWantedBy=multi-user.target\n";
    return text;
}

ServiceInstaller::Failure ServiceInstaller::Install(const ServiceDefinition& service) const {
    // An existing unit is never overwritten or re-enabled; finding one counts as success.
    if (Exists(service.name)) {
        return Failure::kNone;
    }
    if (!MakeDirectories(unit_directory_) || ::access(unit_directory_.c_str(), W_OK) != 0) {
        return Failure::kOpenManager;
    }
    const std::string text = UnitText(service);
    if (text.empty() || !WriteWhole(UnitPath(service.name), text)) {
        return Failure::kCreateService;
    }
    const std::string wants = unit_directory_ + "/" + kWantsFolder;
    const std::string link = wants + "/" + service.name + ".service";
    // The link target is relative (../<name>.service), so it resolves inside whichever unit folder
    // is used; EEXIST accepts a link that is already there as it is.
    if (!MakeDirectories(wants) ||
        (::symlink(("../" + service.name + ".service").c_str(), link.c_str()) != 0 && errno != EEXIST)) {
        ::unlink(UnitPath(service.name).c_str());  // no half-installed service
        return Failure::kCreateService;
    }
    ReloadManager();
    return Failure::kNone;
}

ServiceInstaller::Failure ServiceInstaller::Uninstall(const std::string& name) const {
    // A missing unit folder means nothing is installed; any other access error is kOpenManager.
    if (::access(unit_directory_.c_str(), F_OK) != 0) {
        return errno == ENOENT ? Failure::kNone : Failure::kOpenManager;
    }
    // A packaged unit counts as existing but is left alone, as is any unit of that name in the
    // folder.
    if (!Exists(name) || !PackagedUnit(name).empty()) {
        return Failure::kNone;
    }
    if (::access(UnitPath(name).c_str(), R_OK) != 0) {
        return Failure::kOpenService;
    }
    // The stop comes before the files go, while systemd still knows the unit; its exit status is
    // ignored.
    if (Managed()) {
        process::SpawnOptions options;
        options.discard_output = true;
        options.search_path = true;
        (void)process::RunAndWait({"systemctl", "stop", name + ".service"}, options,
                                  std::chrono::seconds(90));
    }
    const std::string link = unit_directory_ + "/" + kWantsFolder + "/" + name + ".service";
    // The link goes first and a missing link is fine; if the unit then cannot be removed,
    // kDeleteService is returned with the link already gone.
    if ((::unlink(link.c_str()) != 0 && errno != ENOENT) || ::unlink(UnitPath(name).c_str()) != 0) {
        return Failure::kDeleteService;
    }
    ReloadManager();
    return Failure::kNone;
}

bool ServiceInstaller::ManagedBySystemd(const std::string& unit_directory, bool systemd_runs) {
    // An exact string match: a rooted folder or one with a trailing slash is never systemd's.
    return systemd_runs && unit_directory == kSystemUnitDirectory;
}

bool ServiceInstaller::Managed() const {
    return ManagedBySystemd(unit_directory_, SystemdRuns());
}

void ServiceInstaller::ReloadManager() const {
    if (!Managed()) {
        return;
    }
    process::SpawnOptions options;
    options.discard_output = true;
    options.search_path = true;
    (void)process::RunAndWait({"systemctl", "daemon-reload"}, options, std::chrono::seconds(90));
}

}  // namespace kaldera::svc
