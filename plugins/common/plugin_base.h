// What the three monitor plug-ins (Inkhorn, Gablet, Dovecourt) share: the identity strings, the
// IServicePlugin methods with the registry record they write under the service's plug-in tree, the
// entry-parameter reader, the recovery and return-to-normal commands, the notification, the common
// half of Init, self-registration and the module's start-up.
//
// A plug-in is one class
//     class GabletMonitor final : public kaldera::plugins::MonitorPluginBase<GabletMonitor> { ... };
// that gives its `static const PluginTraits& Traits()` and its own `Monitor`, plus one line
//     KALDERA_MONITOR_PLUGIN_MODULE(GabletMonitor)
// for the module's entry points.
//
// Threads: an object is called from the entry's monitor thread, its probe threads and the console at
// once. No method takes a lock: they share only the constant identity, the user name (written once,
// by the first Init, before the init flag is published) and the init flag. Protocol clients are made
// per call by the plug-ins' Monitor.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <span>
#include <string>

#include "interfaces/plugins.h"
#include "interfaces/registration.h"
#include "interfaces/tallowin.h"
#include "platform/com/bstr.h"
#include "platform/com/module.h"

namespace kaldera::plugins {

// One of a plug-in's own entry items, declared by Init with its first value.
struct OwnParameter {
    const char* name;
    const char* value;
};

struct PluginTraits {
    const PluginIdentity& identity;
    // File name of the plug-in's default log, in the trace-log folder ("pop3.log", ...).
    const char* default_log;
    // First word of the command log lines ("Pop3", "Web", "Smtp").
    const char* word;
    // Items that Init declares, in order.
    std::span<const OwnParameter> own_parameters;
    // DllRegisterServer logs the result of Register ("Register Plugin Res = %x").
    bool log_register_result;
};

// --- the shared algorithms (free functions, so each is written once for the three plug-ins) ---

// Reads the entry item `name` as text: the item's value converted to text; `fallback` when the entry
// has no such item (or it does not convert). Returns false, with `out` empty and the line "Get Service
// User Parameter Exception", when the read itself failed (a null entry, an allocation failure).
bool GetServiceUserParameter(IUser* user, BSTR name, std::string& out, const char* fallback) noexcept;
bool GetServiceUserParameter(IUser* user, const char* name, std::string& out, const char* fallback) noexcept;
// The same, giving the text (empty after a failed read).
std::string ReadParameter(IUser* user, BSTR name, const char* fallback) noexcept;
std::string ReadParameter(IUser* user, const char* name, const char* fallback) noexcept;
// An item name made once as the BSTR that reads pass, for the items read on every check. Never freed:
// checks may still run on probe threads while the process's statics are destroyed.
const kaldera::com::Bstr& ItemName(const char* text);

// The time by which a probe of this entry must have ended: now + "Monitor_Timeout (s)" (default 10,
// at least 1 second) + 1 second of grace, so the service's own wait ends first.
std::chrono::steady_clock::time_point ProbeDeadline(IUser* user) noexcept;

// Maps a log-file text of an entry to a file of this system: a drive path ("c:\maillog\x.log") becomes
// the file of that name in the trace-log folder; "\" separators become "/"; anything else is kept.
std::string LogFilePath(const std::string& text);

// Runs the command held in `item` when it is longer than 4 characters, logging "<word> Monitor Excute
// <kind>Command [<command>] Successful" or "... Fail" with the command as it was started (credentials
// masked, tracelog/secret_mask.h); `kind` is "" or "Succ ".
void RunItemCommand(IUser* user, const char* item, const char* word, const char* kind) noexcept;
// Sends the entry's notification; S_OK when it went out, else E_FAIL. The logged mode has its
// credentials masked.
HRESULT SendEntryNotification(IUser* user) noexcept;
// Init's common frame: the log file, then (first call only, `declare` true) the own parameters.
void InitLogFile(IUser* user, const char* default_log) noexcept;
void DeclareParameters(IUser* user, std::span<const OwnParameter> parameters) noexcept;
// IServicePlugin::Register / Unregister on the plug-in tree of `service_name`.
HRESULT RegisterPluginRecord(BSTR service_name, const std::string& plugin_id,
                             const std::string& plugin_name) noexcept;
HRESULT UnregisterPluginRecord(BSTR service_name, const std::string& plugin_id) noexcept;
// DllRegisterServer / DllUnregisterServer of a plug-in: the record under the service "Tallowin"
// through `plugin` (null when it could not be made), then the classes' scripts.
HRESULT ModuleRegisterPlugin(IServicePlugin* plugin, const PluginTraits& traits,
                             std::span<const kaldera::com::ClassEntry> classes,
                             const std::string& module_path, bool unregister) noexcept;
// Module start-up: the trace log's pattern before any entry sets one.
void StartModuleTraceLog() noexcept;
// One trace line with no arguments.
void WriteTraceLogLine(const char* line) noexcept;

template <class Derived>
class MonitorPluginBase : public kaldera::com::Object<Derived, IWatchmere, IServicePlugin> {
public:
    MonitorPluginBase()
        : PluginName(Derived::Traits().identity.module),
          FunctionID(kMonitorFunctionID),
          PluginID(kaldera::com::GuidToString(Derived::Traits().identity.clsid)) {}

