/*
 * Runs the program either as a registration tool or as the COM local server that publishes the
 * service's classes, optionally under a service manager. Main reads the trailing switch:
 * registration writes the AppID, class, service-key and type-library scripts and rolls all of them
 * back on any failure. Otherwise Start either hands ServiceMain to the service dispatcher or calls
 * Run directly. Run registers the class factories suspended, initialises the parameter store,
 * monitors and backup data, resumes the classes and waits in MessageLoop until quit_ is set.
 * status_ is guarded by status_mutex_ and quit_ by loop_mutex_, while the factories report client
 * use through client_objects_made_ and server_locks_.
 */
#include "service/service_module.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <optional>

#include "interfaces/registration.h"
#include "platform/com/activation.h"
#include "platform/com/object.h"
#include "platform/com/regscript.h"
#include "platform/registry/registry.h"
#include "platform/rpc/local_server.h"
#include "platform/svc/crash_filter.h"
#include "platform/svc/event_log.h"
#include "service/run_account.h"
#include "service/service_objects.h"
#include "service/service_params.h"
#include "tracelog/tracelog.h"

namespace tallowin {

using kaldera::com::ComPtr;
using kaldera::com::RegFlag;
using kaldera::com::RegKey;
using kaldera::com::RegReplacements;
using kaldera::com::RegScript;
using kaldera::com::RegScriptKey;
using kaldera::com::RegScriptRoot;
namespace reg = kaldera::reg;
namespace svc = kaldera::svc;

namespace {

// The class object of a class the module serves: makes an instance and tells the module, which ends
// a local server once those instances are gone.
class ServerClassFactory final : public kaldera::com::Object<ServerClassFactory, IClassFactory> {
public:
    // module is a plain pointer to the module that registers this factory; create is the entry's
    // own create function from the class table.
    ServerClassFactory(ServiceModule* module, HRESULT (*create)(REFIID, void**))
        : module_(module), create_(create) {}

    // The out pointer is cleared first so a caller sees null on every failure path, aggregation
    // included.
    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** ppv) override {
        if (ppv) {
            *ppv = nullptr;
        }
        if (outer) {
            return CLASS_E_NOAGGREGATION;
        }
        const HRESULT hr = create_(iid, ppv);
        if (SUCCEEDED(hr)) {
            // Marks that a client has made objects here, which MessageLoop needs before a local
            // server may end on its own.
            module_->ObjectCreated();
        }
        return hr;
    }
    HRESULT LockServer(BOOL lock) override {
        // Forwards the count to the module; the call itself always reports S_OK.
        module_->LockServer(lock != FALSE);
        return S_OK;
    }

private:
    ServiceModule* module_;
    HRESULT (*create_)(REFIID, void**);
};

void WriteExceptionLine(DWORD code) {
    // Installed as the unhandled-exception filter in Initialise; logs only the exception code, in
    // hex.
    WriteTraceLog("Exception ID %x", static_cast<unsigned>(code));
}

// Releases COM on the calling thread at the end of a scope.
struct ComScope {
    // The result of CoInitializeEx is ignored, and CoUninitialize runs at scope end whatever it
    // was.
    ComScope() { (void)CoInitializeEx(nullptr, COINIT_MULTITHREADED); }
    ~ComScope() { CoUninitialize(); }
};

std::string OwnProgram() {
    char path[PATH_MAX];
    // readlink does not null-terminate and returns -1 on failure; one byte is held back, and any
    // non-positive length gives an empty string.
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return length > 0 ? std::string(path, static_cast<std::size_t>(length)) : std::string();
}

std::string AppIdKeyPath() {
    // The AppID key under HKCR that both LocalServiceNamed and RegisterServer open.
    return "AppID\\" + kaldera::com::GuidToString(APPID_Tallowin);
}

// HKCR\TypeLib\{LIBID}\1.0 = the help string, with FLAGS, HELPDIR and 0\linux = the module that holds
// the type information (the dispatch tables are compiled into it).
RegScript TypeLibScript(const std::string& program) {
    // With no '/', rfind gives npos and the whole program string is used; "/usr/bin/tallowin"
    // gives "/usr/bin".
    const std::string folder = program.substr(0, program.rfind('/'));
    RegScriptKey version = RegKey("1.0", "Tallowin 1.0 Type Library");
    RegScriptKey locale = RegKey("0");
    // %MODULE% is replaced with the program path by the replacements that RegisterServer and
    // UnregisterServer pass.
    locale.subkeys.push_back(RegKey("linux", "%MODULE%"));
    version.subkeys.push_back(std::move(locale));
    version.subkeys.push_back(RegKey("FLAGS", "0"));
    version.subkeys.push_back(RegKey("HELPDIR", RegScriptText(folder)));
    RegScriptKey library = RegKey(kaldera::com::GuidToString(LIBID_TALLOWINLib), {}, RegFlag::ForceRemove);
    library.subkeys.push_back(std::move(version));
    RegScriptKey all = RegKey("TypeLib", {}, RegFlag::NoRemove);
    all.subkeys.push_back(std::move(library));
    return RegScript{{RegScriptRoot{reg::HKEY_CLASSES_ROOT, {std::move(all)}}}};
}

// The scripts of the classes (with the service key) and of the type library, in registration order.
std::vector<RegScript> ClassScripts(const std::string& program) {
    // The roll-back in RegisterServer unregisters every script in this list, including ones that
    // were never written.
    std::vector<RegScript> scripts;
    for (const auto& cls : kaldera::interfaces::ServiceClasses()) {
        scripts.push_back(kaldera::interfaces::ServiceClassScript(cls));
    }
    scripts.push_back(kaldera::interfaces::ServiceKeyScript(RegisteredServiceParameters()));
    scripts.push_back(TypeLibScript(program));
    return scripts;
}

}  // namespace

