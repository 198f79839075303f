// The system's COM contracts: the interfaces of the type library TALLOWINLib (the service), the two
// interfaces outside it (IServiceDataNotify, IServiceParameterStore), their IIDs, the classes' CLSIDs,
// and one dispatch table per interface (member names, DISPIDs, kinds and slots), from which IDispatch
// is served and calls cross processes.
//
// Every interface is dual: IUnknown is slots 0-2, IDispatch 3-6, the interface's own members start at
// slot 7 and are declared below in slot order. A get/put pair shares one DISPID, the get in the lower
// slot. Strings are BSTR, integers 32-bit (LONG), objects interface pointers.
#pragma once

#include <span>

#include "platform/com/dispatch.h"
#include "platform/com/guid.h"
#include "platform/com/unknown.h"

// ---- type library TALLOWINLib 1.0, locale 1033, "Tallowin 1.0 Type Library" ----
inline constexpr GUID LIBID_TALLOWINLib = kaldera::com::GuidLiteral("{1B2D0386-C28B-11D3-9CCC-00A0246E266E}");
// The type library that TallowinData's IDispatch names; registered by nothing.
inline constexpr GUID LIBID_TallowinDataLib =
    kaldera::com::GuidLiteral("{722FC7C2-64E6-11D3-9CA3-00A0246E266E}");

struct IService;
struct IServiceUser;
struct IServiceUserMgr;
struct IServiceData;
struct IUser;
struct IServiceControl;
struct IServicePluginMgr;
struct IServicePlugin;
struct IPlugin;
struct IWatchmere;
struct IServiceDataNotify;
struct IServiceParameterStore;

// "IService Interface"
struct IService : IDispatch {
    using Base = IDispatch;
    static constexpr IID iid = kaldera::com::GuidLiteral("{722FC7CE-64E6-11D3-9CA3-00A0246E266E}");

    virtual HRESULT get_ServiceName(BSTR* pVal) = 0;                                                // 7
    virtual HRESULT QueryFunction(BSTR szFunctionID, IServiceUser* pUser, IDispatch** ppDisp) = 0;  // 8

protected:
    ~IService() = default;
};

// "IServiceUser Interface"; implemented by the outside class ServiceUser.
struct IServiceUser : IDispatch {
    using Base = IDispatch;
    static constexpr IID iid = kaldera::com::GuidLiteral("{3AEC1CC2-6981-11D3-9CA3-00A0246E266E}");

    virtual HRESULT get_UserName(BSTR* pVal) = 0;            // 7
    virtual HRESULT put_UserName(BSTR newVal) = 0;           // 8
    virtual HRESULT get_UserPass(BSTR* pVal) = 0;            // 9
    virtual HRESULT put_UserPass(BSTR newVal) = 0;           // 10
    virtual HRESULT get_AuthID(LONG* pVal) = 0;              // 11
    virtual HRESULT put_AuthID(LONG newVal) = 0;             // 12
    virtual HRESULT get_ServiceServer(IService** pVal) = 0;  // 13
    virtual HRESULT get_Location(BSTR* pVal) = 0;            // 14
    virtual HRESULT put_Location(BSTR newVal) = 0;           // 15
    virtual HRESULT get_UserParam(VARIANT* pVal) = 0;        // 16
    virtual HRESULT put_UserParam(VARIANT newVal) = 0;       // 17
    virtual HRESULT get_ServiceID(BSTR* pVal) = 0;           // 18
    virtual HRESULT put_ServiceID(BSTR newVal) = 0;          // 19

protected:
    ~IServiceUser() = default;
};

// "IServiceUserMgr Interface"
struct IServiceUserMgr : IDispatch {
    using Base = IDispatch;
    static constexpr IID iid = kaldera::com::GuidLiteral("{722FC7DE-64E6-11D3-9CA3-00A0246E266E}");

