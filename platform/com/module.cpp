/*
 * Backs a server module's exported entry points with a table of ClassEntry values. It looks up a
 * class object by CLSID, and registers or unregisters by running each entry's registry script with
 * MODULE replaced by the module's path. The host side loads a module with dlopen and calls its
 * register or unregister export directly. Functions that run fallible work catch every exception
 * and return it as an HRESULT instead.
 */
#include "platform/com/module.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include "platform/com/activation.h"

namespace kaldera::com {

HRESULT ModuleGetClassObject(std::span<const ClassEntry> classes, REFCLSID clsid, REFIID iid,
                             void** ppv) noexcept {
    if (!ppv) {
        return E_POINTER;
    }
    *ppv = nullptr;
    // The first entry with a matching CLSID wins; later duplicates are never reached.
    for (const ClassEntry& entry : classes) {
        if (*entry.clsid == clsid) {
            try {
                return entry.get_class_object(iid, ppv);
            } catch (...) {
                return detail::HresultFromCurrentException();
            }
        }
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT ModuleCanUnloadNow(long lock_count) noexcept {
    // S_OK only when the caller's lock count is exactly zero; any other value, even a negative
    // one, gives S_FALSE.
    return lock_count == 0 ? S_OK : S_FALSE;
}

namespace {

HRESULT ApplyScripts(std::span<const ClassEntry> classes, const std::string& module_path,
                     bool unregister) noexcept {
    // An empty path would register MODULE as nothing, so it is refused up front.
    if (module_path.empty()) {
        return E_UNEXPECTED;
    }
    try {
        const RegReplacements replacements{{"MODULE", module_path}};
        HRESULT first = S_OK;
        for (const ClassEntry& entry : classes) {
            if (!entry.script) {
                continue;
            }
            const RegScript script = entry.script();
            const HRESULT hr =
                unregister ? UnregisterScript(script, replacements) : RegisterScript(script, replacements);
            if (FAILED(hr)) {
                // Registration stops at the first failure. Unregistration carries on through every
                // entry and reports the first failure it met.
                if (!unregister) {
                    return hr;
                }
                if (SUCCEEDED(first)) {
                    first = hr;
                }
            }
        }
        return first;
    } catch (...) {
        return detail::HresultFromCurrentException();
    }
}

}  // namespace

HRESULT ModuleRegister(std::span<const ClassEntry> classes, const std::string& module_path) noexcept {
    return ApplyScripts(classes, module_path, false);
}

HRESULT ModuleUnregister(std::span<const ClassEntry> classes, const std::string& module_path) noexcept {
    return ApplyScripts(classes, module_path, true);
}

std::string ModulePathOf(const void* address) {
    Dl_info info{};
    if (!dladdr(address, &info) || !info.dli_fname || !*info.dli_fname) {
        return {};
    }
    char resolved[PATH_MAX];
    // Returns the canonical path if realpath succeeds, else the name as the loader reported it.
    if (realpath(info.dli_fname, resolved)) {
        return resolved;
    }
    return info.dli_fname;
}

HRESULT RegisterServerModule(const std::string& path, bool unregister, std::string* error) {
    try {
        // A bare file name would make dlopen search the library path; a path is meant literally.
        std::string target = path;
        char resolved[PATH_MAX];
        if (realpath(path.c_str(), resolved)) {
            target = resolved;
        }
        // RTLD_NOW resolves every symbol at load time, so a module with unresolved symbols fails
        // here rather than on a later call.
        void* handle = dlopen(target.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            if (error) {
                const char* message = dlerror();
                *error = message ? message : "cannot load the module";
            }
            return HresultFromWin32(126);  // ERROR_MOD_NOT_FOUND
        }
        const char* entry = unregister ? "DllUnregisterServer" : "DllRegisterServer";
        auto fn = reinterpret_cast<DllRegisterServerFn>(dlsym(handle, entry));
        if (!fn) {
            if (error) {
                *error = std::string("the module does not export ") + entry;
            }
            return CO_E_ERRORINDLL;
        }
        return fn();
    } catch (...) {
        return detail::HresultFromCurrentException();
    }
}

}  // namespace kaldera::com