ServiceModule::ServiceModule(ServiceModuleOptions options)
    : options_(std::move(options)),
      name_(kServiceName),
      installer_(options_.unit_directory.empty() ? svc::DefaultUnitDirectory() : options_.unit_directory) {
    if (options_.program.empty()) {
        options_.program = OwnProgram();
    }
    InstallServiceParameterReaders();
    data_manager_ = std::make_unique<CCommonDataMgr>();
    if (options_.install_data_manager) {
        options_.install_data_manager(data_manager_.get());
    }

    // The first class-table entry with a matching CLSID is used; an unknown CLSID gives
    // CLASS_E_CLASSNOTAVAILABLE.
    auto create = [&](REFCLSID clsid, REFIID iid, void** ppv) -> HRESULT {
        for (const auto& entry : options_.classes) {
            if (entry.clsid == clsid) {
                return entry.create(iid, ppv);
            }
        }
        return CLASS_E_CLASSNOTAVAILABLE;
    };
    // A failure is only traced: data_ stays empty, install_data_object is not called, and later
    // uses of data_ check it first.
    if (FAILED(create(CLSID_TallowinData, IID_IServiceData, data_.PutVoid()))) {
        WriteTraceLog("Create Service Data Error\n");
    } else if (options_.install_data_object) {
        options_.install_data_object(data_.get());
    }
    if (FAILED(create(CLSID_TallowinPluginMgr, IID_IServicePluginMgr, plugin_manager_.PutVoid()))) {
        WriteTraceLog("Create PluginMgr  Error\n");
    }
    // Set even when creation failed, in which case the global plug-in manager becomes null.
    SetServicePluginManager(plugin_manager_.get());
    // The refresher is installed only when both the plug-in manager and the refresh callback
    // exist.
    if (plugin_manager_ && options_.refresh_plugins) {
        SetPluginTreeRefresher([this] { options_.refresh_plugins(plugin_manager_.get()); });
    }
    // Only constructed here; the threads start in Initialise and run StartAllMonitor, which uses
    // data_manager_ through this.
    threads_ =
        std::make_unique<ServiceThreads>([this] { return data_manager_->StartAllMonitor(); }, options_.wait);
}

ServiceModule::~ServiceModule() {
    WriteTraceLog("Service Module Release \n ");
    // The threads go first because their body reaches data_manager_ through this, which is reset
    // further down.
    threads_->SignalStop();
    threads_.reset();
    // Undoes the install hook only when it was called, which the constructor did only when data_
    // was created.
    if (data_ && options_.install_data_object) {
        options_.install_data_object(nullptr);
    }
    data_ = nullptr;
    if (options_.install_data_manager) {
        options_.install_data_manager(nullptr);
    }
    data_manager_.reset();
    SetPluginTreeRefresher(nullptr);
    SetServicePluginManager(nullptr);
    plugin_manager_ = nullptr;
    SetRunAccountToken(nullptr);
    ParameterStore().Release();
    SetServiceParameterReader(nullptr);
    SetConfigurationReader(nullptr);
}

