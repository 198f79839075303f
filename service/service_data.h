// CServiceData (class TallowinData, IServiceData): loads and saves the data file (data_file.h) for the
// service's one data manager, and lets another service's data object subscribe to the entries it
// adds (BindService; the subscriber's IServiceDataNotify::CopyUser makes its own copy).
//
// - Load(file): a file that cannot be opened gives "Load File[%s] fail!!\n" and E_FAIL and changes
//   nothing. Else every entry is removed (their monitors stopped), then, impersonating the run
//   account, each entry of the file is made, named, bound to its plug-in (whose Init declares the
//   plug-in's items) and given its items with put InfoVal (items the entry does not have are dropped;
//   integer items take the number at the start of the text); an entry without its end line within
//   100 pairs gives "[%s] Info can't find End flag\n" and is kept. Each entry that the data manager
//   accepts is offered to the subscribers (FireCopyUser). No monitor is started. S_OK.
// - Save(file): writes every entry in name order, in the service's own account, to a new file in the
//   same folder that then replaces `file` (written, flushed, synced, renamed), so a save that fails or
//   is cut short leaves the previous file as it was. A failure to write gives "Save File[%s] fail!!\n"
//   and E_FAIL; a failure to list the entries is returned as it is.
// - BindService(other): advises this object on `other`'s IServiceDataNotify connection point,
//   impersonating the run account; the cookie is not kept.
// - CopyUser(entry), as a subscriber: a new entry with the default items takes the values of the
//   given entry's items by name (items it does not have are dropped) and is added to the data manager;
//   the result of AddUser. The copy is neither bound nor started.
#pragma once

#include "interfaces/tallowin.h"
#include "platform/com/connection_point.h"
#include "platform/com/object.h"

namespace tallowin {

class CCommonDataMgr;

class CServiceData final
    : public kaldera::com::Object<CServiceData, IServiceData, IConnectionPointContainer, IServiceDataNotify> {
public:
    explicit CServiceData(CCommonDataMgr& manager);

    // IServiceData
    HRESULT Load(BSTR bstrFileName) override;
    HRESULT Save(BSTR bstrFileName) override;
    HRESULT BindService(IServiceData* pServiceData) override;

    // IConnectionPointContainer
    HRESULT EnumConnectionPoints(IEnumConnectionPoints** ppEnum) override;
    HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) override;

    // IServiceDataNotify
    HRESULT CopyUser(IUser* pUser) override;

    // Offers `entry` to every subscriber in the order they subscribed, impersonating the run account;
    // stops at the first subscriber that does not answer S_OK and gives its result.
    HRESULT FireCopyUser(IUnknown* entry);
    // Loads the file named by the service parameter BackupFile (default: the default data file).
    void LoadBackupFile();

private:
    CCommonDataMgr& manager_;
    kaldera::com::ComPtr<kaldera::com::ConnectionPoint<IServiceDataNotify>> notify_;
};

}  // namespace tallowin
