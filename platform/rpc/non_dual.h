// Non-dual interfaces across processes: IEnumVARIANT, IConnectionPointContainer and IConnectionPoint.
//
// Calls cross as Invoke of a dual interface only, so each of these travels as a hidden dual interface
// of its own (declared here, with its dispatch table): the stub side wraps the real object's interface
// in a small stub object implementing the hidden one, and the caller's proxy facet implements the real
// C++ interface over the hidden one's members. IIDs, DISPIDs and the frames stay those of every other
// call; the wire never sees the real interfaces' IIDs in a call.
//
//   IEnumVARIANT              Next(n) is n calls of NextOne (S_FALSE at the end); Skip, Reset, Clone
//                             (the clone comes back as a proxy of its own)
//   IConnectionPointContainer FindConnectionPoint(IID as registry text); EnumConnectionPoints: E_NOTIMPL
//   IConnectionPoint          GetConnectionInterface, GetConnectionPointContainer, Advise (the sink
//                             crosses as an interface pointer and is a proxy on the point's side),
//                             Unadvise; EnumConnections: E_NOTIMPL
//
// An Advise made through a connection's stub that is still in force when that connection closes is
// undone then (AdviseLedger), so a peer that dies leaves no sink behind in the other process.
#pragma once

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/com/comptr.h"
#include "platform/com/dispatch.h"
#include "platform/com/unknown.h"

namespace kaldera::rpc {

class ProxyFacet;
class ProxyManager;

// ---- the hidden dual interfaces (internal to this layer) ----

struct IRpcEnumVARIANT : IDispatch {
    using Base = IDispatch;
    static constexpr IID iid = com::GuidLiteral("{C5B7D2A0-1E4F-4A8B-9C3D-7F60A1E2B401}");

    // The next item; S_FALSE (and an empty item) at the end.
    virtual HRESULT NextOne(VARIANT* item) = 0;            // 7
    virtual HRESULT Skip(LONG count) = 0;                  // 8: count is the ULONG's bits
    virtual HRESULT Reset() = 0;                           // 9
    virtual HRESULT Clone(IEnumVARIANT** enumerator) = 0;  // 10

protected:
    ~IRpcEnumVARIANT() = default;
};

struct IRpcConnectionPointContainer : IDispatch {
    using Base = IDispatch;
    static constexpr IID iid = com::GuidLiteral("{C5B7D2A0-1E4F-4A8B-9C3D-7F60A1E2B402}");

    // `iid` as registry text ("{...}"); a malformed text gives E_INVALIDARG.
    virtual HRESULT FindConnectionPoint(BSTR iid, IConnectionPoint** point) = 0;  // 7

protected:
    ~IRpcConnectionPointContainer() = default;
};

struct IRpcConnectionPoint : IDispatch {
    using Base = IDispatch;
    static constexpr IID iid = com::GuidLiteral("{C5B7D2A0-1E4F-4A8B-9C3D-7F60A1E2B403}");

    virtual HRESULT GetConnectionInterface(BSTR* iid) = 0;                                   // 7
    virtual HRESULT GetConnectionPointContainer(IConnectionPointContainer** container) = 0;  // 8
    virtual HRESULT Advise(IUnknown* sink, LONG* cookie) = 0;  // 9: the DWORD's bits
    virtual HRESULT Unadvise(LONG cookie) = 0;                 // 10

protected:
    ~IRpcConnectionPoint() = default;
};

}  // namespace kaldera::rpc

inline constexpr kaldera::com::DispMember kIRpcEnumVARIANTMembers[] = {
    kaldera::com::MethodRetval<&kaldera::rpc::IRpcEnumVARIANT::NextOne>("NextOne", 1, 7),
    kaldera::com::Method<&kaldera::rpc::IRpcEnumVARIANT::Skip>("Skip", 2, 8),
    kaldera::com::Method<&kaldera::rpc::IRpcEnumVARIANT::Reset>("Reset", 3, 9),
    kaldera::com::MethodRetval<&kaldera::rpc::IRpcEnumVARIANT::Clone>("Clone", 4, 10),
};
template <>
inline constexpr kaldera::com::DispInterface kaldera::com::kDispTable<kaldera::rpc::IRpcEnumVARIANT>{
    "IRpcEnumVARIANT", &kaldera::rpc::IRpcEnumVARIANT::iid, kIRpcEnumVARIANTMembers};

inline constexpr kaldera::com::DispMember kIRpcConnectionPointContainerMembers[] = {
    kaldera::com::MethodRetval<&kaldera::rpc::IRpcConnectionPointContainer::FindConnectionPoint>(
        "FindConnectionPoint", 1, 7),
};
template <>
inline constexpr kaldera::com::DispInterface
    kaldera::com::kDispTable<kaldera::rpc::IRpcConnectionPointContainer>{
        "IRpcConnectionPointContainer", &kaldera::rpc::IRpcConnectionPointContainer::iid,
        kIRpcConnectionPointContainerMembers};

inline constexpr kaldera::com::DispMember kIRpcConnectionPointMembers[] = {
    kaldera::com::MethodRetval<&kaldera::rpc::IRpcConnectionPoint::GetConnectionInterface>(
        "GetConnectionInterface", 1, 7),
    kaldera::com::MethodRetval<&kaldera::rpc::IRpcConnectionPoint::GetConnectionPointContainer>(
        "GetConnectionPointContainer", 2, 8),
    kaldera::com::MethodRetval<&kaldera::rpc::IRpcConnectionPoint::Advise>("Advise", 3, 9),
    kaldera::com::Method<&kaldera::rpc::IRpcConnectionPoint::Unadvise>("Unadvise", 4, 10),
};
template <>
inline constexpr kaldera::com::DispInterface kaldera::com::kDispTable<kaldera::rpc::IRpcConnectionPoint>{
    "IRpcConnectionPoint", &kaldera::rpc::IRpcConnectionPoint::iid, kIRpcConnectionPointMembers};

namespace kaldera::rpc {

// The Advise calls a connection's stubs made that are still in force. Thread-safe.
class AdviseLedger {
public:
    // Records one; false (nothing recorded) once the connection has closed.
    [[nodiscard]] bool Add(com::ComPtr<IConnectionPoint> point, DWORD cookie);
    void Remove(IConnectionPoint* point, DWORD cookie);
    // Undoes every recorded Advise and refuses later ones (the connection closed).
    void UnadviseAll();

private:
    std::mutex mutex_;
    bool closed_ = false;
    std::vector<std::pair<com::ComPtr<IConnectionPoint>, DWORD>> entries_;
};

// True for the non-dual interfaces carried through a hidden one.
bool IsCarriedNonDual(const IID& iid);
// The interface calls for `iid` travel as: its hidden interface, or `iid` itself.
const IID& WireIid(const IID& iid);
// True for a hidden interface.
bool IsHiddenWireIid(const IID& wire);
// A proxy facet of `manager` for carried interface `iid`, or null.
std::unique_ptr<ProxyFacet> MakeNonDualFacet(const IID& iid, ProxyManager* manager);
// The stub of `object` for hidden interface `wire` (object is asked for the real interface):
// *stub receives the hidden interface (an IDispatch). E_NOINTERFACE when `wire` is not hidden or the
// object lacks the real interface.
[[nodiscard]] HRESULT MakeNonDualStub(const IID& wire, IUnknown* object,
                                      const std::shared_ptr<AdviseLedger>& ledger,
                                      com::ComPtr<IUnknown>* stub);

}  // namespace kaldera::rpc