    virtual HRESULT AuthUser(IServiceUser* pUser) = 0;        // 7
    virtual HRESULT Login(IServiceUser* pUser) = 0;           // 8
    virtual HRESULT Logoff(IServiceUser* pUnkUser) = 0;       // 9
    virtual HRESULT get__NewEnum(IUnknown** pVal) = 0;        // 10
    virtual HRESULT get_Count(LONG* pVal) = 0;                // 11
    virtual HRESULT get_Item(LONG index, VARIANT* pVal) = 0;  // 12

protected:
    ~IServiceUserMgr() = default;
};

// "IServiceData Interface"
struct IServiceData : IDispatch {
    using Base = IDispatch;
    static constexpr IID iid = kaldera::com::GuidLiteral("{24ADEE03-682A-11D3-9CA3-00A0246E266E}");

    virtual HRESULT Load(BSTR bstrFileName) = 0;                  // 7
    virtual HRESULT Save(BSTR bstrFileName) = 0;                  // 8
    virtual HRESULT BindService(IServiceData* pServiceData) = 0;  // 9

protected:
    ~IServiceData() = default;
};

// "IUser Interface": one monitor entry (also declared, identically, in each plug-in's type library).
struct IUser : IDispatch {
    using Base = IDispatch;
    static constexpr IID iid = kaldera::com::GuidLiteral("{24ADEE09-682A-11D3-9CA3-00A0246E266E}");

    virtual HRESULT get_UserName(BSTR* pVal) = 0;                    // 7
    virtual HRESULT put_UserName(BSTR newVal) = 0;                   // 8
    virtual HRESULT get_ServiceType(BSTR* pVal) = 0;                 // 9
    virtual HRESULT get_InfoNumber(LONG* pVal) = 0;                  // 10
    virtual HRESULT put_InfoNumber(LONG newVal) = 0;                 // 11
    virtual HRESULT get_InfoName(LONG nIndex, BSTR* pVal) = 0;       // 12
    virtual HRESULT put_InfoName(LONG nIndex, BSTR newVal) = 0;      // 13
    virtual HRESULT get_UserInfo(LONG nIndex, VARIANT* pVal) = 0;    // 14
    virtual HRESULT put_UserInfo(LONG nIndex, VARIANT newVal) = 0;   // 15
    virtual HRESULT get_InfoVal(BSTR InfoName, VARIANT* pVal) = 0;   // 16
    virtual HRESULT put_InfoVal(BSTR InfoName, VARIANT newVal) = 0;  // 17
    virtual HRESULT get_UserFunc(IDispatch** pVal) = 0;              // 18
    virtual HRESULT put_UserFunc(IDispatch* newVal) = 0;             // 19

protected:
    ~IUser() = default;
};

// "IServiceControl Interface"
struct IServiceControl : IDispatch {
    using Base = IDispatch;
    static constexpr IID iid = kaldera::com::GuidLiteral("{63D3A063-90C9-11D3-9CB0-00A0246E266E}");

    virtual HRESULT Start(BSTR opPass) = 0;  // 7
    virtual HRESULT Stop(BSTR opPass) = 0;   // 8
    virtual HRESULT Pause(BSTR opPass) = 0;  // 9
    virtual HRESULT Refresh() = 0;           // 10

protected:
    ~IServiceControl() = default;
};

// "IServicePluginMgr Interface"
struct IServicePluginMgr : IDispatch {
    using Base = IDispatch;
    static constexpr IID iid = kaldera::com::GuidLiteral("{1B2D03AA-C28B-11D3-9CCC-00A0246E266E}");

