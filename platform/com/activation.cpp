/*
 * Finds a class object for a CLSID and creates instances through its IClassFactory, looking first
 * at objects registered in this process, then at an InprocServer32 shared object loaded with
 * dlopen, then at the installed out-of-process activator. Registrations, loaded modules and the
 * activator live in one RuntimeState guarded by its mutex, which Runtime() locates through the
 * exported KalderaComRuntimeV1 symbol. CoCreateInstance and CreateInstanceOn go through
 * CreateThroughFactory to GetClassObject, which checks the thread's ClassObjectCache entries, when
 * one is alive, before FindClassObject reads registrations and the registry. The C-style entry
 * points catch every exception and turn it into an HRESULT.
 */
#include "platform/com/activation.h"

#include <dlfcn.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <vector>

#include "platform/com/comptr.h"
#include "platform/com/module.h"
#include "platform/com/object.h"
#include "platform/registry/registry.h"

namespace kaldera::com {
namespace {

// One CoRegisterClassObject entry, keyed by its cookie; `object` holds a reference to the factory
// until CoRevokeClassObject.
struct Registration {
    CLSID clsid;
    ComPtr<IUnknown> object;
    DWORD clsctx;
};

// A module kept in RuntimeState::modules always has get_class_object set, because LoadModule
// refuses it otherwise; can_unload_now may be null, and CoFreeUnusedLibraries then never unloads
// it.
struct LoadedModule {
    void* handle = nullptr;
    DllGetClassObjectFn get_class_object = nullptr;
    DllCanUnloadNowFn can_unload_now = nullptr;
};

// One per process (see activation.h). Its layout is shared by every image linking this library.
struct RuntimeState {
    std::mutex mutex;
    std::map<DWORD, Registration> registrations;
    // Cookies start at 1 and only grow, so 0 is not handed out until the counter wraps.
    DWORD next_cookie = 1;
    std::map<std::string, LoadedModule> modules;  // by the path InprocServer32 names
    LocalServerActivator activator;
};

}  // namespace
}  // namespace kaldera::com

// Exported from every image; the first definition in the process's global scope (the executable's)
// is the one every image uses.
extern "C" __attribute__((visibility("default"))) void* KalderaComRuntimeV1() {
    // Each image that defines this function has its own static; only the copy that Runtime() finds
    // is actually used.
    static kaldera::com::RuntimeState state;
    return &state;
}

