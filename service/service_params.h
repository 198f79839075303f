// The service's parameters: the named values of the key
// HKLM\SOFTWARE\Brenholt\KALDERA\Services\Tallowin\Parameters, read through the parameter store (the outside
// class ServiceParameterStore), each read with a built-in default so the service runs with a missing or
// broken store; the configuration reading of the data manager; the log-on of the run account and its
// impersonation.
//
// Parameters (registered value / default when the read fails):
//   BackupFile    text  <data file> / <data file>          data file loaded at start
//   BackupTime    int   3600 / (not read)
//   UserTimeOut   int   1800 / (not read)
//   ScanUserTime  int   30 / 30                              scan thread's seconds per wait; 0 gives 30
//   RunUser       text  "fngs8" / "fngs8"                    run account
//   RunPass       text  "480917" / "480917"
//   RunDomain     text  "internet" / "internet"
//   ControlPass   text  "Txzpacn.wln" / "Txzpacn.wln"        IServiceControl's password
//   WaitTime      int   5 / 180                              seconds before the monitors start; 0 gives 180
//   LogFile       text  <trace dir>/Tallowin%d%m%y.log / <trace dir>/Tallowin   trace-log pattern
// <data file> is kaldera::DefaultDataFilePath(), <trace dir> kaldera::TraceLogDirectory().
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "interfaces/tallowin.h"
#include "platform/com/comptr.h"
#include "platform/com/regscript.h"
#include "platform/com/variant.h"

namespace tallowin {

class CCommonDataMgr;

// `text` as literal text of a registration script: every '%' doubled (the LogFile pattern's date codes
// and any '%' of a path stay as they are once registered).
std::string RegScriptText(std::string_view text);

// The registered values, for the service key's registration script.
std::vector<kaldera::com::RegScriptValue> RegisteredServiceParameters();
// The built-in default of a parameter that the service reads (VT_EMPTY for any other name).
kaldera::com::Variant ServiceParameterDefault(std::string_view name);

// The process's parameter store. Thread-safe: reads copy the store's reference under a lock and call
// it outside; re-creations after failed reads happen one at a time.
class ServiceParameterStoreHolder {
public:
    // Creates the store from the text of its CLSID (class context 0x17) and opens it with the
    // service name. A failure of either writes "Create Serivce Parameter Error [%x]\n" with the
    // HRESULT to the trace log and leaves no store.
    HRESULT Create();
    // Releases the store (the stop control).
    void Release();
    kaldera::com::ComPtr<IServiceParameterStore> Store();

    // Clears `value` and asks the store; a negative result gives `fallback`. True. With no store
    // (or a store that throws): writes "Get Parameter[%s] Occur Exception\n", gives `fallback`,
    // creates the store anew and gives false.
    bool GetServiceParameter(const char* name, VARIANT* value, const VARIANT& fallback);

private:
    std::mutex mutex_;
    std::mutex recreate_;
    kaldera::com::ComPtr<IServiceParameterStore> store_;
};

// The holder that GetServiceParameter and ReadConfigData of this process use.
ServiceParameterStoreHolder& ParameterStore();

// A parameter read as an integer or as text through the process's store: nullopt when the read
// threw (no store) or the value does not convert (text that is no number, a number beyond 32 bits).
struct IntegerRead {
    bool threw = false;      // the store was missing or failed
    bool converted = false;  // the value is a 32-bit integer
    LONG value = 0;
};
IntegerRead ReadIntegerParameter(const char* name, LONG fallback);
std::optional<std::string> ReadTextParameter(const char* name, const std::string& fallback);

// The body of CCommonDataMgr::ReadConfigData (called under the data manager's lock): reloads the
// store (throws when there is none), reads the run account and the trace-log pattern, logs the run
// account on (a failure is reported with the system's text to the debug output and leaves no token)
// and has the plug-in tree re-read.
void ReadServiceConfiguration(CCommonDataMgr& manager);

// Makes the plug-in manager re-read its registry tree; installed by the host with the plug-in manager.
void SetPluginTreeRefresher(std::function<void()> refresher);

// Installs the store's reader and the configuration reader into the service objects (service_objects.h).
void InstallServiceParameterReaders();

}  // namespace tallowin
