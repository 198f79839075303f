/*
 * Holds the process-wide plug-in manager, parameter reader and configuration reader behind one
 * mutex. Setters swap a replacement in under the lock, and readers copy the reference or the
 * function under the lock and call it after releasing it. A reader may therefore run while another
 * thread installs a new one, and it never runs with the mutex held.
 */
#include "service/service_objects.h"

#include <mutex>
#include <stdexcept>
#include <utility>

#include "platform/com/activation.h"

namespace tallowin {

namespace {

struct ServiceObjects {
    std::mutex mutex;
    kaldera::com::ComPtr<IServicePluginMgr> pluginManager;
    ServiceParameterReader parameterReader;
    ConfigurationReader configurationReader;
};

ServiceObjects& Objects() {
    static ServiceObjects* objects = new ServiceObjects;  // never freed: service threads outlive statics
    return *objects;
}

}  // namespace

kaldera::com::ComPtr<IServicePluginMgr> ServicePluginManager() {
    std::lock_guard lock(Objects().mutex);
    return Objects().pluginManager;
}

void SetServicePluginManager(IServicePluginMgr* manager) {
    // `replaced` is declared before the lock, so the lock is released first and the previous
    // manager is released afterwards, outside the mutex.
    kaldera::com::ComPtr<IServicePluginMgr> replaced(manager);
    std::lock_guard lock(Objects().mutex);
    std::swap(Objects().pluginManager, replaced);
}

void SetServiceParameterReader(ServiceParameterReader reader) {
    std::lock_guard lock(Objects().mutex);
    Objects().parameterReader = std::move(reader);
}

bool GetServiceParameter(const char* name, VARIANT* value, const VARIANT& fallback) {
    ServiceParameterReader reader;
    {
        std::lock_guard lock(Objects().mutex);
        // The copy keeps the reader alive even if a concurrent Set replaces it, and lets it run
        // without the mutex.
        reader = Objects().parameterReader;
    }
    if (reader) {
        return reader(name, value, fallback);
    }
    (void)VariantCopy(value, &fallback);
    return false;
}

void SetConfigurationReader(ConfigurationReader reader) {
    std::lock_guard lock(Objects().mutex);
    Objects().configurationReader = std::move(reader);
}

void ReadConfiguration(CCommonDataMgr& manager) {
    ConfigurationReader reader;
    {
        std::lock_guard lock(Objects().mutex);
        reader = Objects().configurationReader;
    }
    if (!reader) {
        // Same text as the store's own missing-store failure, so both cases read alike to callers.
        throw std::runtime_error("no parameter store");
    }
    reader(manager);
}

HRESULT CreateServiceUser(kaldera::com::ComPtr<IServiceUser>& user) {
    return CoCreateInstance(CLSID_ServiceUser, nullptr, CLSCTX_ALL, IID_IServiceUser, user.PutVoid());
}

}  // namespace tallowin