namespace kaldera::com {
namespace {

RuntimeState& Runtime() {
    // Resolved once per image: dlsym with RTLD_DEFAULT returns the first exported definition in
    // the global scope, and only when it finds none does this image fall back to its own state.
    static RuntimeState* const state = [] {
        using Getter = void* (*)();
        auto shared = reinterpret_cast<Getter>(dlsym(RTLD_DEFAULT, "KalderaComRuntimeV1"));
        return static_cast<RuntimeState*>(shared ? shared() : KalderaComRuntimeV1());
    }();
    return *state;
}

std::string ClsidKeyPath(REFCLSID clsid) {
    return "CLSID\\" + GuidToString(clsid);
}

// The default value of HKCR\CLSID\{clsid}\<sub>; false when the key is missing.
bool ReadServerKey(REFCLSID clsid, const char* sub, std::string& value) {
    reg::Key key;
    if (key.Open(reg::HKEY_CLASSES_ROOT, ClsidKeyPath(clsid) + "\\" + sub, reg::KEY_READ) !=
        reg::ERROR_SUCCESS) {
        return false;
    }
    // An existing key without a default value still gives true with an empty `value`; callers
    // treat that empty string as "not registered".
    value = key.StringOr("", "");
    return true;
}

HRESULT LoadModule(const std::string& path, LoadedModule& out) {
    RuntimeState& rt = Runtime();
    // The lock is held across dlopen, so two threads loading the same path cannot both open it and
    // race to insert it into the map.
    std::lock_guard lock(rt.mutex);
    if (auto it = rt.modules.find(path); it != rt.modules.end()) {
        out = it->second;
        return S_OK;
    }
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        return HresultFromWin32(126);  // ERROR_MOD_NOT_FOUND
    }
    LoadedModule module;
    module.handle = handle;
    module.get_class_object = reinterpret_cast<DllGetClassObjectFn>(dlsym(handle, "DllGetClassObject"));
    module.can_unload_now = reinterpret_cast<DllCanUnloadNowFn>(dlsym(handle, "DllCanUnloadNow"));
    // A module without DllGetClassObject is closed and not cached, so the next request opens it
    // again.
    if (!module.get_class_object) {
        dlclose(handle);
        return CO_E_ERRORINDLL;
    }
    rt.modules.emplace(path, module);
    out = module;
    return S_OK;
}

// Class objects registered in this process.
bool FindRegistered(REFCLSID clsid, DWORD clsctx, ComPtr<IUnknown>& object) {
    RuntimeState& rt = Runtime();
    std::lock_guard lock(rt.mutex);
    // The map is ordered by cookie, so the earliest live registration wins. Example: one
    // registered with 0x4 (local server) and requested with 0x1 gives 0x4 & 0x1 = 0, so it is
    // skipped.
    for (const auto& [cookie, r] : rt.registrations) {
        if (r.clsid == clsid && (r.clsctx & clsctx) != 0) {
            object = r.object;
            return true;
        }
    }
    return false;
}

// A class object standing in for an out-of-process class: CreateInstance asks the activator.
class RemoteClassFactory final : public Object<RemoteClassFactory, IClassFactory> {
public:
    RemoteClassFactory(LocalServerRequest request, LocalServerActivator activator)
        : request_(std::move(request)), activator_(std::move(activator)) {}
    // Refuses aggregation. Any exception from the activator becomes an HRESULT instead of crossing
    // the interface.
    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** ppv) override {
        if (!ppv) {
            return E_POINTER;
        }
        *ppv = nullptr;
        if (outer) {
            return CLASS_E_NOAGGREGATION;
        }
        try {
            return activator_(request_, iid, ppv);
        } catch (...) {
            return detail::HresultFromCurrentException();
        }
    }
    HRESULT LockServer(BOOL) override { return S_OK; }

private:
    LocalServerRequest request_;
    LocalServerActivator activator_;
};

HRESULT RemoteClassObject(REFCLSID clsid, DWORD clsctx, const std::string& machine, REFIID iid, void** ppv) {
    LocalServerRequest request;
    request.clsid = clsid;
    request.clsctx = clsctx;
    request.machine = machine;
    // Even a request for a named machine needs a LocalServer32 key in this machine's registry; its
    // value may be empty.
    const bool local_server = ReadServerKey(clsid, "LocalServer32", request.server_command);
    if (!local_server) {
        return REGDB_E_CLASSNOTREG;
    }
    {
        reg::Key key;
        if (key.Open(reg::HKEY_CLASSES_ROOT, ClsidKeyPath(clsid), reg::KEY_READ) == reg::ERROR_SUCCESS) {
            request.appid = key.StringOr("AppID", "");
        }
    }
    LocalServerActivator activator;
    {
        RuntimeState& rt = Runtime();
        std::lock_guard lock(rt.mutex);
        // The activator is copied under the lock. The factory keeps that copy, so replacing the
        // activator later does not change a factory already handed out.
        activator = rt.activator;
    }
    if (!activator) {
        return CO_E_SERVER_EXEC_FAILURE;
    }
    // The activator is not called yet; it runs only when CreateInstance is called on the returned
    // factory.
    return CreateObject<RemoteClassFactory>(iid, ppv, std::move(request), std::move(activator));
}

