// The facets of every interface of the system. Each method only names itself: the marshalling comes
// from the interface's dispatch table through Facet::Forward.
#include "interfaces/tallowin.h"
#include "platform/rpc/non_dual.h"
#include "platform/rpc/proxy.h"

namespace kaldera::rpc {

namespace {

// Adds no methods of its own: IUnknown calls go to the manager, and Facet's GetIDsOfNames and
// Invoke go to the channel under IDispatch's own iid, so a caller that only asked for IDispatch
// still reaches the remote object.
class DispatchProxy final : public Facet<IDispatch> {
public:
    using Facet::Facet;
};

// Each override hands its arguments to Forward in declaration order, keyed by the member pointer.
// Forward finds that member in IService's dispatch table, and the table, not these signatures,
// decides each parameter's type and direction.
class ServiceProxy final : public Facet<IService> {
public:
    using Facet::Facet;
    // p is a BSTR*, a pointer that is not a BSTR, so Forward passes it as it is. The member's
    // table index is looked up on the first call only, through a function-local static.
    HRESULT get_ServiceName(BSTR* p) override { return Forward<&IService::get_ServiceName>(p); }
    // Traced through Forward's Address: id is passed as the address of the local BSTR copy, and
    // user, an IUnknown-derived pointer, is copied into an objects slot whose address is passed.
    // out is an IDispatch** and does not derive from IUnknown itself, so it goes as it is.
    HRESULT QueryFunction(BSTR id, IServiceUser* user, IDispatch** out) override {
        return Forward<&IService::QueryFunction>(id, user, out);
    }
};

// Paired get_/put_ properties. When the table marks a member as a put, ProxyCall appends
// DISPID_PROPERTYPUT as the one named argument, as IDispatch::Invoke expects for property puts.
class ServiceUserProxy final : public Facet<IServiceUser> {
public:
    using Facet::Facet;
    HRESULT get_UserName(BSTR* p) override { return Forward<&IServiceUser::get_UserName>(p); }
    HRESULT put_UserName(BSTR v) override { return Forward<&IServiceUser::put_UserName>(v); }
    HRESULT get_UserPass(BSTR* p) override { return Forward<&IServiceUser::get_UserPass>(p); }
    HRESULT put_UserPass(BSTR v) override { return Forward<&IServiceUser::put_UserPass>(v); }
    // If the table gives this parameter VT_I4, ClearOut zeroes *p before the call, and StoreOut
    // converts a reply value of another type or fails with DISP_E_TYPEMISMATCH.
    HRESULT get_AuthID(LONG* p) override { return Forward<&IServiceUser::get_AuthID>(p); }
    HRESULT put_AuthID(LONG v) override { return Forward<&IServiceUser::put_AuthID>(v); }
    // An interface [out] is filled by StoreOut through QueryInterface on the received object, for
    // the table's iid or the type's default one.
    HRESULT get_ServiceServer(IService** p) override { return Forward<&IServiceUser::get_ServiceServer>(p); }
    HRESULT get_Location(BSTR* p) override { return Forward<&IServiceUser::get_Location>(p); }
    HRESULT put_Location(BSTR v) override { return Forward<&IServiceUser::put_Location>(v); }
    HRESULT get_UserParam(VARIANT* p) override { return Forward<&IServiceUser::get_UserParam>(p); }
    // The VARIANT arrives by value, so Forward passes the address of this local copy, and
    // ProxyCall's VT_VARIANT branch writes it with WriteVariant.
    HRESULT put_UserParam(VARIANT v) override { return Forward<&IServiceUser::put_UserParam>(v); }
    HRESULT get_ServiceID(BSTR* p) override { return Forward<&IServiceUser::get_ServiceID>(p); }
    HRESULT put_ServiceID(BSTR v) override { return Forward<&IServiceUser::put_ServiceID>(v); }
};

// AuthUser, Login and Logoff each send one IServiceUser pointer, which ProxyCall writes through
// WriteInterface.
class ServiceUserMgrProxy final : public Facet<IServiceUserMgr> {
public:
    using Facet::Facet;
    HRESULT AuthUser(IServiceUser* u) override { return Forward<&IServiceUserMgr::AuthUser>(u); }
    HRESULT Login(IServiceUser* u) override { return Forward<&IServiceUserMgr::Login>(u); }
    HRESULT Logoff(IServiceUser* u) override { return Forward<&IServiceUserMgr::Logoff>(u); }
    HRESULT get__NewEnum(IUnknown** p) override { return Forward<&IServiceUserMgr::get__NewEnum>(p); }
    HRESULT get_Count(LONG* p) override { return Forward<&IServiceUserMgr::get_Count>(p); }
    // Invoke order is reversed. If the table marks p as [out, retval], only i is sent and p is
    // filled from reply.result. If it marks p as plain [out], the arguments go as p's empty slot,
    // then i.
    HRESULT get_Item(LONG i, VARIANT* p) override { return Forward<&IServiceUserMgr::get_Item>(i, p); }
};

// Each of these calls takes a single [in] argument.
class ServiceDataProxy final : public Facet<IServiceData> {
public:
    using Facet::Facet;
    HRESULT Load(BSTR f) override { return Forward<&IServiceData::Load>(f); }
    HRESULT Save(BSTR f) override { return Forward<&IServiceData::Save>(f); }
    HRESULT BindService(IServiceData* d) override { return Forward<&IServiceData::BindService>(d); }
};

// The indexed properties take the index first, so in Invoke order the value or [out] slot comes
// before the index.
class UserProxy final : public Facet<IUser> {
public:
    using Facet::Facet;
    HRESULT get_UserName(BSTR* p) override { return Forward<&IUser::get_UserName>(p); }
    HRESULT put_UserName(BSTR v) override { return Forward<&IUser::put_UserName>(v); }
    HRESULT get_ServiceType(BSTR* p) override { return Forward<&IUser::get_ServiceType>(p); }
    HRESULT get_InfoNumber(LONG* p) override { return Forward<&IUser::get_InfoNumber>(p); }
    HRESULT put_InfoNumber(LONG v) override { return Forward<&IUser::put_InfoNumber>(v); }
    HRESULT get_InfoName(LONG i, BSTR* p) override { return Forward<&IUser::get_InfoName>(i, p); }
    // With the reversed order, v becomes argument 0. That is the position the DISPID_PROPERTYPUT
    // named argument refers to for a put, and i follows it.
    HRESULT put_InfoName(LONG i, BSTR v) override { return Forward<&IUser::put_InfoName>(i, v); }
    HRESULT get_UserInfo(LONG i, VARIANT* p) override { return Forward<&IUser::get_UserInfo>(i, p); }
    HRESULT put_UserInfo(LONG i, VARIANT v) override { return Forward<&IUser::put_UserInfo>(i, v); }
    HRESULT get_InfoVal(BSTR n, VARIANT* p) override { return Forward<&IUser::get_InfoVal>(n, p); }
    HRESULT put_InfoVal(BSTR n, VARIANT v) override { return Forward<&IUser::put_InfoVal>(n, v); }
    HRESULT get_UserFunc(IDispatch** p) override { return Forward<&IUser::get_UserFunc>(p); }
    // IDispatch derives from IUnknown, so v is carried in an objects slot as an IUnknown*.
    HRESULT put_UserFunc(IDispatch* v) override { return Forward<&IUser::put_UserFunc>(v); }
};

// Start, Stop and Pause each take one BSTR. Refresh takes none.
class ServiceControlProxy final : public Facet<IServiceControl> {
public:
    using Facet::Facet;
    HRESULT Start(BSTR p) override { return Forward<&IServiceControl::Start>(p); }
    HRESULT Stop(BSTR p) override { return Forward<&IServiceControl::Stop>(p); }
    HRESULT Pause(BSTR p) override { return Forward<&IServiceControl::Pause>(p); }
    // With no arguments, Forward still builds one-element objects and addresses arrays
    // (sizeof...(A) + 1), so ProxyCall receives a valid but unused argument array.
    HRESULT Refresh() override { return Forward<&IServiceControl::Refresh>(); }
};

// Forwarded through IServicePluginMgr's own table and iid. Its QueryFunction is therefore a
// separate remote member from IService::QueryFunction, despite the matching signature.
class ServicePluginMgrProxy final : public Facet<IServicePluginMgr> {
public:
    using Facet::Facet;
    HRESULT AddPlugin(IServicePlugin* p) override { return Forward<&IServicePluginMgr::AddPlugin>(p); }
    HRESULT RemovePlugin(IServicePlugin* p) override { return Forward<&IServicePluginMgr::RemovePlugin>(p); }
    // Braced initialisation is evaluated left to right, so p takes objects[0] and u takes
    // objects[1].
    HRESULT BindPluginUser(IServicePlugin* p, IServiceUser* u) override {
        return Forward<&IServicePluginMgr::BindPluginUser>(p, u);
    }
    HRESULT QueryFunction(BSTR id, IServiceUser* u, IDispatch** out) override {
        return Forward<&IServicePluginMgr::QueryFunction>(id, u, out);
    }
    HRESULT UnbindUser(IServicePlugin* p, IServiceUser* u) override {
        return Forward<&IServicePluginMgr::UnbindUser>(p, u);
    }
    HRESULT get_Count(LONG* p) override { return Forward<&IServicePluginMgr::get_Count>(p); }
    HRESULT get_Item(LONG i, VARIANT* p) override { return Forward<&IServicePluginMgr::get_Item>(i, p); }
};

// Three read-only string properties and two calls taking a name.
class ServicePluginProxy final : public Facet<IServicePlugin> {
public:
    using Facet::Facet;
    HRESULT get_PluginName(BSTR* p) override { return Forward<&IServicePlugin::get_PluginName>(p); }
    HRESULT get_FunctionID(BSTR* p) override { return Forward<&IServicePlugin::get_FunctionID>(p); }
    HRESULT get_PluginID(BSTR* p) override { return Forward<&IServicePlugin::get_PluginID>(p); }
    HRESULT Register(BSTR n) override { return Forward<&IServicePlugin::Register>(n); }
    HRESULT Unregister(BSTR n) override { return Forward<&IServicePlugin::Unregister>(n); }
};

// get_UserName and put_UserName here are indexed by a LONG, unlike IUser's.
class PluginProxy final : public Facet<IPlugin> {
public:
    using Facet::Facet;
    HRESULT get_Name(BSTR* p) override { return Forward<&IPlugin::get_Name>(p); }
    HRESULT put_Name(BSTR v) override { return Forward<&IPlugin::put_Name>(v); }
    HRESULT get_PluginID(BSTR* p) override { return Forward<&IPlugin::get_PluginID>(p); }
    HRESULT put_PluginID(BSTR v) override { return Forward<&IPlugin::put_PluginID>(v); }
    HRESULT get_UserName(LONG i, BSTR* p) override { return Forward<&IPlugin::get_UserName>(i, p); }
    HRESULT put_UserName(LONG i, BSTR v) override { return Forward<&IPlugin::put_UserName>(i, v); }
    HRESULT get_UserCount(LONG* p) override { return Forward<&IPlugin::get_UserCount>(p); }
    HRESULT CreatePlugin(IServicePlugin** p) override { return Forward<&IPlugin::CreatePlugin>(p); }
    HRESULT get_FunctionID(BSTR* p) override { return Forward<&IPlugin::get_FunctionID>(p); }
    HRESULT get_FunctionName(BSTR* p) override { return Forward<&IPlugin::get_FunctionName>(p); }
};

// All five calls that take IUser send it as an interface argument. Only Server is a property.
class WatchmereProxy final : public Facet<IWatchmere> {
public:
    using Facet::Facet;
    HRESULT get_Server(BSTR* p) override { return Forward<&IWatchmere::get_Server>(p); }
    HRESULT put_Server(BSTR v) override { return Forward<&IWatchmere::put_Server>(v); }
    HRESULT Monitor(IUser* u) override { return Forward<&IWatchmere::Monitor>(u); }
    HRESULT ExcuteCommand(IUser* u) override { return Forward<&IWatchmere::ExcuteCommand>(u); }
    HRESULT Notify(IUser* u) override { return Forward<&IWatchmere::Notify>(u); }
    HRESULT Init(IUser* u) override { return Forward<&IWatchmere::Init>(u); }
    HRESULT NotifySucc(IUser* u) override { return Forward<&IWatchmere::NotifySucc>(u); }
};

// A single-member interface: one [in] IUser pointer.
class ServiceDataNotifyProxy final : public Facet<IServiceDataNotify> {
public:
    using Facet::Facet;
    HRESULT CopyUser(IUser* u) override { return Forward<&IServiceDataNotify::CopyUser>(u); }
};

// S shortens the member pointers. The calls without arguments (Close, Save, Reload) send an empty
// argument list.
class ParameterStoreProxy final : public Facet<IServiceParameterStore> {
public:
    using Facet::Facet;
    using S = IServiceParameterStore;
    HRESULT get_ServiceName(BSTR* p) override { return Forward<&S::get_ServiceName>(p); }
    HRESULT Open(BSTR n) override { return Forward<&S::Open>(n); }
    HRESULT Close() override { return Forward<&S::Close>(); }
    HRESULT get_Count(LONG* p) override { return Forward<&S::get_Count>(p); }
    HRESULT get_ValueName(LONG i, BSTR* p) override { return Forward<&S::get_ValueName>(i, p); }
    HRESULT DeleteValue(BSTR n) override { return Forward<&S::DeleteValue>(n); }
    HRESULT Create(BSTR n) override { return Forward<&S::Create>(n); }
    HRESULT get_Modified(LONG* p) override { return Forward<&S::get_Modified>(p); }
    HRESULT Save() override { return Forward<&S::Save>(); }
    HRESULT GetValue(BSTR n, VARIANT* v) override { return Forward<&S::GetValue>(n, v); }
    HRESULT SetValue(BSTR n, VARIANT v) override { return Forward<&S::SetValue>(n, v); }
    HRESULT Reload() override { return Forward<&S::Reload>(); }
};

// One row of the lookup table: the interface's iid and the factory that builds its facet.
struct FacetType {
    const IID* iid;
    // Takes the owning manager, which every facet forwards IUnknown and calls to.
    std::unique_ptr<ProxyFacet> (*make)(ProxyManager*);
};

// One instantiation per proxy class. P's constructor comes from using Facet::Facet, which takes
// the manager pointer.
template <class P>
std::unique_ptr<ProxyFacet> Make(ProxyManager* manager) {
    return std::make_unique<P>(manager);
}

// Scanned linearly in this order by IsRemotableDual and MakeFacet. If an iid appeared twice, the
// first row would win in both.
constexpr FacetType kFacetTypes[] = {
    {&IID_IDispatch, &Make<DispatchProxy>},
    {&IID_IService, &Make<ServiceProxy>},
    {&IID_IServiceUser, &Make<ServiceUserProxy>},
    {&IID_IServiceUserMgr, &Make<ServiceUserMgrProxy>},
    {&IID_IServiceData, &Make<ServiceDataProxy>},
    {&IID_IUser, &Make<UserProxy>},
    {&IID_IServiceControl, &Make<ServiceControlProxy>},
    {&IID_IServicePluginMgr, &Make<ServicePluginMgrProxy>},
    {&IID_IServicePlugin, &Make<ServicePluginProxy>},
    {&IID_IPlugin, &Make<PluginProxy>},
    {&IID_IWatchmere, &Make<WatchmereProxy>},
    {&IID_IServiceDataNotify, &Make<ServiceDataNotifyProxy>},
    {&IID_IServiceParameterStore, &Make<ParameterStoreProxy>},
};

}  // namespace

// True only for an iid listed in kFacetTypes.
bool IsRemotableDual(const IID& iid) {
    for (const auto& type : kFacetTypes) {
        if (*type.iid == iid) {
            return true;
        }
    }
    return false;
}

// A dual match short-circuits. Only other iids are passed to IsCarriedNonDual.
bool IsRemotable(const IID& iid) {
    return IsRemotableDual(iid) || IsCarriedNonDual(iid);
}

// Table rows are tried first. Anything unlisted falls through to MakeNonDualFacet, which yields
// null when no proxy exists.
std::unique_ptr<ProxyFacet> MakeFacet(const IID& iid, ProxyManager* manager) {
    for (const auto& type : kFacetTypes) {
        if (*type.iid == iid) {
            return type.make(manager);
        }
    }
    return MakeNonDualFacet(iid, manager);
}

}  // namespace kaldera::rpc