    virtual HRESULT AddPlugin(IServicePlugin* pPlugin) = 0;                                         // 7
    virtual HRESULT RemovePlugin(IServicePlugin* pPlugin) = 0;                                      // 8
    virtual HRESULT BindPluginUser(IServicePlugin* pPlugin, IServiceUser* pUser) = 0;               // 9
    virtual HRESULT QueryFunction(BSTR szFunctionID, IServiceUser* pUser, IDispatch** ppDisp) = 0;  // 10
    virtual HRESULT UnbindUser(IServicePlugin* pPlugin, IServiceUser* pUser) = 0;                   // 11
    virtual HRESULT get_Count(LONG* pVal) = 0;                                                      // 12
    virtual HRESULT get_Item(LONG index, VARIANT* pVal) = 0;                                        // 13

protected:
    ~IServicePluginMgr() = default;
};

// "IServicePlugin Interface": implemented by every plug-in.
struct IServicePlugin : IDispatch {
    using Base = IDispatch;
    static constexpr IID iid = kaldera::com::GuidLiteral("{584A0820-C255-11D3-9CCC-00A0246E266E}");

    virtual HRESULT get_PluginName(BSTR* pVal) = 0;      // 7
    virtual HRESULT get_FunctionID(BSTR* pVal) = 0;      // 8
    virtual HRESULT get_PluginID(BSTR* pVal) = 0;        // 9
    virtual HRESULT Register(BSTR szServiceName) = 0;    // 10
    virtual HRESULT Unregister(BSTR szServiceName) = 0;  // 11

protected:
    ~IServicePlugin() = default;
};

// "IPlugin Interface"
struct IPlugin : IDispatch {
    using Base = IDispatch;
    static constexpr IID iid = kaldera::com::GuidLiteral("{4906733C-C348-11D3-9CCC-00A0246E266E}");

    virtual HRESULT get_Name(BSTR* pVal) = 0;                     // 7
    virtual HRESULT put_Name(BSTR newVal) = 0;                    // 8
    virtual HRESULT get_PluginID(BSTR* pVal) = 0;                 // 9
    virtual HRESULT put_PluginID(BSTR newVal) = 0;                // 10
    virtual HRESULT get_UserName(LONG nIndex, BSTR* pVal) = 0;    // 11
    virtual HRESULT put_UserName(LONG nIndex, BSTR newVal) = 0;   // 12
    virtual HRESULT get_UserCount(LONG* pVal) = 0;                // 13
    virtual HRESULT CreatePlugin(IServicePlugin** ppPlugin) = 0;  // 14
    virtual HRESULT get_FunctionID(BSTR* pVal) = 0;               // 15
    virtual HRESULT get_FunctionName(BSTR* pVal) = 0;             // 16

protected:
    ~IPlugin() = default;
};

// "IWatchmere Interface": the monitor interface of a plug-in. Its IID text, with braces and upper-case
// digits, is the function ID under which plug-ins register (kMonitorFunctionID).
struct IWatchmere : IDispatch {
    using Base = IDispatch;
    static constexpr IID iid = kaldera::com::GuidLiteral("{584A0822-C255-11D3-9CCC-00A0246E266E}");

    virtual HRESULT get_Server(BSTR* pVal) = 0;       // 7
    virtual HRESULT put_Server(BSTR newVal) = 0;      // 8
    virtual HRESULT Monitor(IUser* pUser) = 0;        // 9
    virtual HRESULT ExcuteCommand(IUser* pUser) = 0;  // 10
    virtual HRESULT Notify(IUser* pUser) = 0;         // 11
    virtual HRESULT Init(IUser* pUser) = 0;           // 12
    virtual HRESULT NotifySucc(IUser* pUser) = 0;     // 13

protected:
    ~IWatchmere() = default;
};

// Fired by the service's data object to its subscribers; in no type library.
struct IServiceDataNotify : IDispatch {
    using Base = IDispatch;
    static constexpr IID iid = kaldera::com::GuidLiteral("{24ADEE05-682A-11D3-9CA3-00A0246E266E}");

    virtual HRESULT CopyUser(IUser* pUser) = 0;  // 7

protected:
    ~IServiceDataNotify() = default;
};