// The class object of `clsid` on this machine, found in the order that activation.h gives.
HRESULT FindClassObject(REFCLSID clsid, DWORD clsctx, REFIID iid, void** ppv) {
    ComPtr<IUnknown> registered;
    if (FindRegistered(clsid, clsctx, registered)) {
        return registered.CopyTo(iid, ppv);
    }
    {
        reg::Key key;
        // A missing CLSID key gives REGDB_E_CLASSNOTREG whatever the requested context, before any
        // server key is read.
        if (key.Open(reg::HKEY_CLASSES_ROOT, ClsidKeyPath(clsid), reg::KEY_READ) != reg::ERROR_SUCCESS) {
            return REGDB_E_CLASSNOTREG;
        }
    }
    std::string inproc;
    // Once an InprocServer32 key is found for an in-process request, its result is final: a failed
    // load does not fall back to the local server.
    if ((clsctx & CLSCTX_INPROC) && ReadServerKey(clsid, "InprocServer32", inproc)) {
        if (inproc.empty()) {
            return REGDB_E_CLASSNOTREG;
        }
        LoadedModule module;
        const HRESULT hr = LoadModule(inproc, module);
        if (FAILED(hr)) {
            return hr;
        }
        return module.get_class_object(clsid, iid, ppv);
    }
    // Example: CLSCTX_SERVER (0x15) with no InprocServer32 key reaches this point, and 0x15 & 0x14
    // is nonzero, so the activator path is tried.
    if (clsctx & (CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER)) {
        return RemoteClassObject(clsid, clsctx, {}, iid, ppv);
    }
    return REGDB_E_CLASSNOTREG;
}

}  // namespace

// The class objects that a ClassObjectCache of the thread keeps.
struct ClassObjectCache::Entries {
    struct Kept {
        CLSID clsid;
        DWORD clsctx;
        ComPtr<IUnknown> object;
    };
    std::vector<Kept> kept;  // a few classes: a walk beats a map
};

namespace {

// Points at the outermost live ClassObjectCache's entries on this thread, or is null when there is
// none.
thread_local ClassObjectCache::Entries* t_class_objects = nullptr;

HRESULT GetClassObject(REFCLSID clsid, DWORD clsctx, const std::string& machine, REFIID iid, void** ppv) {
    if (!ppv) {
        return E_POINTER;
    }
    *ppv = nullptr;
    // Only a context with none of the 0x17 bits is rejected. For example, 0x8 alone gives
    // E_INVALIDARG, while stray extra bits next to a valid one are ignored.
    if ((clsctx & (CLSCTX_ALL)) == 0) {
        return E_INVALIDARG;
    }
    // A named machine bypasses both the per-thread cache and this process's registrations.
    if (!machine.empty()) {
        return RemoteClassObject(clsid, clsctx, machine, iid, ppv);
    }
    ClassObjectCache::Entries* const cache = t_class_objects;
    if (!cache) {
        return FindClassObject(clsid, clsctx, iid, ppv);
    }
    for (const ClassObjectCache::Entries::Kept& kept : cache->kept) {
        // The class context must match exactly, so the same CLSID requested with 0x1 and with 0x15
        // takes two entries.
        if (kept.clsid == clsid && kept.clsctx == clsctx) {
            return kept.object.CopyTo(iid, ppv);
        }
    }
    ComPtr<IUnknown> object;
    // The object is kept as IUnknown so that any interface can later be copied from it. Failures
    // are not cached and are looked up again on the next request.
    const HRESULT hr = FindClassObject(clsid, clsctx, IUnknown::iid, object.PutVoid());
    if (FAILED(hr)) {
        return hr;
    }
    cache->kept.push_back({clsid, clsctx, object});
    return object.CopyTo(iid, ppv);
}

HRESULT CreateThroughFactory(REFCLSID clsid, IUnknown* outer, DWORD clsctx, const std::string& machine,
                             REFIID iid, void** ppv) {
    if (!ppv) {
        return E_POINTER;
    }
    *ppv = nullptr;
    ComPtr<IClassFactory> factory;
    const HRESULT hr = GetClassObject(clsid, clsctx, machine, IClassFactory::iid, factory.PutVoid());
    if (FAILED(hr)) {
        return hr;
    }
    return factory->CreateInstance(outer, iid, ppv);
}

thread_local int t_init_count = 0;

}  // namespace

