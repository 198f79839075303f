// Activation: creating objects by CLSID or ProgID through the registry, the way the system's code
// expects of CoCreateInstance.
//
// CoGetClassObject / CoCreateInstance look, in this order:
//   1. class objects registered in this process with CoRegisterClassObject whose class context
//      overlaps the requested one;
//   2. (CLSCTX_INPROC_SERVER or _HANDLER requested) the shared object named by the default value of
//      HKCR\CLSID\{clsid}\InprocServer32, loaded with dlopen (once; kept loaded until
//      CoFreeUnusedLibraries finds its DllCanUnloadNow answering S_OK), through its DllGetClassObject;
//   3. (CLSCTX_LOCAL_SERVER or _REMOTE_SERVER requested) HKCR\CLSID\{clsid}\LocalServer32: handed to the
//      out-of-process activator installed with SetLocalServerActivator (the RPC layer). With no
//      activator installed the result is CO_E_SERVER_EXEC_FAILURE.
// A CLSID without a registry key (and no registered class object) gives REGDB_E_CLASSNOTREG, as does
// a key that names no server for the requested context.
//
// The runtime's state (registered class objects, loaded modules, the activator) is one per process:
// every image linking this library (executables, shared objects) finds the executable's copy through
// the exported symbol KalderaComRuntimeV1, so an object created inside a plug-in or inside the outside
// module activates through the same tables as the program that loaded it.
//
// Nothing here throws.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/base/wintypes.h"
#include "platform/com/unknown.h"

inline constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
inline constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;
inline constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
inline constexpr DWORD CLSCTX_REMOTE_SERVER = 0x10;
inline constexpr DWORD CLSCTX_INPROC = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER;
inline constexpr DWORD CLSCTX_SERVER = CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;
inline constexpr DWORD CLSCTX_ALL =
    CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;  // 0x17

inline constexpr DWORD COINIT_MULTITHREADED = 0x0;
inline constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;

inline constexpr DWORD REGCLS_SINGLEUSE = 0;
inline constexpr DWORD REGCLS_MULTIPLEUSE = 1;
inline constexpr DWORD REGCLS_MULTI_SEPARATE = 2;
// With a local server's registration (platform/rpc): registered now, reachable by other processes only
// once ResumeClassObjects is called, so a server publishes all its classes at one moment.
inline constexpr DWORD REGCLS_SUSPENDED = 4;

// Per-thread initialisation, counted: S_OK the first time on a thread, S_FALSE after. Objects here are
// free-threaded, so the apartment model is accepted and not enforced.
[[nodiscard]] HRESULT CoInitializeEx(void* reserved, DWORD coinit);
[[nodiscard]] HRESULT CoInitialize(void* reserved);
void CoUninitialize();

[[nodiscard]] HRESULT CoGetClassObject(REFCLSID clsid, DWORD clsctx, void* server_info, REFIID iid,
                                       void** ppv);
// Class object, then IClassFactory::CreateInstance. Aggregation (`outer` not null) is not supported by
// the system's classes (CLASS_E_NOAGGREGATION from their factories).
[[nodiscard]] HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD clsctx, REFIID iid, void** ppv);

// HKCR\<progid>\CLSID (default value). CO_E_CLASSSTRING when the ProgID is not registered or its CLSID
// text is malformed. A text in braces is taken as a CLSID itself.
[[nodiscard]] HRESULT CLSIDFromProgID(LPCOLESTR progid, CLSID* clsid);
[[nodiscard]] HRESULT CLSIDFromString(LPCOLESTR text, CLSID* clsid);
// The ProgID of HKCR\CLSID\{clsid}\ProgID; REGDB_E_CLASSNOTREG when missing. The result is allocated
// with SysAllocString-compatible memory: free it with SysFreeString.
[[nodiscard]] HRESULT ProgIDFromCLSID(REFCLSID clsid, BSTR* progid);

// Makes `factory` (a class object, usually an IClassFactory) reachable for `clsid` in this process;
// `cookie` identifies the registration for CoRevokeClassObject. The runtime keeps a reference.
[[nodiscard]] HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown* factory, DWORD clsctx, DWORD flags,
                                            DWORD* cookie);
[[nodiscard]] HRESULT CoRevokeClassObject(DWORD cookie);
// Unloads the in-process servers whose DllCanUnloadNow answers S_OK.
void CoFreeUnusedLibraries();

namespace kaldera::com {

// What the out-of-process activator is asked for.
struct LocalServerRequest {
    CLSID clsid;
    DWORD clsctx = 0;
    std::string machine;         // "" for this machine; else the host named by the caller
    std::string server_command;  // LocalServer32's default value ("" when the key has none)
    std::string appid;           // the CLSID key's AppID value, "" when none
};

// Creates an instance of a class served by another process (or machine) and gives its interface `iid`.
using LocalServerActivator =
    std::function<HRESULT(const LocalServerRequest& request, REFIID iid, void** ppv)>;

// While an object of this class lives, activation on its thread for this machine (CoGetClassObject,
// CoCreateInstance, CreateInstanceOn) keeps each class object it finds, by CLSID and class context, and
// reuses it: a burst of creations of a few classes (a load binding thousands of entries to their
// plug-ins) reads the registry once per class instead of once per object. Registrations and the
// registry are read afresh once the object is gone. An inner object on the same thread adds nothing;
// the outermost keeps the class objects (and their modules loaded) until it ends.
class ClassObjectCache {
public:
    ClassObjectCache();
    ~ClassObjectCache();
    ClassObjectCache(const ClassObjectCache&) = delete;
    ClassObjectCache& operator=(const ClassObjectCache&) = delete;

    struct Entries;

private:
    std::unique_ptr<Entries> entries_;  // null for an inner object
};

// Installs (or, with an empty function, removes) the process's out-of-process activator.
void SetLocalServerActivator(LocalServerActivator activator);

// CoCreateInstance on a named machine: "" , ".", "localhost" and this host's own name mean this
// machine (plain CoCreateInstance); any other name goes to the activator with `machine` set (the
// class must be LocalServer32-registered here too) and fails with CO_E_SERVER_EXEC_FAILURE when no
// activator is installed.
[[nodiscard]] HRESULT CreateInstanceOn(std::string_view machine, REFCLSID clsid, DWORD clsctx, REFIID iid,
                                       void** ppv);
bool IsLocalMachine(std::string_view machine);

// The CLSID of a ProgID (UTF-8), or CO_E_CLASSSTRING.
[[nodiscard]] HRESULT ClsidFromProgId(std::string_view progid, CLSID* clsid);

// HRESULT of a registry or system error code (0x8007xxxx).
constexpr HRESULT HresultFromWin32(long code) {
    return code <= 0 ? static_cast<HRESULT>(code)
                     : static_cast<HRESULT>((static_cast<std::uint32_t>(code) & 0xFFFF) | 0x80070000u);
}

}  // namespace kaldera::com