// The store of a service's named settings (the outside class ServiceParameterStore). Slots 8 and 15
// to 18 are the ones the service and the console call; the others are this platform's own.
struct IServiceParameterStore : IDispatch {
    using Base = IDispatch;
    static constexpr IID iid = kaldera::com::GuidLiteral("{89D819C3-CE69-11D3-9CD0-00A0246E266E}");

    // The service name given to Open ("" before).
    virtual HRESULT get_ServiceName(BSTR* pVal) = 0;  // 7
    // Selects the service's settings and reads them; fails when the service has no key.
    virtual HRESULT Open(BSTR serviceName) = 0;  // 8
    // Forgets the service and its values (unsaved changes are dropped).
    virtual HRESULT Close() = 0;  // 9
    // Number of values held.
    virtual HRESULT get_Count(LONG* pVal) = 0;  // 10
    // Name of value `index` (0-based, in name order); E_INVALIDARG out of range.
    virtual HRESULT get_ValueName(LONG index, BSTR* pVal) = 0;  // 11
    // Removes a value (from the store at the next Save); S_FALSE when there was none.
    virtual HRESULT DeleteValue(BSTR name) = 0;  // 12
    // As Open, creating the service's key when it is missing.
    virtual HRESULT Create(BSTR serviceName) = 0;  // 13
    // 1 when there are changes not yet saved, else 0.
    virtual HRESULT get_Modified(LONG* pVal) = 0;  // 14
    // Writes the changes to the service's key.
    virtual HRESULT Save() = 0;  // 15
    // The value as text (VT_BSTR) or integer (VT_I4); a negative result when there is none.
    virtual HRESULT GetValue(BSTR name, VARIANT* value) = 0;  // 16
    // Sets a value in the store (text, integers and anything that converts to text).
    virtual HRESULT SetValue(BSTR name, VARIANT value) = 0;  // 17
    // Reads the values again, dropping unsaved changes.
    virtual HRESULT Reload() = 0;  // 18

protected:
    ~IServiceParameterStore() = default;
};

inline constexpr const IID& IID_IService = IService::iid;
inline constexpr const IID& IID_IServiceUser = IServiceUser::iid;
inline constexpr const IID& IID_IServiceUserMgr = IServiceUserMgr::iid;
inline constexpr const IID& IID_IServiceData = IServiceData::iid;
inline constexpr const IID& IID_IUser = IUser::iid;
inline constexpr const IID& IID_IServiceControl = IServiceControl::iid;
inline constexpr const IID& IID_IServicePluginMgr = IServicePluginMgr::iid;
inline constexpr const IID& IID_IServicePlugin = IServicePlugin::iid;
inline constexpr const IID& IID_IPlugin = IPlugin::iid;
inline constexpr const IID& IID_IWatchmere = IWatchmere::iid;
inline constexpr const IID& IID_IServiceDataNotify = IServiceDataNotify::iid;
inline constexpr const IID& IID_IServiceParameterStore = IServiceParameterStore::iid;

// ---- classes ----
inline constexpr CLSID CLSID_TallowinService =
    kaldera::com::GuidLiteral("{1B2D038B-C28B-11D3-9CCC-00A0246E266E}");
inline constexpr CLSID CLSID_TallowinUserMgr =
    kaldera::com::GuidLiteral("{1B2D0388-C28B-11D3-9CCC-00A0246E266E}");
inline constexpr CLSID CLSID_TallowinData =
    kaldera::com::GuidLiteral("{1B2D0387-C28B-11D3-9CCC-00A0246E266E}");
inline constexpr CLSID CLSID_TallowinUser =
    kaldera::com::GuidLiteral("{1B2D038A-C28B-11D3-9CCC-00A0246E266E}");
inline constexpr CLSID CLSID_TallowinControl =
    kaldera::com::GuidLiteral("{1B2D0389-C28B-11D3-9CCC-00A0246E266E}");