// Matching ignores ASCII case. Each '-' or '/' starts a candidate, and the rest of the line must
// equal a switch exactly, so the switch must end the line: "-x /regserver" gives kRegServer at the
// '/', while "-RegServer foo" and a trailing space give kNone.
ServiceModule::Switch ServiceModule::ParseCommandLine(std::string_view line) {
    auto same = [](std::string_view a, std::string_view b) {
        if (a.size() != b.size()) {
            return false;
        }
        for (std::size_t i = 0; i < a.size(); ++i) {
            const auto lower = [](char c) {
                return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
            };
            if (lower(a[i]) != lower(b[i])) {
                return false;
            }
        }
        return true;
    };
    for (std::size_t at = line.find_first_of("-/"); at != std::string_view::npos;
         at = line.find_first_of("-/", at + 1)) {
        const std::string_view rest = line.substr(at + 1);
        if (same(rest, "UnregServer")) {
            return Switch::kUnregServer;
        }
        if (same(rest, "RegServer")) {
            return Switch::kRegServer;
        }
        if (same(rest, "Service")) {
            return Switch::kService;
        }
    }
    return Switch::kNone;
}

int ServiceModule::Main(std::string_view command_line) {
    // -Service registers like -RegServer and also makes the AppID name a local service.
    const Switch choice = ParseCommandLine(command_line);
    switch (choice) {
        case Switch::kUnregServer:
            (void)UnregisterServer();
            // Unregistration reports success whatever its steps returned.
            return 0;
        case Switch::kRegServer:
        case Switch::kService: {
            const HRESULT hr = RegisterServer(choice == Switch::kService);
            if (FAILED(hr)) {
                std::fprintf(stderr, "%s: registration failed (0x%08X); the registry is as it was before\n",
                             name_.c_str(), static_cast<unsigned>(hr));
                return 1;
            }
            return 0;
        }
        case Switch::kNone:
            break;
    }
    // The notice is printed only when something was given that is not a trailing switch.
    if (!command_line.empty()) {
        std::fprintf(stderr,
                     "%s: the command line does not end in a switch (-RegServer, -UnregServer, -Service); "
                     "starting as a server\n",
                     name_.c_str());
    }
    // Service mode comes from the registry, not from the command line.
    service_ = LocalServiceNamed();
    Start();
    std::lock_guard lock(status_mutex_);
    // The exit code was stored in status_ either by Start or by ServiceMain.
    return static_cast<int>(status_.win32_exit_code);
}

bool ServiceModule::LocalServiceNamed() const {
    reg::Key key;
    if (key.Open(reg::HKEY_CLASSES_ROOT, AppIdKeyPath(), reg::KEY_READ) != reg::ERROR_SUCCESS) {
        return false;
    }
    std::string service;
    // Any LocalService string under 260 characters counts; it is not compared with name_.
    return key.GetString("LocalService", service) == reg::ERROR_SUCCESS && service.size() < 260;
}

