/*
 * Holds the process-wide data manager and data object that the service's COM classes share, plus
 * factory functions that make one object of each class for a requested interface. The data manager
 * pointer is atomic and is read at each creation. The data object sits behind a mutex and is
 * handed out as a counted pointer. Classes built on the data manager fail with E_UNEXPECTED until
 * SetServiceDataManager has installed one.
 */
#include "service/com_classes.h"

#include <atomic>
#include <mutex>

#include "service/plugin_mgr.h"
#include "service/service_data.h"
#include "service/tallowin_service.h"
#include "service/tallowin_user.h"

namespace tallowin {

using kaldera::com::ComPtr;
using kaldera::com::CreateObject;

namespace {

struct Installed {
    std::atomic<CCommonDataMgr*> manager{nullptr};
    std::mutex mutex;  // guards data
    ComPtr<CServiceData> data;
};

Installed& Objects() {
    static Installed* installed = new Installed;  // never freed: COM threads outlive statics
    return *installed;
}

class CWatchmere final : public kaldera::com::Object<CWatchmere, IWatchmere> {
public:
    // Reports no server name: a non-null out pointer receives null. Every other method of this
    // class ignores its argument.
    HRESULT get_Server(BSTR* pVal) override {
        if (pVal) {
            *pVal = nullptr;
        }
        return S_OK;
    }
    HRESULT put_Server(BSTR) override { return S_OK; }
    HRESULT Monitor(IUser*) override { return S_OK; }
    HRESULT ExcuteCommand(IUser*) override { return S_OK; }
    HRESULT Notify(IUser*) override { return S_OK; }
    HRESULT Init(IUser*) override { return S_OK; }
    HRESULT NotifySucc(IUser*) override { return S_OK; }
};

// Makes a T working on the installed data manager.
template <class T>
HRESULT CreateOnDataManager(REFIID iid, void** ppv) {
    // The manager is read once, so the null check and the construction use the same pointer; with
    // none installed, the out pointer is nulled.
    CCommonDataMgr* manager = ServiceDataManager();
    if (!manager) {
        if (ppv) {
            *ppv = nullptr;
        }
        return E_UNEXPECTED;
    }
    return CreateObject<T>(iid, ppv, *manager);
}

}  // namespace

void SetServiceDataManager(CCommonDataMgr* manager) {
    Objects().manager = manager;
}

CCommonDataMgr* ServiceDataManager() {
    return Objects().manager;
}

void SetServiceDataObject(IServiceData* data) {
    // A data object that is not a CServiceData becomes null, which clears the slot. The previous
    // object ends up in `replaced`, which is destroyed after the lock guard, so its release runs
    // without the mutex held.
    ComPtr<CServiceData> replaced(dynamic_cast<CServiceData*>(data));
    std::lock_guard lock(Objects().mutex);
    std::swap(Objects().data, replaced);
}

ComPtr<CServiceData> ServiceDataObject() {
    std::lock_guard lock(Objects().mutex);
    // The pointer is copied out under the lock, so the caller keeps the object alive even if it is
    // replaced meanwhile.
    return Objects().data;
}

HRESULT CreateTallowinService(REFIID iid, void** ppv) {
    return CreateOnDataManager<CService>(iid, ppv);
}

HRESULT CreateTallowinUserMgr(REFIID iid, void** ppv) {
    return CreateOnDataManager<CServiceUserMgr>(iid, ppv);
}

HRESULT CreateTallowinControl(REFIID iid, void** ppv) {
    return CreateOnDataManager<CServiceControl>(iid, ppv);
}

HRESULT CreateTallowinData(REFIID iid, void** ppv) {
    return CreateOnDataManager<CServiceData>(iid, ppv);
}

HRESULT CreateTallowinPluginMgr(REFIID iid, void** ppv) {
    return CreateObject<CServicePluginMgr>(iid, ppv);
}

HRESULT CreateMonitorPlugin(REFIID iid, void** ppv) {
    return CreateObject<CPlugin>(iid, ppv);
}

HRESULT CreateTallowinUser(REFIID iid, void** ppv) {
    return CreateObject<CTallowinUser>(iid, ppv);
}

HRESULT CreateTallowinWatchmere(REFIID iid, void** ppv) {
    return CreateObject<CWatchmere>(iid, ppv);
}

}  // namespace tallowin