inline constexpr CLSID CLSID_TallowinPluginMgr =
    kaldera::com::GuidLiteral("{4906733B-C348-11D3-9CCC-00A0246E266E}");
inline constexpr CLSID CLSID_MonitorPlugin =
    kaldera::com::GuidLiteral("{4906733D-C348-11D3-9CCC-00A0246E266E}");
inline constexpr CLSID CLSID_Watchmere = kaldera::com::GuidLiteral("{D9D96715-C3DA-11D3-9CCC-00A0246E266E}");
// The outside classes (platform/com/outside).
inline constexpr CLSID CLSID_ServiceUser =
    kaldera::com::GuidLiteral("{3AEC1CC3-6981-11D3-9CA3-00A0246E266E}");
inline constexpr CLSID CLSID_ServiceParameterStore =
    kaldera::com::GuidLiteral("{89D819C4-CE69-11D3-9CD0-00A0246E266E}");

// ---- other identifiers ----
// AppID of the service, named "Tallowin".
inline constexpr GUID APPID_Tallowin = kaldera::com::GuidLiteral("{1B2D0385-C28B-11D3-9CCC-00A0246E266E}");
// Name of the event the service opens (never creates) and sets when its run status becomes 1.
inline constexpr const char* kRunningEventName = "{722FC7CF-64E6-11D3-9CA3-00A0246E266E}";
// The function ID of monitor plug-ins: IWatchmere's IID in registry form.
inline constexpr const char* kMonitorFunctionID = "{584A0822-C255-11D3-9CCC-00A0246E266E}";
// The service's name (its string resource 100).
inline constexpr const char* kServiceName = "Tallowin";