ClassObjectCache::ClassObjectCache() {
    // Only the outermost object on a thread takes ownership; an inner one leaves entries_ null and
    // uses the outer one's list.
    if (!t_class_objects) {
        entries_ = std::make_unique<Entries>();
        t_class_objects = entries_.get();
    }
}

ClassObjectCache::~ClassObjectCache() {
    if (entries_) {
        // The destructor body runs before entries_ is destroyed, so the thread pointer is cleared
        // before the kept class objects are released.
        t_class_objects = nullptr;
    }
}

void SetLocalServerActivator(LocalServerActivator activator) {
    RuntimeState& rt = Runtime();
    std::lock_guard lock(rt.mutex);
    rt.activator = std::move(activator);
}

bool IsLocalMachine(std::string_view machine) {
    // The loopback names of this machine; other loopback addresses (127.0.0.2) are taken at their word
    // as another host, which lets a test reach this machine through ssh.
    if (machine.empty() || machine == "." || machine == "127.0.0.1" || machine == "::1" ||
        EqualsIgnoreCaseAscii(Utf8ToUtf16(machine), u"localhost")) {
        return true;
    }
    char host[256] = {};
    // The zeroed buffer, with one byte held back, keeps a terminator even when the name is cut
    // short. A failure counts as "not local".
    if (gethostname(host, sizeof host - 1) != 0) {
        return false;
    }
    std::string_view own(host);
    // Compare the bare host names, so "box" and "box.example.org" name the same machine.
    const auto bare = [](std::string_view name) { return name.substr(0, name.find('.')); };
    // Example: "Box.lan" against the host "box.example.org" compares "Box" with "box", equal
    // ignoring ASCII case, so the result is true.
    return EqualsIgnoreCaseAscii(Utf8ToUtf16(bare(machine)), Utf8ToUtf16(bare(own)));
}

HRESULT CreateInstanceOn(std::string_view machine, REFCLSID clsid, DWORD clsctx, REFIID iid, void** ppv) {
    try {
        // A local name is passed on as "", so registrations and the per-thread cache apply to it.
        if (IsLocalMachine(machine)) {
            return CreateThroughFactory(clsid, nullptr, clsctx, {}, iid, ppv);
        }
        return CreateThroughFactory(clsid, nullptr, clsctx, std::string(machine), iid, ppv);
    } catch (...) {
        return detail::HresultFromCurrentException();
    }
}

HRESULT ClsidFromProgId(std::string_view progid, CLSID* clsid) {
    if (!clsid) {
        return E_INVALIDARG;
    }
    *clsid = GUID_NULL;
    try {
        // A text that parses as a GUID is returned at once, without reading the registry.
        if (auto direct = ParseGuid(progid)) {
            *clsid = *direct;
            return S_OK;
        }
        if (progid.empty()) {
            return CO_E_CLASSSTRING;
        }
        reg::Key key;
        if (key.Open(reg::HKEY_CLASSES_ROOT, std::string(progid) + "\\CLSID", reg::KEY_READ) !=
            reg::ERROR_SUCCESS) {
            return CO_E_CLASSSTRING;
        }
        auto parsed = ParseGuid(key.StringOr("", ""));
        if (!parsed) {
            return CO_E_CLASSSTRING;
        }
        *clsid = *parsed;
        return S_OK;
    } catch (...) {
        return detail::HresultFromCurrentException();
    }
}

}  // namespace kaldera::com

using kaldera::com::detail::HresultFromCurrentException;

HRESULT CoInitializeEx(void*, DWORD) {
    // The count is per thread; `coinit` is not checked.
    return kaldera::com::t_init_count++ == 0 ? S_OK : S_FALSE;
}

HRESULT CoInitialize(void* reserved) {
    return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED);
}

void CoUninitialize() {
    // Extra calls stop at zero instead of going negative.
    if (kaldera::com::t_init_count > 0) {
        --kaldera::com::t_init_count;
    }
}

