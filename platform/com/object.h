// Implementing COM classes: reference counting, QueryInterface and (for dual interfaces) IDispatch,
// written once here so a class implements only its interfaces' own methods.
//
//   class Gadget final : public kaldera::com::Object<Gadget, IWatchmere, IServicePlugin> {
//   public:
//       HRESULT Monitor(IUser* user) override { ... }   // the interfaces' own methods only
//       ...
//   };
//   kaldera::com::ComPtr<Gadget> g = kaldera::com::MakeObject<Gadget>(ctor args...);
//
// Object<Derived, I1, I2, ...>:
//   - AddRef/Release: atomic, thread-safe; the last Release deletes the object.
//   - QueryInterface answers IUnknown, each listed interface and their bases (I::Base chain), in the
//     listed order; IUnknown and IDispatch always resolve through I1, so the identity rules hold
//     (same IUnknown pointer from every interface, symmetric, reflexive, transitive). Anything else goes
//     to Derived's optional `HRESULT QueryExtraInterface(REFIID, void**)` (for aggregated or
//     connection-point interfaces), else E_NOINTERFACE.
//   - Each listed dual interface with a dispatch table (dispatch.h) serves the IDispatch part of its
//     own vtable from its own table: late binding by name and by DISPID works with no code in Derived,
//     and a call through the second interface never runs a member of the first. QueryInterface for
//     IDispatch gives I1.
//   - Every live object counts toward its module's object count (DllCanUnloadNow).
#pragma once

#include <atomic>
#include <new>
#include <type_traits>
#include <utility>

#include "platform/com/comptr.h"
#include "platform/com/dispatch.h"

namespace kaldera::com {

// Objects and server locks alive in this module (each shared object has its own count: the symbol is
// hidden). DllCanUnloadNow answers S_OK when it is zero.
inline std::atomic<long> g_module_lock_count{0};
inline void ModuleLock() {
    g_module_lock_count.fetch_add(1, std::memory_order_relaxed);
}
inline void ModuleUnlock() {
    g_module_lock_count.fetch_sub(1, std::memory_order_acq_rel);
}
inline long ModuleLockCount() {
    return g_module_lock_count.load(std::memory_order_acquire);
}

namespace detail {

// Walks I, I::Base, ... looking for `iid`.
template <class I>
bool ChainHas(REFIID iid) {
    if (iid == I::iid) {
        return true;
    }
    if constexpr (requires { typename I::Base; }) {
        return ChainHas<typename I::Base>(iid);
    } else {
        return false;
    }
}

template <class D>
concept HasExtraInterfaces = requires(D& d, REFIID iid, void** ppv) {
    { d.QueryExtraInterface(iid, ppv) } -> std::same_as<HRESULT>;
};

// The IDispatch part of one dual interface I: served from I's own table, so a late-bound call (or
// an RPC stub) reaching the object through I's vtable runs I's members even when the object
// implements several dual interfaces with overlapping DISPIDs.
template <class I>
class DualPart : public I {
public:
    HRESULT GetTypeInfoCount(UINT* count) override {
        if (!count) {
            return E_POINTER;
        }
        *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
        if (info) {
            *info = nullptr;
        }
        return E_NOTIMPL;
    }
    HRESULT GetIDsOfNames(REFIID, LPCOLESTR* names, UINT count, LCID, DISPID* ids) override {
        return DispatchGetIDsOfNames(kDispTable<I>, names, count, ids);
    }
    HRESULT Invoke(DISPID dispid, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO* excepinfo, UINT* argErr) override {
        return DispatchInvoke(kDispTable<I>, static_cast<I*>(this), dispid, flags, params, result, excepinfo,
                              argErr);
    }
};

// The base an interface I is implemented through: DualPart<I> for a dual interface with a table,
// I itself otherwise. QueryInterface casts to I either way.
template <class I>
struct PartOf {
    using type = I;
};
template <class I>
requires HasDispTable<I>
struct PartOf<I> {
    using type = DualPart<I>;
};

template <class Derived, class First, class... Rest>
class UnknownImpl : public PartOf<First>::type, public PartOf<Rest>::type... {
public:
    HRESULT QueryInterface(REFIID iid, void** ppv) override {
        if (!ppv) {
            return E_POINTER;
        }
        *ppv = nullptr;
        IUnknown* found = nullptr;
        if (iid == IUnknown::iid || ChainHas<First>(iid)) {
            found = static_cast<First*>(this);
        } else {
            ((found == nullptr && ChainHas<Rest>(iid) ? (found = static_cast<Rest*>(this), true) : false),
             ...);
        }
        if (found) {
            found->AddRef();
            *ppv = found;
            return S_OK;
        }
        if constexpr (HasExtraInterfaces<Derived>) {
            return static_cast<Derived*>(this)->QueryExtraInterface(iid, ppv);
        } else {
            return E_NOINTERFACE;
        }
    }
    ULONG AddRef() override { return static_cast<ULONG>(refs_.fetch_add(1, std::memory_order_relaxed) + 1); }
    ULONG Release() override {
        const long left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0) {
            delete static_cast<Derived*>(this);
        }
        return static_cast<ULONG>(left);
    }

    // This object's identity (its IUnknown), not AddRef'd.
    IUnknown* Identity() { return static_cast<First*>(this); }

protected:
    UnknownImpl() { ModuleLock(); }
    virtual ~UnknownImpl() { ModuleUnlock(); }
    UnknownImpl(const UnknownImpl&) = delete;
    UnknownImpl& operator=(const UnknownImpl&) = delete;

private:
    std::atomic<long> refs_{0};
};

}  // namespace detail

template <class Derived, class... Interfaces>
using Object = detail::UnknownImpl<Derived, Interfaces...>;

// A new object of class T holding one reference. Throws std::bad_alloc like new; use
// CreateObject where an HRESULT is wanted.
template <class T, class... Args>
ComPtr<T> MakeObject(Args&&... args) {
    return ComPtr<T>(new T(std::forward<Args>(args)...));
}

// Creates a T and hands interface `iid` of it to *ppv; E_OUTOFMEMORY/DISP_E_EXCEPTION when the
// constructor throws, E_NOINTERFACE when T does not answer `iid`. Never throws.
template <class T, class... Args>
HRESULT CreateObject(REFIID iid, void** ppv, Args&&... args) noexcept {
    if (!ppv) {
        return E_POINTER;
    }
    *ppv = nullptr;
    try {
        ComPtr<T> object = MakeObject<T>(std::forward<Args>(args)...);
        return object->QueryInterface(iid, ppv);
    } catch (...) {
        return detail::HresultFromCurrentException();
    }
}

// The class object of class T: creates T with its default constructor; no aggregation.
template <class T>
class ClassFactory final : public Object<ClassFactory<T>, IClassFactory> {
public:
    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** ppv) override {
        if (ppv) {
            *ppv = nullptr;
        }
        if (outer) {
            return CLASS_E_NOAGGREGATION;
        }
        return CreateObject<T>(iid, ppv);
    }
    HRESULT LockServer(BOOL lock) override {
        if (lock) {
            ModuleLock();
        } else {
            ModuleUnlock();
        }
        return S_OK;
    }
};

}  // namespace kaldera::com