    // --- IWatchmere (Monitor is the plug-in's own) ---
    HRESULT get_Server(BSTR* pVal) override {
        if (pVal != nullptr) {
            *pVal = nullptr;
        }
        return S_OK;
    }
    HRESULT put_Server(BSTR) override { return S_OK; }
    HRESULT ExcuteCommand(IUser* pUser) override {
        RunItemCommand(pUser, "Monitor_Command", Derived::Traits().word, "");
        return S_OK;
    }
    HRESULT NotifySucc(IUser* pUser) override;
    HRESULT Notify(IUser* pUser) override { return SendEntryNotification(pUser); }
    HRESULT Init(IUser* pUser) override {
        InitLogFile(pUser, Derived::Traits().default_log);
        std::call_once(init_once_, [&] {
            DeclareParameters(pUser, Derived::Traits().own_parameters);
            kaldera::com::Bstr name;
            if (pUser != nullptr && SUCCEEDED(pUser->get_UserName(name.Put()))) {
                user_name_ = name.utf8();
            }
            init_.store(true, std::memory_order_release);
        });
        return S_OK;
    }

    // --- IServicePlugin ---
    HRESULT get_PluginName(BSTR* pVal) override { return Copy(PluginName, pVal); }
    HRESULT get_FunctionID(BSTR* pVal) override { return Copy(FunctionID, pVal); }
    HRESULT get_PluginID(BSTR* pVal) override { return Copy(PluginID, pVal); }
    HRESULT Register(BSTR szServiceName) override {
        return RegisterPluginRecord(szServiceName, PluginID, PluginName);
    }
    HRESULT Unregister(BSTR szServiceName) override {
        return UnregisterPluginRecord(szServiceName, PluginID);
    }

protected:
    // The entry's name as the first Init read it ("" before).
    std::string UserName() const {
        return init_.load(std::memory_order_acquire) ? user_name_ : std::string();
    }

private:
    static HRESULT Copy(const std::string& text, BSTR* out) {
        if (out == nullptr) {
            return E_POINTER;
        }
        *out = kaldera::com::Bstr(text).Detach();
        return *out != nullptr ? S_OK : E_OUTOFMEMORY;
    }

    const std::string PluginName;
    const std::string FunctionID;
    const std::string PluginID;
    std::once_flag init_once_;
    std::atomic<bool> init_{false};
    std::string user_name_;
};

template <class Derived>
HRESULT MonitorPluginBase<Derived>::NotifySucc(IUser* pUser) {
    WriteTraceLogLine("Work Begin Normal\n");
    RunItemCommand(pUser, "Monitor_Command_Succ", Derived::Traits().word, "Succ ");
    return S_OK;
}

}  // namespace kaldera::plugins

// The module of a plug-in: its class table (the class script of the plug-in) and the four entry
// points. DllRegisterServer / DllUnregisterServer also write / remove the plug-in's record under the
// service's plug-in tree, through an object made directly.
#define KALDERA_MONITOR_PLUGIN_MODULE(Class)                                                               \
    namespace {                                                                                            \
    kaldera::com::RegScript PluginClassScript() {                                                          \
        return kaldera::interfaces::PluginScript(Class::Traits().identity);                                \
    }                                                                                                      \
    const kaldera::com::ClassEntry kPluginClasses[] = {                                                    \
        {&Class::Traits().identity.clsid, &kaldera::com::ClassObjectOf<Class>, &PluginClassScript},        \
    };                                                                                                     \
    HRESULT PluginModuleRegister(bool unregister) noexcept {                                               \
        kaldera::com::ComPtr<IServicePlugin> object;                                                       \
        (void)kaldera::com::CreateObject<Class>(IID_IServicePlugin, object.PutVoid());                     \
        return kaldera::plugins::ModuleRegisterPlugin(                                                     \
            object.get(), Class::Traits(), kPluginClasses,                                                 \
            kaldera::com::ModulePathOf(reinterpret_cast<const void*>(&PluginModuleRegister)), unregister); \
    }                                                                                                      \
    [[gnu::constructor]] void PluginModuleStart() {                                                        \
        kaldera::plugins::StartModuleTraceLog();                                                           \
    }                                                                                                      \
    }                                                                                                      \
    KALDERA_COM_CLASS_OBJECTS(kPluginClasses)                                                              \
    extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer() {                        \
        return PluginModuleRegister(false);                                                                \
    }                                                                                                      \
    extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer() {                      \
        return PluginModuleRegister(true);                                                                 \
    }