HRESULT CoGetClassObject(REFCLSID clsid, DWORD clsctx, void*, REFIID iid, void** ppv) {
    try {
        return kaldera::com::GetClassObject(clsid, clsctx, {}, iid, ppv);
    } catch (...) {
        return HresultFromCurrentException();
    }
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD clsctx, REFIID iid, void** ppv) {
    try {
        return kaldera::com::CreateThroughFactory(clsid, outer, clsctx, {}, iid, ppv);
    } catch (...) {
        return HresultFromCurrentException();
    }
}

HRESULT CLSIDFromProgID(LPCOLESTR progid, CLSID* clsid) {
    if (!progid) {
        return E_INVALIDARG;
    }
    try {
        std::u16string_view text(progid);
        return kaldera::com::ClsidFromProgId(kaldera::com::Utf16ToUtf8(text), clsid);
    } catch (...) {
        return HresultFromCurrentException();
    }
}

HRESULT CLSIDFromString(LPCOLESTR text, CLSID* clsid) {
    if (!text || !clsid) {
        return E_INVALIDARG;
    }
    try {
        // A text that does not parse as a GUID is tried as a ProgID, so such a failure reports
        // CO_E_CLASSSTRING.
        if (auto parsed = kaldera::com::ParseGuid(std::u16string_view(text))) {
            *clsid = *parsed;
            return S_OK;
        }
        return CLSIDFromProgID(text, clsid);
    } catch (...) {
        return HresultFromCurrentException();
    }
}

HRESULT ProgIDFromCLSID(REFCLSID clsid, BSTR* progid) {
    if (!progid) {
        return E_INVALIDARG;
    }
    *progid = nullptr;
    try {
        std::string value;
        // An existing but empty ProgID value counts as not registered.
        if (!kaldera::com::ReadServerKey(clsid, "ProgID", value) || value.empty()) {
            return REGDB_E_CLASSNOTREG;
        }
        *progid = kaldera::com::AllocBstrUtf8(value);
        return *progid ? S_OK : E_OUTOFMEMORY;
    } catch (...) {
        return HresultFromCurrentException();
    }
}

HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown* factory, DWORD clsctx, DWORD, DWORD* cookie) {
    if (!factory || !cookie) {
        return E_INVALIDARG;
    }
    try {
        auto& rt = kaldera::com::Runtime();
        std::lock_guard lock(rt.mutex);
        // The cookie number is taken before the insert, so an insert that throws uses up that
        // number.
        const DWORD id = rt.next_cookie++;
        rt.registrations.emplace(
            id, kaldera::com::Registration{clsid, kaldera::com::ComPtr<IUnknown>(factory), clsctx});
        *cookie = id;
        return S_OK;
    } catch (...) {
        return HresultFromCurrentException();
    }
}

HRESULT CoRevokeClassObject(DWORD cookie) {
    // It is declared before the lock_guard, so it is destroyed after the mutex is released, and
    // the factory's last release runs without the lock held.
    kaldera::com::ComPtr<IUnknown> released;  // released outside the lock
    auto& rt = kaldera::com::Runtime();
    std::lock_guard lock(rt.mutex);
    auto it = rt.registrations.find(cookie);
    if (it == rt.registrations.end()) {
        return E_INVALIDARG;
    }
    released = std::move(it->second.object);
    rt.registrations.erase(it);
    return S_OK;
}

void CoFreeUnusedLibraries() {
    auto& rt = kaldera::com::Runtime();
    std::lock_guard lock(rt.mutex);
    for (auto it = rt.modules.begin(); it != rt.modules.end();) {
        const auto& m = it->second;
        // DllCanUnloadNow is called with the mutex held. A module that answers anything other than
        // S_OK stays loaded.
        if (m.can_unload_now && m.can_unload_now() == S_OK) {
            dlclose(m.handle);
            it = rt.modules.erase(it);
        } else {
            ++it;
        }
    }
}
