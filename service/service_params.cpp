/*
 * Keeps the parameter table, which gives each parameter a registered value and a read default, and
 * turns it into registration-script values. It owns the process-wide store holder, whose reads
 * fall back to defaults and re-create a missing store. It reads the configuration into the data
 * manager: run account, trace-log pattern, logon token and plug-in refresh.
 * InstallServiceParameterReaders plugs the holder and ReadServiceConfiguration into the hooks of
 * service_objects, so GetServiceParameter and ReadConfiguration end up here.
 */
#include "service/service_params.h"

#include <cerrno>
#include <functional>
#include <stdexcept>
#include <utility>

#include "platform/base/locations.h"
#include "platform/com/activation.h"
#include "platform/com/bstr.h"
#include "platform/security/logon.h"
#include "service/common_data_mgr.h"
#include "service/run_account.h"
#include "service/service_objects.h"
#include "tracelog/tracelog.h"

namespace tallowin {

using kaldera::com::Bstr;
using kaldera::com::ComPtr;
using kaldera::com::RegFlag;
using kaldera::com::RegScriptValue;
using kaldera::com::Variant;

namespace {

// One row of the parameter table: the registered value, and the default of a read (nullopt: the
// service does not read it).
struct ParameterRow {
    const char* name;
    std::function<Variant()> registered;
    // Returning nullopt makes ServiceParameterDefault give an empty Variant for that name.
    std::function<std::optional<Variant>()> fallback;
};

Variant Text(const std::string& text) {
    return Variant(std::string_view(text));
}

const std::vector<ParameterRow>& Table() {
    // Registered values and read defaults may differ: WaitTime registers 5 but falls back to 180,
    // and LogFile registers a dated pattern but falls back to a bare prefix.
    static const std::vector<ParameterRow> table = {
        {"BackupFile", [] { return Text(kaldera::DefaultDataFilePath()); },
         [] { return Text(kaldera::DefaultDataFilePath()); }},
        {"BackupTime", [] { return Variant(3600); }, [] { return std::nullopt; }},
        {"UserTimeOut", [] { return Variant(1800); }, [] { return std::nullopt; }},
        {"ScanUserTime", [] { return Variant(30); }, [] { return Variant(30); }},
        {"RunUser", [] { return Variant("fngs8"); }, [] { return Variant("fngs8"); }},
        {"RunPass", [] { return Variant("480917"); }, [] { return Variant("480917"); }},
        {"RunDomain", [] { return Variant("internet"); }, [] { return Variant("internet"); }},
        {"ControlPass", [] { return Variant("Txzpacn.wln"); }, [] { return Variant("Txzpacn.wln"); }},
        {"WaitTime", [] { return Variant(5); }, [] { return Variant(180); }},
        {"LogFile", [] { return Text(kaldera::TraceLogDirectory() + "/Tallowin%d%m%y.log"); },
         [] { return Text(kaldera::TraceLogDirectory() + "/Tallowin"); }},
    };
    return table;
}

// Guards g_refresher, which is set by the host and read on each configuration read.
std::mutex g_refresher_mutex;
std::function<void()> g_refresher;

constexpr const char* kStoreClsidText = "{89D819C4-CE69-11D3-9CD0-00A0246E266E}";

}  // namespace

// Example: "/log/T%d.log" becomes "/log/T%%d.log".
std::string RegScriptText(std::string_view text) {
    std::string escaped;
    for (const char c : text) {
        escaped += c;
        if (c == '%') {
            escaped += '%';
        }
    }
    return escaped;
}

std::vector<RegScriptValue> RegisteredServiceParameters() {
    std::vector<RegScriptValue> values;
    for (const auto& row : Table()) {
        const Variant value = row.registered();
        // VT_I4 rows are registered as DWORD numbers; other rows are registered as escaped text,
        // and text that does not convert becomes empty.
        if (value.vt == VT_I4) {
            values.push_back({row.name, static_cast<DWORD>(value.lVal), RegFlag::None});
        } else {
            values.push_back({row.name, RegScriptText(value.ToUtf8().value_or("")), RegFlag::None});
        }
    }
    return values;
}

Variant ServiceParameterDefault(std::string_view name) {
    for (const auto& row : Table()) {
        if (name == row.name) {
            // A matching row whose fallback is nullopt is passed over, so the loop ends with an
            // empty Variant.
            if (auto fallback = row.fallback()) {
                return *fallback;
            }
        }
    }
    return {};
}

HRESULT ServiceParameterStoreHolder::Create() {
    ComPtr<IServiceParameterStore> store;
    CLSID clsid{};
    HRESULT hr = CLSIDFromString(Bstr(kStoreClsidText).get(), &clsid);
    if (SUCCEEDED(hr)) {
        hr = CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IServiceParameterStore, store.PutVoid());
    }
    if (SUCCEEDED(hr)) {
        // A store that cannot open the service's settings serves nothing: treated as no store, so
        // that each read tries again (the service key may be registered later).
        hr = store->Open(Bstr(kServiceName).get());
    }
    // Even a failed creation swaps in null, so any earlier store is dropped; it is released after
    // the lock ends, because `store` outlives the guard.
    if (FAILED(hr)) {
        WriteTraceLog("Create Serivce Parameter Error [%x]\n", static_cast<unsigned>(hr));
        store = nullptr;
    }
    std::lock_guard lock(mutex_);
    std::swap(store_, store);
    return hr;
}

