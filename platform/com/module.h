// In-process servers: shared objects exporting the four standard entry points, and the helpers a
// module uses to implement them from a table of its classes.
//
//   // in the module (one .cpp):
//   const kaldera::com::ClassEntry kClasses[] = {
//       {&CLSID_Gadget, &kaldera::com::ClassObjectOf<Gadget>, &GadgetScript},
//   };
//   KALDERA_COM_SERVER(kClasses)   // DllGetClassObject, DllCanUnloadNow, DllRegisterServer,
//                                  // DllUnregisterServer, exported with C linkage
//
// A module with its own registration steps uses KALDERA_COM_CLASS_OBJECTS(kClasses) (the first two
// entry points) and writes DllRegisterServer/DllUnregisterServer itself with ModuleRegister and
// ModuleUnregister. Entry points never let a C++ exception out.
#pragma once

#include <span>
#include <string>

#include "platform/com/object.h"
#include "platform/com/regscript.h"

using DllGetClassObjectFn = HRESULT (*)(REFCLSID clsid, REFIID iid, void** ppv);
using DllCanUnloadNowFn = HRESULT (*)();
using DllRegisterServerFn = HRESULT (*)();
using DllUnregisterServerFn = HRESULT (*)();

namespace kaldera::com {

struct ClassEntry {
    const CLSID* clsid;
    // Gives the class object (an IClassFactory) for this class.
    HRESULT (*get_class_object)(REFIID iid, void** ppv);
    // The class's registration script (%MODULE% is the module's path); null for a class that is not
    // registered by the module.
    RegScript (*script)();
};

// get_class_object for a class made with its default constructor by ClassFactory<T>.
template <class T>
HRESULT ClassObjectOf(REFIID iid, void** ppv) {
    return CreateObject<ClassFactory<T>>(iid, ppv);
}

[[nodiscard]] HRESULT ModuleGetClassObject(std::span<const ClassEntry> classes, REFCLSID clsid, REFIID iid,
                                           void** ppv) noexcept;
// S_OK when this module has no live objects and no server locks, else S_FALSE. `lock_count` is the
// calling module's own count (ModuleLockCount()).
[[nodiscard]] HRESULT ModuleCanUnloadNow(long lock_count) noexcept;
// Applies (or removes) every class's script with %MODULE% = `module_path`.
[[nodiscard]] HRESULT ModuleRegister(std::span<const ClassEntry> classes,
                                     const std::string& module_path) noexcept;
[[nodiscard]] HRESULT ModuleUnregister(std::span<const ClassEntry> classes,
                                       const std::string& module_path) noexcept;
// The absolute path of the shared object (or executable) containing `address`; "" when unknown.
std::string ModulePathOf(const void* address);

// Loads `path` and calls its DllRegisterServer (or, with `unregister`, DllUnregisterServer): the
// module's own result, 0x8007007E when it does not load, CO_E_ERRORINDLL when the entry point is
// missing. `error` (optional) gets the loader's message. The module stays loaded while the process
// runs.
[[nodiscard]] HRESULT RegisterServerModule(const std::string& path, bool unregister,
                                           std::string* error = nullptr);

}  // namespace kaldera::com

#define KALDERA_COM_CLASS_OBJECTS(classes)                                                                  \
    extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, \
                                                                                void** ppv) {               \
        return ::kaldera::com::ModuleGetClassObject(classes, clsid, iid, ppv);                              \
    }                                                                                                       \
    extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow() {                           \
        return ::kaldera::com::ModuleCanUnloadNow(::kaldera::com::ModuleLockCount());                       \
    }

#define KALDERA_COM_SERVER(classes)                                                                      \
    KALDERA_COM_CLASS_OBJECTS(classes)                                                                   \
    extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer() {                      \
        return ::kaldera::com::ModuleRegister(                                                           \
            classes, ::kaldera::com::ModulePathOf(reinterpret_cast<const void*>(&DllRegisterServer)));   \
    }                                                                                                    \
    extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer() {                    \
        return ::kaldera::com::ModuleUnregister(                                                         \
            classes, ::kaldera::com::ModulePathOf(reinterpret_cast<const void*>(&DllUnregisterServer))); \
    }