HRESULT ServiceModule::RegisterServer(bool service) {
    ComScope com;
    // Any earlier unit is removed before registering, so a switch from -Service to -RegServer
    // leaves no stale service.
    UninstallService();
    // Replaces %MODULE% in the scripts with the program path, for example in the type library's
    // linux value.
    const RegReplacements replacements{{"MODULE", options_.program}};
    const std::vector<RegScript> classes = ClassScripts(options_.program);
    // Whatever fails, nothing of the registration stays half-written.
    auto roll_back = [&](HRESULT hr) {
        for (const auto& script : classes) {
            (void)kaldera::com::UnregisterScript(script, replacements);
        }
        (void)kaldera::com::UnregisterScript(kaldera::interfaces::ServiceAppIdScript(), replacements);
        return hr;
    };
    HRESULT hr = kaldera::com::RegisterScript(kaldera::interfaces::ServiceAppIdScript(), replacements);
    if (FAILED(hr)) {
        // Rolling back also removes the AppID and class keys left by an earlier registration, so
        // the result is all or nothing.
        return roll_back(hr);
    }
    {
        reg::Key appid;
        LONG rc = appid.Open(reg::HKEY_CLASSES_ROOT, AppIdKeyPath(), reg::KEY_READ | reg::KEY_WRITE);
        if (rc != reg::ERROR_SUCCESS) {
            return roll_back(kaldera::com::HresultFromWin32(rc));
        }
        (void)appid.DeleteValue("LocalService");
        if (service) {
            rc = appid.SetString("LocalService", name_);
            if (rc == reg::ERROR_SUCCESS) {
                rc = appid.SetString("ServiceParameters", "-Service");
            }
            if (rc != reg::ERROR_SUCCESS) {
                return roll_back(kaldera::com::HresultFromWin32(rc));
            }
            // Install failures are only shown as messages; they do not change hr, and registration
            // goes on.
            InstallService();
        }
    }
    for (const auto& script : classes) {
        hr = kaldera::com::RegisterScript(script, replacements);
        if (FAILED(hr)) {
            // The unit is removed only on the path that installed it.
            if (service) {
                UninstallService();
            }
            return roll_back(hr);
        }
    }
    return S_OK;
}

HRESULT ServiceModule::UnregisterServer() {
    ComScope com;
    const RegReplacements replacements{{"MODULE", options_.program}};
    (void)kaldera::com::UnregisterScript(kaldera::interfaces::ServiceAppIdScript(), replacements);
    UninstallService();
    // Each script's failure is ignored, so everything removable is removed and S_OK is returned.
    for (const auto& script : ClassScripts(options_.program)) {
        (void)kaldera::com::UnregisterScript(script, replacements);
    }
    return S_OK;
}

void ServiceModule::ShowMessage(const char* text) const {
    std::fprintf(stderr, "%s: %s\n", name_.c_str(), text);
}

bool ServiceModule::PackagedUnitNoted() {
    // A non-empty unit name means the package owns the unit; install and uninstall then leave it
    // untouched.
    const std::string unit = installer_.PackagedUnit(name_);
    if (unit.empty()) {
        return false;
    }
    // RegisterServer calls both UninstallService and InstallService, and this flag keeps the
    // notice to one print per module.
    if (!packaged_unit_noted_) {
        packaged_unit_noted_ = true;
        std::printf(
            "%s: the unit %s is the package's: the unit, its enable state and a copy in %s are left as "
            "they are; systemctl enables, disables, starts and stops %s\n",
            name_.c_str(), unit.c_str(), installer_.unit_directory().c_str(), name_.c_str());
        std::fflush(stdout);
    }
    return true;
}

void ServiceModule::InstallService() {
    if (PackagedUnitNoted()) {
        return;
    }
    // An existing unit is left as it is rather than replaced.
    if (installer_.Exists(name_)) {
        return;
    }
    switch (installer_.Install({name_, name_, options_.program})) {
        case svc::ServiceInstaller::Failure::kNone:
            break;
        case svc::ServiceInstaller::Failure::kOpenManager:
            ShowMessage("Couldn't open service manager");
            break;
        // Any other failure kind is reported as a failure to create the service.
        default:
            ShowMessage("Couldn't create service");
            break;
    }
}

void ServiceModule::UninstallService() {
    if (PackagedUnitNoted()) {
        return;
    }
    switch (installer_.Uninstall(name_)) {
        case svc::ServiceInstaller::Failure::kNone:
            break;
        case svc::ServiceInstaller::Failure::kOpenManager:
            ShowMessage("Couldn't open service manager");
            break;
        case svc::ServiceInstaller::Failure::kOpenService:
            ShowMessage("Couldn't open service");
            break;
        default:
            ShowMessage("Service could not be deleted");
            break;
    }
}

void ServiceModule::Start() {
    if (service_) {
        // On success the dispatcher has run ServiceMain, which stored the exit code itself.
        if (svc::StartServiceCtrlDispatcher(name_, [this] { ServiceMain(); }) == svc::ERROR_SUCCESS) {
            return;
        }
        // Not started by a service manager: the system's text for "not connected", then on as a
        // local server.
        (void)TraceSystemError(ENOTCONN);
        WriteTraceLog("Start Service Error");
        // From here LogEvent prints to stdout and MessageLoop uses the local server's end check.
        service_ = false;
    }
    const DWORD code = Run();
    std::lock_guard lock(status_mutex_);
    status_.win32_exit_code = code;
}

