/*
 * Stores a caller's identity: four strings, an integer and a VARIANT, all guarded by one mutex.
 * The string properties share Get and Put, which copy BSTRs in and out so callers never share the
 * stored string. UserParam copies by value and releases a replaced value only after the lock is
 * dropped. get_ServiceServer takes a snapshot of ServiceID and Location under the lock, then
 * resolves the ID to a CLSID and activates the service on that location without holding the mutex.
 */
#include "platform/com/outside/service_user.h"

#include "platform/com/activation.h"

namespace kaldera::outside {

// An unset field gives a null BSTR and S_OK, which callers read as an empty string; only a failed
// copy of a set field gives E_OUTOFMEMORY.
HRESULT ServiceUser::Get(const com::Bstr& field, BSTR* out) {
    if (!out) {
        return E_POINTER;
    }
    std::lock_guard lock(mutex_);
    *out = field.get() ? com::AllocBstr(field.view()) : nullptr;
    return field.get() && !*out ? E_OUTOFMEMORY : S_OK;
}

// The copy is made before the lock is taken; a null `value` clears the field, and only a failed
// copy of a non-null value is an error.
HRESULT ServiceUser::Put(com::Bstr& field, BSTR value) {
    com::Bstr copy = com::Bstr::Copy(value);
    if (value && !copy.get()) {
        return E_OUTOFMEMORY;
    }
    std::lock_guard lock(mutex_);
    field = std::move(copy);
    return S_OK;
}

HRESULT ServiceUser::get_UserName(BSTR* pVal) {
    return Get(user_name_, pVal);
}
HRESULT ServiceUser::put_UserName(BSTR newVal) {
    return Put(user_name_, newVal);
}
HRESULT ServiceUser::get_UserPass(BSTR* pVal) {
    return Get(user_pass_, pVal);
}
HRESULT ServiceUser::put_UserPass(BSTR newVal) {
    return Put(user_pass_, newVal);
}
HRESULT ServiceUser::get_Location(BSTR* pVal) {
    return Get(location_, pVal);
}
HRESULT ServiceUser::put_Location(BSTR newVal) {
    return Put(location_, newVal);
}
HRESULT ServiceUser::get_ServiceID(BSTR* pVal) {
    return Get(service_id_, pVal);
}
HRESULT ServiceUser::put_ServiceID(BSTR newVal) {
    return Put(service_id_, newVal);
}

HRESULT ServiceUser::get_AuthID(LONG* pVal) {
    if (!pVal) {
        return E_POINTER;
    }
    std::lock_guard lock(mutex_);
    *pVal = auth_id_;
    return S_OK;
}

HRESULT ServiceUser::put_AuthID(LONG newVal) {
    std::lock_guard lock(mutex_);
    auth_id_ = newVal;
    return S_OK;
}

HRESULT ServiceUser::get_UserParam(VARIANT* pVal) {
    if (!pVal) {
        return E_POINTER;
    }
    // VariantCopy adds its own reference to an object value, so the caller owns what it receives
    // and must release it.
    VariantInit(pVal);
    std::lock_guard lock(mutex_);
    return VariantCopy(pVal, &user_param_);
}

HRESULT ServiceUser::put_UserParam(VARIANT newVal) {
    com::Variant copy;
    // VariantCopyInd follows by-reference values, so the stored copy never points into the
    // caller's VARIANT.
    const HRESULT hr = VariantCopyInd(&copy, &newVal);
    if (FAILED(hr)) {
        return hr;
    }
    com::Variant old;  // the previous value is released outside the lock
    {
        std::lock_guard lock(mutex_);
        // The current value moves into `old` and the copy into the field; `old` is destroyed after
        // the lock is released, so releasing a held object never runs while the mutex is held.
        old.Swap(user_param_);
        user_param_.Swap(copy);
    }
    return S_OK;
}

HRESULT ServiceUser::get_ServiceServer(IService** pVal) {
    if (!pVal) {
        return E_POINTER;
    }
    *pVal = nullptr;
    try {
        std::string service_id;
        std::string location;
        {
            std::lock_guard lock(mutex_);
            service_id = service_id_.utf8();
            location = location_.utf8();
        }
        CLSID clsid;
        // ServiceID may be a ProgID or a braced CLSID string; an unset or unknown ID fails here
        // with the lookup's own result.
        const HRESULT hr = com::ClsidFromProgId(service_id, &clsid);
        if (FAILED(hr)) {
            return hr;
        }
        // The object may live in this process, in a local server, or on the machine Location names.
        return com::CreateInstanceOn(location, clsid, CLSCTX_ALL, IService::iid,
                                     reinterpret_cast<void**>(pVal));
    } catch (...) {
        return com::detail::HresultFromCurrentException();
    }
}

}  // namespace kaldera::outside
