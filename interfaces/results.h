// The failure codes the service and the plug-ins make, besides the standard ones (DISP_E_EXCEPTION
// from a caught exception, E_FAIL, E_POINTER, E_NOINTERFACE).
#pragma once

#include "platform/com/hresult.h"

// CCommonDataMgr::GetUserInfo: no entry of that name.
inline constexpr HRESULT KALDERA_E_NOUSER = kaldera::com::MakeHresult(0x80300003);
// CCommonDataMgr::AddUser: an entry of that name is already present (Login treats it as success).
inline constexpr HRESULT KALDERA_E_USEREXISTS = kaldera::com::MakeHresult(0x80300004);
// IService::QueryFunction refused: the run status is 0 (stopped).
inline constexpr HRESULT KALDERA_E_SERVICESTOPPED = kaldera::com::MakeHresult(0x80300005);
// IService::QueryFunction refused: the run status is 2 (paused).
inline constexpr HRESULT KALDERA_E_SERVICEPAUSED = kaldera::com::MakeHresult(0x80300006);
// IServicePlugin::Register/Unregister: the service's plug-in key could not be opened.
inline constexpr HRESULT KALDERA_E_NOPLUGINKEY = kaldera::com::MakeHresult(0x80300007);
// Register/Unregister: the function key under the plug-in key could not be opened.
inline constexpr HRESULT KALDERA_E_NOFUNCTIONKEY = kaldera::com::MakeHresult(0x80300008);
// Register/Unregister: the plug-in's CLSID key could not be created or deleted.
inline constexpr HRESULT KALDERA_E_PLUGINCLSIDKEY = kaldera::com::MakeHresult(0x80300009);
// One timed check: the plug-in's Monitor call outlived Monitor_Timeout (s).
inline constexpr HRESULT KALDERA_E_MONITORTIMEOUT = kaldera::com::MakeHresult(0x80500001);