void ServiceModule::ServiceMain() {
    {
        std::lock_guard lock(status_mutex_);
        status_.current_state = svc::SERVICE_START_PENDING;
    }
    // If no handler can be installed, ServiceMain returns without running the server.
    if (!svc::RegisterServiceCtrlHandler(name_, [this](DWORD control) { Handler(control); })) {
        LogEvent("Handler not installed");
        return;
    }
    {
        std::lock_guard lock(status_mutex_);
        status_.win32_exit_code = 0;
        status_.service_specific_exit_code = 0;
        status_.check_point = 0;
        status_.wait_hint = 0;
    }
    // Reported with the codes just cleared; Run later reports RUNNING once the classes are
    // registered.
    ReportStatus(svc::SERVICE_START_PENDING);
    const DWORD code = Run();
    {
        std::lock_guard lock(status_mutex_);
        status_.win32_exit_code = code;
    }
    // STOPPED is reported only after Run returns, that is, after MessageLoop has ended and the
    // classes are revoked.
    ReportStatus(svc::SERVICE_STOPPED);
    LogEvent("Service stopped");
}

DWORD ServiceModule::Run() {
    ComScope com;
    // COM security (any authentication, level none, identify): the RPC layer admits each client by
    // its socket's peer credentials; there is nothing to set per process.
    if (const HRESULT hr = RegisterClasses(); FAILED(hr)) {
        WriteTraceLog("Register Class Object Error [%x]\n", static_cast<unsigned>(hr));
        // As a service the failure is only traced and start-up continues.
        if (!service_) {
            // A local server that publishes nothing could never be reached nor end.
            std::fprintf(stderr, "%s: could not publish the service's classes (0x%08X)\n", name_.c_str(),
                         static_cast<unsigned>(hr));
            // Revokes the classes that registered before the one that failed, since
            // RegisterClasses stops there and cookies_ holds only those.
            RevokeClasses();
            return 1;
        }
    }
    LogEvent("Service started");
    // Without a service manager SIGTERM is no control; it still ends a local server in order.
    std::optional<svc::StopSignalWatch> stop_watch;
    if (service_) {
        ReportStatus(svc::SERVICE_RUNNING);
    } else {
        stop_watch.emplace([this] {
            // Stops the threads and the store, then wakes the loop so Run can revoke the classes.
            StopSteps();
            PostQuit();
        });
    }
    // Must come before ResumeClassObjects so that clients see the loaded entries.
    Initialise();
    // Published only once the data file is loaded: a client that starts the service and at once lists
    // the entries gets them all, not the part that the load has reached (nor none, when the load's
    // removal of the old entries comes after its first calls).
    if (const HRESULT hr = kaldera::rpc::ResumeClassObjects(); FAILED(hr)) {
        WriteTraceLog("Register Class Object Error [%x]\n", static_cast<unsigned>(hr));
        if (!service_) {
            std::fprintf(stderr, "%s: could not publish the service's classes (0x%08X)\n", name_.c_str(),
                         static_cast<unsigned>(hr));
            // Initialise has already started the threads, so they are stopped before returning.
            StopSteps();
            RevokeClasses();
            return 1;
        }
    }
    MessageLoop();
    // The stop steps may already have run from Handler, the signal watch or the idle check; here
    // they run again.
    StopSteps();
    RevokeClasses();
    return 0;
}

void ServiceModule::Initialise() {
    (void)ParameterStore().Create();
    (void)data_manager_->SetRunStatus(kRunRunning);
    svc::SetUnhandledExceptionFilter(&WriteExceptionLine);
    // The monitors start before the backup file is loaded.
    threads_->Start();
    if (data_ && options_.load_backup_file) {
        options_.load_backup_file(data_.get());
    }
}

