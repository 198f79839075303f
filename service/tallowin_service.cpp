/*
 * Implements the service's COM objects: CService hands out function objects by GUID,
 * CServiceUserMgr authenticates, logs in and lists users, and CServiceControl changes the run
 * status behind a control password. All three work through the shared manager_, which holds the
 * users and the run status. CService refuses every function while the service is stopped or
 * paused. User calls run impersonating the run account, and each resulting entry is put back into
 * the caller's UserParam.
 */
#include "service/tallowin_service.h"

#include "interfaces/results.h"
#include "platform/com/bstr.h"
#include "platform/com/enum_variant.h"
#include "platform/com/guid.h"
#include "service/com_classes.h"
#include "service/common_data_mgr.h"
#include "service/run_account.h"
#include "service/service_data.h"
#include "service/service_objects.h"
#include "service/tallowin_user.h"

namespace tallowin {

using kaldera::com::Bstr;
using kaldera::com::ComPtr;
using kaldera::com::Variant;

namespace {

// Puts `entry` as a VT_DISPATCH VARIANT into the caller's UserParam.
HRESULT HandOut(IServiceUser* caller, IUser* entry) {
    Variant param(static_cast<IDispatch*>(entry));
    // The put_UserParam result is returned, but both callers ignore it.
    return caller->put_UserParam(param);
}

}  // namespace

// ---- CService ----

HRESULT CService::get_ServiceName(BSTR* pVal) {
    if (!pVal) {
        return E_POINTER;
    }
    *pVal = Bstr(kServiceName).Detach();
    // The caller owns the detached string; a null result means allocation failed.
    return *pVal ? S_OK : E_OUTOFMEMORY;
}

HRESULT CService::QueryFunction(BSTR szFunctionID, IServiceUser* pUser, IDispatch** ppDisp) {
    if (!ppDisp) {
        return E_POINTER;
    }
    *ppDisp = nullptr;
    // If the status cannot be read, the request is served as if running.
    LONG status = kRunRunning;
    if (SUCCEEDED(manager_.GetRunStatus(&status))) {
        if (status == kRunStopped) {
            return KALDERA_E_SERVICESTOPPED;
        }
        if (status == kRunPaused) {
            return KALDERA_E_SERVICEPAUSED;
        }
    }
    // An id that does not parse is nullopt, matches no GUID below and goes to the plug-in manager.
    const std::optional<GUID> function = kaldera::com::ParseGuid(kaldera::com::BstrView(szFunctionID));
    if (function == IID_IServiceUserMgr) {
        return kaldera::com::CreateObject<CServiceUserMgr>(IID_IDispatch, reinterpret_cast<void**>(ppDisp),
                                                           manager_);
    }
    if (function == IID_IServiceData) {
        const ComPtr<CServiceData> data = ServiceDataObject();
        return data ? data.CopyTo(IID_IDispatch, reinterpret_cast<void**>(ppDisp)) : E_POINTER;
    }
    // The plug-in manager is needed for its own id and for every id not handled above, which are
    // passed to it unchanged.
    const ComPtr<IServicePluginMgr> plugins = ServicePluginManager();
    if (!plugins) {
        return E_POINTER;
    }
    if (function == IID_IServicePluginMgr) {
        return plugins.CopyTo(IID_IDispatch, reinterpret_cast<void**>(ppDisp));
    }
    return plugins->QueryFunction(szFunctionID, pUser, ppDisp);
}

HRESULT CService::InterfaceSupportsErrorInfo(REFIID riid) {
    return riid == IID_IService ? S_OK : S_FALSE;
}

// ---- CServiceUserMgr ----

HRESULT CServiceUserMgr::AuthUser(IServiceUser* pUser) {
    // Active only when the run account logged on; it is undone when the call returns, also on an
    // exception.
    const RunAccountImpersonation as;
    try {
        ComPtr<IUser> entry;
        const HRESULT hr = manager_.GetUserInfo(pUser, entry.Put(), false);
        if (FAILED(hr)) {
            return hr;
        }
        // Entries that are not CTallowinUser are handed out without a monitor thread.
        if (CTallowinUser* own = CTallowinUser::FromUser(entry.get())) {
            (void)own->StartMonitorTrd();
        }
        (void)HandOut(pUser, entry.get());
        return S_OK;
    } catch (...) {
        return DISP_E_EXCEPTION;
    }
}

HRESULT CServiceUserMgr::Login(IServiceUser* pUser) {
    const RunAccountImpersonation as;
    try {
        ComPtr<IUser> entry;
        HRESULT hr = manager_.GetUserInfo(pUser, entry.Put(), true);
        if (FAILED(hr)) {
            return hr;
        }
        // A new entry fires the copy event; an entry the manager already holds is treated as a
        // success and bound again, while any other failure returns.
        hr = manager_.AddUser(entry.get());
        if (hr == S_OK) {
            if (const ComPtr<CServiceData> data = ServiceDataObject()) {
                (void)data->FireCopyUser(entry.get());
            }
        } else if (hr == KALDERA_E_USEREXISTS) {
            hr = S_OK;  // held already: bound again below
        }
        if (FAILED(hr)) {
            return hr;
        }
        Bstr name;
        (void)pUser->get_UserName(name.Put());
        if (CTallowinUser* own = CTallowinUser::FromUser(entry.get())) {
            // An entry bound already keeps its plug-in object: a new one's first Init would put the
            // plug-in's defaults over the items the entry holds (its URL, its account, ...).
            if (!own->IsBound()) {
                (void)own->SetSuccInfo(name);
            }
            (void)own->StartMonitorTrd();
        }
        (void)HandOut(pUser, entry.get());
        return hr;
    } catch (...) {
        return DISP_E_EXCEPTION;
    }
}

HRESULT CServiceUserMgr::Logoff(IServiceUser* pUnkUser) {
    return manager_.RemoveUser(pUnkUser);
}

HRESULT CServiceUserMgr::get__NewEnum(IUnknown** pVal) {
    if (!pVal) {
        return E_POINTER;
    }
    *pVal = nullptr;
    // The snapshot is copied under the lock and the enumerator is made outside it; it holds only
    // what get_Count has taken.
    std::vector<Variant> copy;
    {
        std::lock_guard lock(mutex_);
        copy = snapshot_;
    }
    return kaldera::com::CreateObject<kaldera::com::EnumVariant>(IID_IUnknown, reinterpret_cast<void**>(pVal),
                                                                 std::move(copy));
}

HRESULT CServiceUserMgr::get_Count(LONG* pVal) {
    if (!pVal) {
        return E_POINTER;
    }
    std::lock_guard lock(mutex_);
    // The user list is taken once per object, so later calls give the same count even if users
    // change.
    if (!taken_) {
        VARIANT* list = nullptr;
        LONG count = 0;
        const HRESULT hr = manager_.GetUserInfoList(&list, &count);
        if (FAILED(hr)) {
            return hr;
        }
        try {
            for (LONG i = 0; i < count; ++i) {
                snapshot_.push_back(Variant::Attach(list[i]));
            }
        } catch (...) {
            // On failure the snapshot is emptied and taken_ stays false, so the next get_Count
            // tries again.
            snapshot_.clear();
            CCommonDataMgr::FreeUserInfoList(list, count);
            return E_OUTOFMEMORY;
        }
        CCommonDataMgr::FreeUserInfoList(list, count);
        taken_ = true;
    }
    *pVal = static_cast<LONG>(snapshot_.size());
    return S_OK;
}

HRESULT CServiceUserMgr::get_Item(LONG index, VARIANT* pVal) {
    if (!pVal) {
        return E_POINTER;
    }
    VariantInit(pVal);
    // The out value is set before any check, so an index out of range still leaves it defined.
    pVal->vt = VT_UNKNOWN;
    pVal->punkVal = nullptr;
    std::lock_guard lock(mutex_);
    // Indexes start at 1: index 1 gives snapshot_[0].
    if (index < 1 || static_cast<std::size_t>(index) > snapshot_.size()) {
        return E_INVALIDARG;
    }
    VariantInit(pVal);
    return VariantCopy(pVal, &snapshot_[static_cast<std::size_t>(index) - 1]);
}

// ---- CServiceControl ----

bool CServiceControl::PasswordMatches(BSTR opPass) {
    Variant read;
    std::string password;
    // A failed read keeps the last password read; a store without the value gives the built-in
    // default.
    const bool got = GetServiceParameter("ControlPass", read.Put(), Variant("Txzpacn.wln"));
    std::lock_guard lock(mutex_);
    if (got) {
        if (std::optional<std::string> text = read.ToUtf8()) {
            password_ = std::move(*text);
        }
    }
    return kaldera::com::BstrToUtf8(opPass) == password_;
}

HRESULT CServiceControl::Start(BSTR opPass) {
    if (!PasswordMatches(opPass)) {
        return E_FAIL;
    }
    (void)manager_.SetRunStatus(kRunRunning);
    return S_OK;
}

HRESULT CServiceControl::Stop(BSTR opPass) {
    if (!PasswordMatches(opPass)) {
        return E_FAIL;
    }
    // If the status cannot be read, the service is stopped as though it were running.
    LONG status = kRunRunning;
    if (SUCCEEDED(manager_.GetRunStatus(&status)) && status == kRunStopped) {
        // Already stopped: the users are not removed a second time.
        return S_OK;
    }
    HRESULT hr = manager_.SetRunStatus(kRunStopped);
    if (SUCCEEDED(hr)) {
        hr = manager_.RemoveAllUser();
    }
    return hr;
}

HRESULT CServiceControl::Pause(BSTR opPass) {
    if (!PasswordMatches(opPass)) {
        return E_FAIL;
    }
    (void)manager_.SetRunStatus(kRunPaused);
    return S_OK;
}

HRESULT CServiceControl::Refresh() {
    (void)manager_.ReadConfigData();
    return S_OK;
}

}  // namespace tallowin
