// The service-wide objects and settings that the data manager and the entries reach. The service host
// installs them when the process starts, before any entry exists; tests install their own. Each read
// takes its own reference, so a replacement never pulls an object from under a caller.
#pragma once

#include <functional>

#include "interfaces/tallowin.h"
#include "platform/com/comptr.h"
#include "platform/com/variant.h"

namespace tallowin {

class CCommonDataMgr;

// The plug-in manager that binds entries to plug-ins; null when the service has none.
kaldera::com::ComPtr<IServicePluginMgr> ServicePluginManager();
void SetServicePluginManager(IServicePluginMgr* manager);

// Reads a service parameter: `value` gets the stored value, or `fallback` when there is none. False
// (with `value` = `fallback`) when the parameter store failed outright. Installed by the host over its
// parameter store; without one every read fails.
using ServiceParameterReader = std::function<bool(const char* name, VARIANT* value, const VARIANT& fallback)>;
void SetServiceParameterReader(ServiceParameterReader reader);
[[nodiscard]] bool GetServiceParameter(const char* name, VARIANT* value, const VARIANT& fallback);

// Reads the service configuration into the data manager (run account, trace-log pattern, log-on,
// plug-in list) under the data manager's lock; throws when the parameter store is missing. Installed
// by the host; without one, reading the configuration fails as if there were no store.
using ConfigurationReader = std::function<void(CCommonDataMgr& manager)>;
void SetConfigurationReader(ConfigurationReader reader);
void ReadConfiguration(CCommonDataMgr& manager);

// Creates a ServiceUser object (the outside caller class, class context 0x17).
[[nodiscard]] HRESULT CreateServiceUser(kaldera::com::ComPtr<IServiceUser>& user);

}  // namespace tallowin
