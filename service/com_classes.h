// The COM classes that the service executable serves, and the process-wide objects its front-door
// classes work on.
//
// The host installs the data manager (before it makes any object of these classes) and the data
// object it made; the plug-in manager is the one of service_objects.h (ServicePluginManager). The
// Create* functions make one object of a class and hand out interface `iid` (for the host's class
// objects); a class that needs the data manager gives E_UNEXPECTED while none is installed.
#pragma once

#include "interfaces/tallowin.h"
#include "platform/com/comptr.h"

namespace tallowin {

class CCommonDataMgr;
class CServiceData;

void SetServiceDataManager(CCommonDataMgr* manager);
CCommonDataMgr* ServiceDataManager();
// The service's one data object (IService::QueryFunction hands it out; entries logged in are offered
// to its subscribers). Null when the service has none.
void SetServiceDataObject(IServiceData* data);
kaldera::com::ComPtr<CServiceData> ServiceDataObject();

HRESULT CreateTallowinService(REFIID iid, void** ppv);    // TallowinService: CService
HRESULT CreateTallowinUserMgr(REFIID iid, void** ppv);    // TallowinUserMgr: CServiceUserMgr
HRESULT CreateTallowinControl(REFIID iid, void** ppv);    // TallowinControl: CServiceControl
HRESULT CreateTallowinData(REFIID iid, void** ppv);       // TallowinData: CServiceData
HRESULT CreateTallowinPluginMgr(REFIID iid, void** ppv);  // TallowinPluginMgr: CServicePluginMgr (no records)
HRESULT CreateMonitorPlugin(REFIID iid, void** ppv);      // MonitorPlugin: an empty CPlugin record
HRESULT CreateTallowinUser(REFIID iid, void** ppv);       // TallowinUser: CTallowinUser
// Watchmere: the service's own, empty IWatchmere (every method does nothing and answers S_OK).
HRESULT CreateTallowinWatchmere(REFIID iid, void** ppv);

}  // namespace tallowin