// ---- dispatch tables ----
namespace kaldera::com {

namespace tables {
inline constexpr DispMember kIService[] = {
    PropGet<&IService::get_ServiceName>("ServiceName", 1, 7),
    MethodRetval<&IService::QueryFunction>("QueryFunction", 2, 8),
};
inline constexpr DispMember kIServiceUser[] = {
    PropGet<&IServiceUser::get_UserName>("UserName", 1, 7),
    PropPut<&IServiceUser::put_UserName>("UserName", 1, 8),
    PropGet<&IServiceUser::get_UserPass>("UserPass", 2, 9),
    PropPut<&IServiceUser::put_UserPass>("UserPass", 2, 10),
    PropGet<&IServiceUser::get_AuthID>("AuthID", 3, 11),
    PropPut<&IServiceUser::put_AuthID>("AuthID", 3, 12),
    PropGet<&IServiceUser::get_ServiceServer>("ServiceServer", 4, 13),
    PropGet<&IServiceUser::get_Location>("Location", 5, 14),
    PropPut<&IServiceUser::put_Location>("Location", 5, 15),
    PropGet<&IServiceUser::get_UserParam>("UserParam", 6, 16),
    PropPut<&IServiceUser::put_UserParam>("UserParam", 6, 17),
    PropGet<&IServiceUser::get_ServiceID>("ServiceID", 7, 18),
    PropPut<&IServiceUser::put_ServiceID>("ServiceID", 7, 19),
};
inline constexpr DispMember kIServiceUserMgr[] = {
    Method<&IServiceUserMgr::AuthUser>("AuthUser", 1, 7),
    Method<&IServiceUserMgr::Login>("Login", 2, 8),
    Method<&IServiceUserMgr::Logoff>("Logoff", 3, 9),
    PropGet<&IServiceUserMgr::get__NewEnum>("_NewEnum", 4, 10),
    PropGet<&IServiceUserMgr::get_Count>("Count", 5, 11),
    PropGet<&IServiceUserMgr::get_Item>("Item", 6, 12),
};
inline constexpr DispMember kIServiceData[] = {
    Method<&IServiceData::Load>("Load", 1, 7),
    Method<&IServiceData::Save>("Save", 2, 8),
    Method<&IServiceData::BindService>("BindService", 3, 9),
};
inline constexpr DispMember kIUser[] = {
    PropGet<&IUser::get_UserName>("UserName", 1, 7),
    PropPut<&IUser::put_UserName>("UserName", 1, 8),
    PropGet<&IUser::get_ServiceType>("ServiceType", 2, 9),
    PropGet<&IUser::get_InfoNumber>("InfoNumber", 3, 10),
    PropPut<&IUser::put_InfoNumber>("InfoNumber", 3, 11),
    PropGet<&IUser::get_InfoName>("InfoName", 4, 12),
    PropPut<&IUser::put_InfoName>("InfoName", 4, 13),
    PropGet<&IUser::get_UserInfo>("UserInfo", 5, 14),
    PropPut<&IUser::put_UserInfo>("UserInfo", 5, 15),
    PropGet<&IUser::get_InfoVal>("InfoVal", 6, 16),
    PropPut<&IUser::put_InfoVal>("InfoVal", 6, 17),
    PropGet<&IUser::get_UserFunc>("UserFunc", 7, 18),
    PropPut<&IUser::put_UserFunc>("UserFunc", 7, 19),
};
inline constexpr DispMember kIServiceControl[] = {
    Method<&IServiceControl::Start>("Start", 1, 7),
    Method<&IServiceControl::Stop>("Stop", 2, 8),
    Method<&IServiceControl::Pause>("Pause", 3, 9),
    Method<&IServiceControl::Refresh>("Refresh", 4, 10),
};
inline constexpr DispMember kIServicePluginMgr[] = {
    Method<&IServicePluginMgr::AddPlugin>("AddPlugin", 1, 7),
    Method<&IServicePluginMgr::RemovePlugin>("RemovePlugin", 2, 8),
    Method<&IServicePluginMgr::BindPluginUser>("BindPluginUser", 3, 9),
    MethodRetval<&IServicePluginMgr::QueryFunction>("QueryFunction", 4, 10),
    Method<&IServicePluginMgr::UnbindUser>("UnbindUser", 5, 11),
    PropGet<&IServicePluginMgr::get_Count>("Count", 6, 12),
    PropGet<&IServicePluginMgr::get_Item>("Item", 7, 13),
};
inline constexpr DispMember kIServicePlugin[] = {
    PropGet<&IServicePlugin::get_PluginName>("PluginName", 1, 7),
    PropGet<&IServicePlugin::get_FunctionID>("FunctionID", 2, 8),
    PropGet<&IServicePlugin::get_PluginID>("PluginID", 3, 9),
    Method<&IServicePlugin::Register>("Register", 4, 10),
    Method<&IServicePlugin::Unregister>("Unregister", 5, 11),
};
inline constexpr DispMember kIPlugin[] = {
    PropGet<&IPlugin::get_Name>("Name", 1, 7),
    PropPut<&IPlugin::put_Name>("Name", 1, 8),
    PropGet<&IPlugin::get_PluginID>("PluginID", 2, 9),
    PropPut<&IPlugin::put_PluginID>("PluginID", 2, 10),
    PropGet<&IPlugin::get_UserName>("UserName", 3, 11),
    PropPut<&IPlugin::put_UserName>("UserName", 3, 12),
    PropGet<&IPlugin::get_UserCount>("UserCount", 4, 13),
    MethodRetval<&IPlugin::CreatePlugin>("CreatePlugin", 5, 14),
    PropGet<&IPlugin::get_FunctionID>("FunctionID", 6, 15),
    PropGet<&IPlugin::get_FunctionName>("FunctionName", 7, 16),
};
inline constexpr DispMember kIWatchmere[] = {
    PropGet<&IWatchmere::get_Server>("Server", 1, 7),
    PropPut<&IWatchmere::put_Server>("Server", 1, 8),
    Method<&IWatchmere::Monitor>("Monitor", 2, 9),
    Method<&IWatchmere::ExcuteCommand>("ExcuteCommand", 3, 10),
    Method<&IWatchmere::Notify>("Notify", 4, 11),
    Method<&IWatchmere::Init>("Init", 5, 12),
    Method<&IWatchmere::NotifySucc>("NotifySucc", 6, 13),
};
inline constexpr DispMember kIServiceDataNotify[] = {
    Method<&IServiceDataNotify::CopyUser>("CopyUser", 1, 7),
};
inline constexpr DispMember kIServiceParameterStore[] = {
    PropGet<&IServiceParameterStore::get_ServiceName>("ServiceName", 1, 7),
    Method<&IServiceParameterStore::Open>("Open", 2, 8),
    Method<&IServiceParameterStore::Close>("Close", 3, 9),
    PropGet<&IServiceParameterStore::get_Count>("Count", 4, 10),
    PropGet<&IServiceParameterStore::get_ValueName>("ValueName", 5, 11),
    Method<&IServiceParameterStore::DeleteValue>("DeleteValue", 6, 12),
    Method<&IServiceParameterStore::Create>("Create", 7, 13),
    PropGet<&IServiceParameterStore::get_Modified>("Modified", 8, 14),
    Method<&IServiceParameterStore::Save>("Save", 9, 15),
    Method<&IServiceParameterStore::GetValue>("GetValue", 10, 16),
    Method<&IServiceParameterStore::SetValue>("SetValue", 11, 17),
    Method<&IServiceParameterStore::Reload>("Reload", 12, 18),
};
}  // namespace tables

template <>
inline constexpr DispInterface kDispTable<IService>{"IService", &IService::iid, tables::kIService};
template <>
inline constexpr DispInterface kDispTable<IServiceUser>{"IServiceUser", &IServiceUser::iid,
                                                        tables::kIServiceUser};
template <>
inline constexpr DispInterface kDispTable<IServiceUserMgr>{"IServiceUserMgr", &IServiceUserMgr::iid,
                                                           tables::kIServiceUserMgr};
template <>
inline constexpr DispInterface kDispTable<IServiceData>{"IServiceData", &IServiceData::iid,
                                                        tables::kIServiceData};
template <>
inline constexpr DispInterface kDispTable<IUser>{"IUser", &IUser::iid, tables::kIUser};
template <>
inline constexpr DispInterface kDispTable<IServiceControl>{"IServiceControl", &IServiceControl::iid,
                                                           tables::kIServiceControl};
template <>
inline constexpr DispInterface kDispTable<IServicePluginMgr>{"IServicePluginMgr", &IServicePluginMgr::iid,
                                                             tables::kIServicePluginMgr};
template <>
inline constexpr DispInterface kDispTable<IServicePlugin>{"IServicePlugin", &IServicePlugin::iid,
                                                          tables::kIServicePlugin};
template <>
inline constexpr DispInterface kDispTable<IPlugin>{"IPlugin", &IPlugin::iid, tables::kIPlugin};
template <>
inline constexpr DispInterface kDispTable<IWatchmere>{"IWatchmere", &IWatchmere::iid, tables::kIWatchmere};
template <>
inline constexpr DispInterface kDispTable<IServiceDataNotify>{"IServiceDataNotify", &IServiceDataNotify::iid,
                                                              tables::kIServiceDataNotify};
template <>
inline constexpr DispInterface kDispTable<IServiceParameterStore>{
    "IServiceParameterStore", &IServiceParameterStore::iid, tables::kIServiceParameterStore};

}  // namespace kaldera::com

namespace kaldera::interfaces {

// Every interface table of the system, for code that works from an IID at run time (the stubs and
// proxies of cross-process calls).
std::span<const kaldera::com::DispInterface* const> AllInterfaceTables();
// The table for `iid`, or nullptr.
const kaldera::com::DispInterface* FindInterfaceTable(REFIID iid);

}  // namespace kaldera::interfaces
