// The monitor plug-ins' shared algorithms; see plugin_base.h.
#include "plugins/common/plugin_base.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <new>
#include <vector>

#include "interfaces/registration.h"
#include "interfaces/results.h"
#include "notify/carrack.h"
#include "platform/base/locations.h"
#include "platform/com/variant.h"
#include "platform/registry/registry.h"
#include "tracelog/secret_mask.h"
#include "tracelog/tracelog.h"

namespace kaldera::plugins {

namespace {

using kaldera::com::Bstr;
using kaldera::com::Variant;

// The recipient of a notification whose entry names none: nobody, so a default pager or mail mode
// sends nothing rather than reaching a stranger.
constexpr const char* kDefaultNotifyPager = "";
constexpr const char* kDefaultNotifyMode = "http://Pager%s,%s";
// The service whose plug-in tree the module's self-registration writes.
constexpr const char* kServiceName = "Tallowin";
// Where the module logs before any entry chose a file.
constexpr const char* kModuleLogFile = "C:\\MailLog\\Tallowin";
// Bounds of a probe's time-out, in seconds.
constexpr long kMinTimeout = 1;
// 24 × 3600 = 86400 s, so a probe's time-out never exceeds one day.
constexpr long kMaxTimeout = 24L * 3600;
// A probe ends this long after the entry's time-out, so that the service, which waits exactly the
// time-out, is the one to call the check timed out; the probe thread ends right after.
constexpr std::chrono::milliseconds kDeadlineGrace{1000};

}  // namespace

void WriteTraceLogLine(const char* line) noexcept {
    // Passing the text as a "%s" argument writes any '%' in it literally instead of reading it as
    // a format.
    WriteTraceLog("%s", line);
}

// Returns true with the item's text, or with the fallback when get_InfoVal fails. A null user or a
// value that cannot convert to UTF-8 is logged and returns false, with the fallback still placed
// in out when that copy succeeds.
bool GetServiceUserParameter(IUser* user, BSTR name, std::string& out, const char* fallback) noexcept {
    try {
        out.clear();
        if (user == nullptr) {
            throw std::invalid_argument("no entry");
        }
        Variant value;
        if (FAILED(user->get_InfoVal(name, value.Put()))) {
            out = fallback;
            return true;
        }
        std::optional<std::string> text = value.ToUtf8();
        if (!text) {
            throw std::invalid_argument("item does not convert to text");
        }
        out = std::move(*text);
        return true;
    } catch (...) {
        WriteTraceLog("Get Service User Parameter Exception\n");
        try {
            out = fallback;
        } catch (...) {
            out.clear();
        }
        return false;
    }
}

// When the BSTR for the name cannot be built, a null user is passed so the shared failure path
// logs the problem and sets the fallback.
bool GetServiceUserParameter(IUser* user, const char* name, std::string& out, const char* fallback) noexcept {
    try {
        return GetServiceUserParameter(user, Bstr(name), out, fallback);
    } catch (...) {  // the name's BSTR could not be made
        return GetServiceUserParameter(nullptr, static_cast<BSTR>(nullptr), out, fallback);
    }
}

namespace {

// Unlike GetServiceUserParameter, a failed read gives an empty string rather than the fallback, so
// callers can tell a broken entry apart from a missing item.
template <class Name>
std::string ReadParameterText(IUser* user, Name name, const char* fallback) noexcept {
    std::string text;
    if (!GetServiceUserParameter(user, name, text, fallback)) {
        text.clear();
    }
    return text;
}

}  // namespace

std::string ReadParameter(IUser* user, BSTR name, const char* fallback) noexcept {
    return ReadParameterText(user, name, fallback);
}

std::string ReadParameter(IUser* user, const char* name, const char* fallback) noexcept {
    return ReadParameterText(user, name, fallback);
}

const Bstr& ItemName(const char* text) {
    // The Bstr is never freed, so a function-local static reference to it stays valid for the rest
    // of the program.
    return *new Bstr(text);
}

std::chrono::steady_clock::time_point ProbeDeadline(IUser* user) noexcept {
    // The name is built once, on the first call.
    static const Bstr& timeoutItem = ItemName("Monitor_Timeout (s)");
    // A set item of "30" gives now + 30 s + 1 s. A missing item uses "10", giving 11 s. A null
    // user or non-numeric text makes atol return 0, which is clamped to 1 s, giving 2 s.
    const long seconds =
        std::clamp(std::atol(ReadParameter(user, timeoutItem, "10").c_str()), kMinTimeout, kMaxTimeout);
    return std::chrono::steady_clock::now() + std::chrono::seconds(seconds) + kDeadlineGrace;
}

std::string LogFilePath(const std::string& text) {
    std::string path = text;
    std::replace(path.begin(), path.end(), '\\', '/');
    // Only a path starting with a letter and ':' counts as a drive path; any other path is
    // returned with backslashes turned into slashes.
    const bool drive =
        path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':';
    if (!drive) {
        return path;
    }
    const std::size_t slash = path.find_last_of('/');
    // "C:/MailLog/Tallowin" keeps "Tallowin". "C:x.log" has no slash, so the two drive characters
    // are cut off, leaving "x.log".
    const std::string name = slash == std::string::npos ? path.substr(2) : path.substr(slash + 1);
    return TraceLogDirectory() + "/" + name;
}

void RunItemCommand(IUser* user, const char* item, const char* word, const char* kind) noexcept {
    try {
        std::string command;
        // The fallback "Def" is 3 characters, so a missing item starts nothing. Any command of 4
        // or fewer characters is skipped too.
        if (!GetServiceUserParameter(user, item, command, "Def") || command.size() <= 4) {
            return;
        }
        // ExecCmd is handed a writable, NUL-terminated copy of the command.
        std::vector<char> line(command.begin(), command.end());
        line.push_back('\0');
        const int started = ExecCmd(line.data());
        // The command as it was started, with any credential it carries masked.
        const std::string logged = tracelog::MaskSecrets(command);
        // A result of 1 or more is logged as started; 0 or less is logged as failed.
        if (started >= 1) {
            WriteTraceLog("%s Monitor Excute %sCommand [%s] Successful\n", word, kind, logged.c_str());
        } else {
            WriteTraceLog("%s Monitor Excute %sCommand [%s] Fail\n", word, kind, logged.c_str());
        }
    } catch (...) {
        // Out of memory: the command is not started; the method still reports S_OK.
    }
}

// Returns S_OK only when SendNotify reports success (nonzero). A failed send or an exception gives
// E_FAIL.
HRESULT SendEntryNotification(IUser* user) noexcept {
    try {
        const std::string msg = ReadParameter(user, "Monitor_Notify Msg", "Def Msg");
        const std::string pager = ReadParameter(user, "Monitor_Notify Pager", kDefaultNotifyPager);
        const std::string mode = ReadParameter(user, "Monitor_Notify Mode", kDefaultNotifyMode);
        const bool sent = SendNotify(mode.c_str(), pager.c_str(), msg.c_str()) != 0;
        // A gateway URL may hold the gateway's credentials (user information, a password in the query).
        const std::string logged_mode = tracelog::MaskSecrets(mode);
        if (sent) {
            WriteTraceLog("Send Notify Successful:[Mode:%s] To%s Msg:%s", logged_mode.c_str(), pager.c_str(),
                          msg.c_str());
            return S_OK;
        }
        WriteTraceLog("Send Notify Fail:[Mode:%s] To%s Msg:%s", logged_mode.c_str(), pager.c_str(),
                      msg.c_str());
    } catch (...) {
    }
    return E_FAIL;
}

void InitLogFile(IUser* user, const char* default_log) noexcept {
    try {
        std::string file;
        // The file is changed whenever the read succeeds, including when the item is missing and
        // default_log is used. A failed read leaves the current trace log file unchanged.
        if (GetServiceUserParameter(user, "Monitor_LogFile", file, default_log)) {
            (void)SetTraceLogFileName(LogFilePath(file).c_str());
        }
    } catch (...) {
    }
}

// Each parameter is declared as a BSTR item and then given its value; the results of both calls
// are ignored. An exception ends the loop, leaving later parameters undeclared.
void DeclareParameters(IUser* user, std::span<const OwnParameter> parameters) noexcept {
    if (user == nullptr) {
        return;
    }
    try {
        for (const OwnParameter& parameter : parameters) {
            const Bstr name(parameter.name);
            (void)user->put_InfoName(VT_BSTR, name);
            (void)user->put_InfoVal(name, Variant(parameter.value));
        }
    } catch (...) {
    }
}

HRESULT RegisterPluginRecord(BSTR service_name, const std::string& plugin_id,
                             const std::string& plugin_name) noexcept {
    try {
        const std::string service = kaldera::com::BstrToUtf8(service_name);
        // The unique_ptr releases the key on every return below. An empty service name never looks
        // up a key.
        const std::unique_ptr<reg::Key> tree =
            service.empty() ? nullptr : CarrackTakeKey(GetServicePluginKey(service.c_str()));
        if (!tree || !tree->IsOpen()) {
            return KALDERA_E_NOPLUGINKEY;
        }
        reg::Key function;
        // The monitor function key must already exist; only the keys below it are created.
        if (function.Open(*tree, kMonitorFunctionID, reg::KEY_ALL_ACCESS) != reg::ERROR_SUCCESS) {
            return KALDERA_E_NOFUNCTIONKEY;
        }
        reg::Key plugin;
        if (plugin.Create(function, plugin_id, reg::KEY_ALL_ACCESS) != reg::ERROR_SUCCESS) {
            return KALDERA_E_PLUGINCLSIDKEY;
        }
        (void)plugin.SetString("PluginName", plugin_name);
        reg::Key user;
        // A failure to create the per-name subkey still returns S_OK, because PluginName is
        // already written.
        if (user.Create(plugin, plugin_name, reg::KEY_ALL_ACCESS) == reg::ERROR_SUCCESS) {
            (void)user.SetString("", "User");
        }
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_FAIL;
    }
}

HRESULT UnregisterPluginRecord(BSTR service_name, const std::string& plugin_id) noexcept {
    try {
        const std::string service = kaldera::com::BstrToUtf8(service_name);
        const std::unique_ptr<reg::Key> tree =
            service.empty() ? nullptr : CarrackTakeKey(GetServicePluginKey(service.c_str()));
        if (!tree || !tree->IsOpen()) {
            return KALDERA_E_NOPLUGINKEY;
        }
        reg::Key function;
        if (function.Open(*tree, kMonitorFunctionID, reg::KEY_ALL_ACCESS) != reg::ERROR_SUCCESS) {
            return KALDERA_E_NOFUNCTIONKEY;
        }
        reg::Key plugin;
        if (plugin.Open(function, plugin_id, reg::KEY_READ | reg::KEY_WRITE) != reg::ERROR_SUCCESS) {
            return KALDERA_E_PLUGINCLSIDKEY;
        }
        std::string selector;
        // Index 0 is read each time because every deletion shifts the remaining subkeys down. The
        // loop ends once enumeration finds no subkey left.
        while (plugin.EnumKey(0, selector) == reg::ERROR_SUCCESS) {
            if (plugin.DeleteTree(selector) != reg::ERROR_SUCCESS) {
                return KALDERA_E_PLUGINCLSIDKEY;
            }
        }
        plugin.Close();
        // The plugin key is deleted only after its subkeys are gone and its own handle is closed.
        if (function.DeleteKey(plugin_id) != reg::ERROR_SUCCESS) {
            return KALDERA_E_PLUGINCLSIDKEY;
        }
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_FAIL;
    }
}

HRESULT ModuleRegisterPlugin(IServicePlugin* plugin, const PluginTraits& traits,
                             std::span<const kaldera::com::ClassEntry> classes,
                             const std::string& module_path, bool unregister) noexcept {
    try {
        const Bstr service(kServiceName);
        HRESULT record = E_FAIL;
        if (plugin != nullptr) {
            // With a null plugin the record result stays E_FAIL; either way it is only logged and
            // never changes the return value.
            record = unregister ? plugin->Unregister(service) : plugin->Register(service);
        }
        if (traits.log_register_result) {
            WriteTraceLog("Register Plugin Res = %x\n", static_cast<unsigned>(record));
        }
        if (unregister) {
            (void)kaldera::com::ModuleUnregister(classes, module_path);
            return S_OK;
        }
        return kaldera::com::ModuleRegister(classes, module_path);
    } catch (...) {
        return E_FAIL;
    }
}

void StartModuleTraceLog() noexcept {
    try {
        (void)SetTraceLogFileName(LogFilePath(kModuleLogFile).c_str());
    } catch (...) {
    }
}

}  // namespace kaldera::plugins