void ServiceParameterStoreHolder::Release() {
    ComPtr<IServiceParameterStore> released;
    std::lock_guard lock(mutex_);
    std::swap(store_, released);
}

ComPtr<IServiceParameterStore> ServiceParameterStoreHolder::Store() {
    std::lock_guard lock(mutex_);
    return store_;
}

bool ServiceParameterStoreHolder::GetServiceParameter(const char* name, VARIANT* value,
                                                      const VARIANT& fallback) {
    (void)VariantClear(value);
    try {
        ComPtr<IServiceParameterStore> store = Store();
        if (!store) {
            throw std::runtime_error("no parameter store");
        }
        // A negative result still counts as a successful read and gives the fallback.
        if (store->GetValue(Bstr(name).get(), value) < 0) {
            (void)VariantClear(value);
            (void)VariantCopy(value, &fallback);
        }
        return true;
    } catch (...) {
        // Catches both the thrown missing-store error and anything the store's calls throw.
        WriteTraceLog("Get Parameter[%s] Occur Exception\n", name);
        (void)VariantClear(value);
        (void)VariantCopy(value, &fallback);
        // One re-creation at a time; a thread that finds the store made meanwhile does not make another.
        std::lock_guard recreating(recreate_);
        // Checked again under recreate_, so a thread that waited while another re-created the
        // store does not make a second one.
        if (!Store()) {
            (void)Create();
        }
        return false;
    }
}

ServiceParameterStoreHolder& ParameterStore() {
    static auto* holder = new ServiceParameterStoreHolder;  // service threads may outlive statics
    return *holder;
}

IntegerRead ReadIntegerParameter(const char* name, LONG fallback) {
    Variant value;
    IntegerRead read;
    // On a failed read `value` still holds the fallback, so a store that is missing with fallback
    // 30 gives threw true, converted true and value 30.
    read.threw = !GetServiceParameter(name, value.Put(), Variant(fallback));
    if (const auto number = value.ToI4()) {
        read.converted = true;
        read.value = *number;
    }
    return read;
}

std::optional<std::string> ReadTextParameter(const char* name, const std::string& fallback) {
    Variant value;
    // nullopt only for a failed read; a successful read still gives nullopt when the value does
    // not convert to text.
    if (!GetServiceParameter(name, value.Put(), Text(fallback))) {
        return std::nullopt;
    }
    return value.ToUtf8();
}

void SetPluginTreeRefresher(std::function<void()> refresher) {
    std::lock_guard lock(g_refresher_mutex);
    g_refresher = std::move(refresher);
}

void ReadServiceConfiguration(CCommonDataMgr& manager) {
    // Uses the holder directly rather than the installed reader, so a missing store throws instead
    // of falling back.
    ComPtr<IServiceParameterStore> store = ParameterStore().Store();
    if (!store) {
        throw std::runtime_error("no parameter store");
    }
    (void)store->Reload();

    // A failed read keeps the manager's previous value; otherwise the stored value or the table
    // default is used.
    auto text = [](const char* name, const std::string& previous) {
        const Variant fallback = ServiceParameterDefault(name);
        return ReadTextParameter(name, *fallback.ToUtf8()).value_or(previous);
    };
    const std::string user = text("RunUser", manager.RunUser());
    const std::string password = text("RunPass", manager.RunPassword());
    const std::string domain = text("RunDomain", manager.RunDomain());
    manager.SetRunAccount(user, password, domain);

    // The trace-log pattern changes only when the read succeeded.
    if (const auto pattern = ReadTextParameter("LogFile", *ServiceParameterDefault("LogFile").ToUtf8())) {
        (void)SetTraceLogFileName(pattern->c_str());
    }

    // The previous token is dropped before the new logon, so no token of an earlier account
    // remains whatever the outcome.
    SetRunAccountToken(nullptr);
    kaldera::security::LogonResult logon = kaldera::security::LogonUser(user, domain, password);
    if (!logon.token) {
        // The system's text of the failure, as TraceSystemError reports an error code's.
        (void)TraceDebugString("%s", logon.error.c_str());
        // And where the administrator reads the service's own lines.
        WriteTraceLog("Logon User[%s] Error: %s\n", user.c_str(), logon.error.c_str());
    }
    SetRunAccountToken(std::move(logon.token));

    std::function<void()> refresher;
    {
        std::lock_guard lock(g_refresher_mutex);
        refresher = g_refresher;
    }
    // The refresh runs only when a refresher is installed and a plug-in manager exists.
    if (refresher && ServicePluginManager()) {
        refresher();
    }
}

void InstallServiceParameterReaders() {
    // Reads made through GetServiceParameter now go to the process's store holder.
    SetServiceParameterReader([](const char* name, VARIANT* value, const VARIANT& fallback) {
        return ParameterStore().GetServiceParameter(name, value, fallback);
    });
    SetConfigurationReader(&ReadServiceConfiguration);
}

}  // namespace tallowin
