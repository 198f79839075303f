// ServiceModule: the host of the Tallowin executable, at once a service of its own process and a
// local COM server of the service's classes.
//
// Command line: the first "-" or "/" is looked for, and the rest of the line after it is compared,
// as a whole and without regard to case, with "UnregServer", "RegServer" and "Service"; a mismatch
// looks for the next "-" or "/". So a switch counts only at the end of the line. Without a switch
// the AppID's LocalService value decides: present, run as a service; absent, run as a local server.
//
// As a service (under systemd or another service manager, see platform/svc/service_host.h) SIGTERM
// is the stop control; states go to the manager with sd_notify; LogEvent goes to syslog under the
// service name. As a local server LogEvent writes to standard output, and the process ends once the
// objects that clients created are all released (and no client holds a server lock), or at SIGTERM.
//
// Life of the process: the constructor makes the three service-wide objects (data manager, data
// object, plug-in manager); Main() reads the command line and registers, unregisters or runs; the
// destructor writes "Service Module Release \n ", destroys the data manager, releases the data object
// and the plug-in manager and closes the run account's logon token.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "interfaces/tallowin.h"
#include "platform/com/comptr.h"
#include "platform/svc/service_host.h"
#include "platform/svc/service_install.h"
#include "service/common_data_mgr.h"
#include "service/service_threads.h"

namespace tallowin {

// A class the executable serves: made for clients by the module's class object.
struct ServiceClassEntry {
    CLSID clsid;
    HRESULT (*create)(REFIID iid, void** ppv);
};

struct ServiceModuleOptions {
    // The classes the module registers when it runs (and from which it makes the data object and
    // the plug-in manager, when their CLSIDs are among them).
    std::vector<ServiceClassEntry> classes;
    // Hands the classes the data manager right after it is made (before any object of theirs is
    // made), and null before it is destroyed.
    std::function<void(CCommonDataMgr* manager)> install_data_manager;
    // Hands the classes the data object once made, and null at process end.
    std::function<void(IServiceData* data)> install_data_object;
    // Loads the data file through the data object (at initialisation); null: nothing is loaded.
    std::function<void(IServiceData* data)> load_backup_file;
    // Makes the plug-in manager re-read its registry tree (ReadConfigData); null: nothing.
    std::function<void(IServicePluginMgr* manager)> refresh_plugins;
    // The executable's full path (registration and the unit); empty: this process's own.
    std::string program;
    // Where systemd units are installed; empty: svc::DefaultUnitDirectory().
    std::string unit_directory;
    // The scan and delayed-start threads' wait (tests); null: a real wait on the stop event.
    ServiceThreads::Wait wait;
};

class ServiceModule {
public:
    enum class Switch { kNone, kUnregServer, kRegServer, kService };

    explicit ServiceModule(ServiceModuleOptions options);
    ~ServiceModule();
    ServiceModule(const ServiceModule&) = delete;
    ServiceModule& operator=(const ServiceModule&) = delete;

    // The command line after the program's name (arguments joined by blanks). Gives the process's
    // exit status: 0 for success; 1 when registration failed (the HRESULT is written to standard
    // error); as a server, the service status's Win32 exit code.
    int Main(std::string_view command_line);

    static Switch ParseCommandLine(std::string_view command_line);

    // Registration (all scripts through the registry). `service` also installs the systemd unit and
    // names the service in the AppID. A unit that a package installed is left alone by both, with a
    // note on standard output (svc::ServiceInstaller). The registration's result, or the registry's
    // error.
    [[nodiscard]] HRESULT RegisterServer(bool service);
    [[nodiscard]] HRESULT UnregisterServer();

    // The service control handler (SIGTERM arrives here as stop).
    void Handler(DWORD control);
    // Information message: syslog as a service, standard output as a local server.
    void LogEvent(const char* format, ...) __attribute__((format(printf, 2, 3)));

    CCommonDataMgr* DataManager() { return data_manager_.get(); }
    IServiceData* DataObject() { return data_.get(); }
    bool RunsAsService() const { return service_.load(); }

    // A client's object was made by one of the module's class objects / LockServer.
    void ObjectCreated();
    void LockServer(bool lock);

private:
    void Start();
    void ServiceMain();
    DWORD Run();
    void Initialise();
    void MessageLoop();
    void PostQuit();
    // The stop control's steps: both stop events set, the parameter store released.
    void StopSteps();
    void ReportStatus(DWORD state);
    // Registration failures that a message box would have shown.
    void ShowMessage(const char* text) const;
    // With a unit that a package installed, the unit is left to the package and the administrator:
    // says so on standard output (once per process) and gives true; otherwise false.
    [[nodiscard]] bool PackagedUnitNoted();
    void InstallService();
    void UninstallService();
    [[nodiscard]] bool LocalServiceNamed() const;
    [[nodiscard]] HRESULT RegisterClasses();
    void RevokeClasses();

    ServiceModuleOptions options_;
    const std::string name_;
    std::atomic<bool> service_{false};
    kaldera::svc::ServiceInstaller installer_;
    bool packaged_unit_noted_ = false;

    std::mutex status_mutex_;
    kaldera::svc::ServiceStatus status_;

    std::mutex loop_mutex_;
    std::condition_variable loop_wake_;
    bool quit_ = false;

    std::atomic<long> server_locks_{0};
    std::atomic<bool> client_objects_made_{false};

    std::unique_ptr<CCommonDataMgr> data_manager_;
    kaldera::com::ComPtr<IServiceData> data_;
    kaldera::com::ComPtr<IServicePluginMgr> plugin_manager_;
    std::unique_ptr<ServiceThreads> threads_;
    std::vector<DWORD> cookies_;
};

}  // namespace tallowin