void ServiceModule::MessageLoop() {
    // In service mode the loop only waits for PostQuit, which Handler triggers on STOP.
    std::unique_lock lock(loop_mutex_);
    while (!quit_) {
        if (service_) {
            loop_wake_.wait(lock);
            continue;
        }
        // A local server ends once a client has made objects here and now no client holds any
        // (every client connection is closed) and no server lock is held. The module's object count
        // cannot tell this: objects the service made itself come and go (a Load replaces entries)
        // while a client still holds proxies.
        loop_wake_.wait_for(lock, std::chrono::milliseconds(100));
        // A server that no client has used yet stays up, because client_objects_made_ is set only
        // by CreateInstance or LockServer(true).
        if (!quit_ && client_objects_made_.load() && server_locks_.load() == 0 &&
            kaldera::rpc::ServedConnectionCount() == 0) {
            // The loop lock is dropped while stopping so that PostQuit from another thread is not
            // held up.
            lock.unlock();
            StopSteps();
            lock.lock();
            quit_ = true;
        }
    }
}

void ServiceModule::PostQuit() {
    std::lock_guard lock(loop_mutex_);
    // Set under loop_mutex_ so a waiter in MessageLoop cannot miss the wake-up between its check
    // and its wait.
    quit_ = true;
    loop_wake_.notify_all();
}

void ServiceModule::StopSteps() {
    // Shared by every stop path: Handler, the signal watch, the idle check and the end of Run.
    threads_->SignalStop();
    ParameterStore().Release();
}

void ServiceModule::Handler(DWORD control) {
    switch (control) {
        case svc::SERVICE_CONTROL_STOP:
            StopSteps();
            // STOP_PENDING is reported before the loop is woken; ServiceMain reports STOPPED once
            // Run returns.
            ReportStatus(svc::SERVICE_STOP_PENDING);
            PostQuit();
            break;
        case svc::SERVICE_CONTROL_SHUTDOWN:
            // A shutdown is only traced and does not stop the server.
            WriteTraceLog("NT Server Shutdown");
            break;
        case svc::SERVICE_CONTROL_INTERROGATE:
            break;
        default:
            LogEvent("Bad service request");
            break;
    }
}

void ServiceModule::ReportStatus(DWORD state) {
    svc::ServiceStatus status;
    {
        std::lock_guard lock(status_mutex_);
        status_.current_state = state;
        // The status is copied under the lock, and SetServiceStatus is then called without holding
        // it.
        status = status_;
    }
    (void)svc::SetServiceStatus(status);
}

void ServiceModule::LogEvent(const char* format, ...) {
    char text[4096];
    va_list arguments;
    va_start(arguments, format);
    // Longer text is cut to 4095 characters; a formatting error leaves it empty.
    if (std::vsnprintf(text, sizeof text, format, arguments) < 0) {
        text[0] = '\0';
    }
    va_end(arguments);
    // Goes to the service event log in service mode and to stdout otherwise.
    if (service_) {
        (void)svc::ReportEvent(name_, text);
    } else {
        std::printf("%s\n", text);
        std::fflush(stdout);
    }
}

void ServiceModule::ObjectCreated() {
    // Never cleared, so once a client has made an object the local server may end as soon as it is
    // idle.
    client_objects_made_ = true;
}

void ServiceModule::LockServer(bool lock) {
    if (lock) {
        // Holding a server lock also counts as client use for MessageLoop's end check.
        server_locks_.fetch_add(1);
        client_objects_made_ = true;
    } else {
        server_locks_.fetch_sub(1);
    }
}

// Every class is registered suspended; the server's socket appears when Run resumes them, so a client
// that starts the service and at once creates one of its later classes is not refused while the rest
// are still registering.
HRESULT ServiceModule::RegisterClasses() {
    // One factory per class-table entry, each with that entry's create function; the loop stops at
    // the first registration failure.
    for (const auto& entry : options_.classes) {
        ComPtr<ServerClassFactory> factory = kaldera::com::MakeObject<ServerClassFactory>(this, entry.create);
        DWORD cookie = 0;
        const HRESULT hr = kaldera::rpc::RegisterClassObject(APPID_Tallowin, entry.clsid, factory->Identity(),
                                                             REGCLS_MULTIPLEUSE | REGCLS_SUSPENDED, &cookie);
        if (FAILED(hr)) {
            return hr;
        }
        // Kept so that RevokeClasses can withdraw exactly the classes that were registered.
        cookies_.push_back(cookie);
    }
    return S_OK;
}

void ServiceModule::RevokeClasses() {
    for (const DWORD cookie : cookies_) {
        (void)kaldera::rpc::RevokeClassObject(cookie);
    }
    // Cleared so that a second call revokes nothing; revocation failures are ignored.
    cookies_.clear();
}

}  // namespace tallowin
