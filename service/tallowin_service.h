// The service's front door for the console.
//
// CService (class TallowinService, IService) hands out the other objects by function ID:
//   QueryFunction(id, user): refused while the service is stopped (0x80300005) or paused (0x80300006);
//   else the text of an IID in braces (hex digits in any case) names IServiceUserMgr (a new entry
//   manager), IServiceData (the service's data object) or IServicePluginMgr (the service's plug-in
//   manager; E_POINTER when either is missing); any other text goes to the plug-in manager's
//   QueryFunction (E_POINTER without one). Error information is supported for IService only.
//
// CServiceUserMgr (class TallowinUserMgr, IServiceUserMgr): entries created, started, listed, removed.
//   AuthUser and Login run impersonating the run account. AuthUser: the named entry (0x80300003 when
//   there is none, the caller untouched), its monitor started, the entry put as VT_DISPATCH into the
//   caller's UserParam. Login: the named entry, made when missing and added to the data manager (an
//   entry of that name held already counts as success; a new one is offered to the data object's
//   subscribers; a name no entry may take, interfaces/entry_text.h, is refused with E_INVALIDARG),
//   bound to its plug-in unless it is bound already (a new instance's first Init would put the
//   plug-in's defaults over the entry's items; a failed binding leaves the entry listed but unbound,
//   S_OK all the same), its monitor started (once in its life) and the entry put into UserParam. Logoff: the
//   data manager's RemoveUser. Count takes a snapshot of the entry list the first time it is read and never
//   refreshes it; Item (from 1) and _NewEnum read that snapshot (empty before the first Count).
//
// CServiceControl (class TallowinControl, IServiceControl): the run status under a control password,
//   "Txzpacn.wln" until the parameter ControlPass is read (each Start, Stop, Pause reads it again and
//   keeps the value read). A wrong password (compared exactly) changes nothing and gives E_FAIL.
//   Start: status 1 (which reads the configuration again). Stop: unless already stopped, status 0 and
//   every entry removed (their monitors stopped). Pause: status 2; the monitors run on. Refresh reads
//   the configuration again without a password.
//
// All three work on the data manager installed with SetServiceDataManager (service_classes.h) and hold
// no locks of their own beyond the entry manager's snapshot guard.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "interfaces/tallowin.h"
#include "platform/com/object.h"
#include "platform/com/variant.h"

namespace tallowin {

class CCommonDataMgr;

class CService final : public kaldera::com::Object<CService, IService, ISupportErrorInfo> {
public:
    explicit CService(CCommonDataMgr& manager) : manager_(manager) {}

    // IService
    HRESULT get_ServiceName(BSTR* pVal) override;
    HRESULT QueryFunction(BSTR szFunctionID, IServiceUser* pUser, IDispatch** ppDisp) override;
    // ISupportErrorInfo
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;

private:
    CCommonDataMgr& manager_;
};

class CServiceUserMgr final : public kaldera::com::Object<CServiceUserMgr, IServiceUserMgr> {
public:
    explicit CServiceUserMgr(CCommonDataMgr& manager) : manager_(manager) {}

    // IServiceUserMgr
    HRESULT AuthUser(IServiceUser* pUser) override;
    HRESULT Login(IServiceUser* pUser) override;
    HRESULT Logoff(IServiceUser* pUnkUser) override;
    HRESULT get__NewEnum(IUnknown** pVal) override;
    HRESULT get_Count(LONG* pVal) override;
    HRESULT get_Item(LONG index, VARIANT* pVal) override;

private:
    CCommonDataMgr& manager_;
    std::mutex mutex_;  // guards the taking of the snapshot
    bool taken_ = false;
    std::vector<kaldera::com::Variant> snapshot_;  // VT_DISPATCH entries, in name order
};

class CServiceControl final : public kaldera::com::Object<CServiceControl, IServiceControl> {
public:
    explicit CServiceControl(CCommonDataMgr& manager) : manager_(manager) {}

    // IServiceControl
    HRESULT Start(BSTR opPass) override;
    HRESULT Stop(BSTR opPass) override;
    HRESULT Pause(BSTR opPass) override;
    HRESULT Refresh() override;

private:
    // Reads ControlPass (keeping what is read) and compares it with `opPass`.
    bool PasswordMatches(BSTR opPass);

    CCommonDataMgr& manager_;
    std::mutex mutex_;
    std::string password_ = "Txzpacn.wln";
};

}  // namespace tallowin
