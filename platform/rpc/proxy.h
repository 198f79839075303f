// Proxies: the caller's side of an object in the peer process.
//
// A ProxyManager stands for one remote object (one COM identity) on one connection; it is the
// proxy's IUnknown. Each interface the caller asks for is a facet that implements the real C++
// interface: its methods pack their arguments into a Call from the interface's dispatch table
// (types, [out]/[out, retval] and DISPID come from the table, so every method of every interface goes
// through one generic path), and IDispatch calls on any facet go to the remote object's IDispatch
// for that interface. QueryInterface answers IUnknown (the identity) and facets already made
// locally; other interfaces are asked of the remote object once.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <type_traits>
#include <vector>

#include "platform/com/dispatch.h"
#include "platform/rpc/channel.h"

namespace kaldera::rpc {

// Answered only by proxies (the ProxyManager, not AddRef'd): how a connection recognises its own
// proxies when they are passed back to it.
inline constexpr IID IID_IRpcProxyManager = com::GuidLiteral("{6B0E5A1C-3F47-4C2E-9D8A-52C1E07B9A33}");

class ProxyManager;

// The part of every facet the manager needs.
class ProxyFacet {
public:
    virtual ~ProxyFacet() = default;
    // The facet as its interface (also an IUnknown*).
    virtual IUnknown* Interface() = 0;
};

// True for IDispatch and the dual interfaces proxies exist for (their calls cross as they are).
bool IsRemotableDual(const IID& iid);
// True when a proxy exists for `iid`: a remotable dual one or a non-dual one of non_dual.h.
bool IsRemotable(const IID& iid);
// A new facet of `manager` for interface `iid`, or null when there is no proxy for it.
std::unique_ptr<ProxyFacet> MakeFacet(const IID& iid, ProxyManager* manager);

class ProxyManager final : public IUnknown {
public:
    ProxyManager(std::shared_ptr<Channel> channel, std::uint64_t object);
    ~ProxyManager();

    HRESULT QueryInterface(REFIID iid, void** ppv) override;
    ULONG AddRef() override;
    ULONG Release() override;
    // AddRef unless the count already reached zero (the manager is being destroyed).
    bool TryAddRef();

    // One more reference of the remote object travels with this proxy (given back on final release).
    void AddRemoteReference() { remote_references_.fetch_add(1, std::memory_order_relaxed); }
    // A new reference to the facet for `iid` without asking the peer (it vouched for the interface),
    // the identity for IUnknown, or null when no proxy exists for `iid`.
    IUnknown* Facet(const IID& iid);

    Channel& channel() { return *channel_; }
    std::uint64_t object() const { return object_; }

private:
    IUnknown* FindFacet(const IID& iid);

    const std::shared_ptr<Channel> channel_;
    const std::uint64_t object_;
    std::atomic<long> references_{1};
    std::atomic<std::uint32_t> remote_references_{0};
    std::mutex mutex_;
    std::vector<std::pair<IID, std::unique_ptr<ProxyFacet>>> facets_;
};

// A typed call through interface `iid`'s member `member` on the manager's object. args[i] is the
// address of parameter i: of the value for [in] parameters (for interface pointers, of an IUnknown*),
// the caller's pointer itself for [out] ones. [out] values are set to empty first, as COM requires.
[[nodiscard]] HRESULT ProxyCall(ProxyManager& manager, const IID& iid, const com::DispMember& member,
                                void* const* args);

// The facet base of interface I whose calls travel as the members of dual interface Wire (I itself
// for a dual interface; a hidden one for the non-dual interfaces of non_dual.h): IUnknown goes to the
// manager, and Forward<&Wire::Method>(args...) runs a member through ProxyCall.
template <class I, class Wire = I>
class FacetOver : public I, public ProxyFacet {
public:
    explicit FacetOver(ProxyManager* manager) : manager_(manager) {}

    IUnknown* Interface() override { return static_cast<I*>(this); }

    HRESULT QueryInterface(REFIID iid, void** ppv) override { return manager_->QueryInterface(iid, ppv); }
    ULONG AddRef() override { return manager_->AddRef(); }
    ULONG Release() override { return manager_->Release(); }

protected:
    template <auto M, class... A>
    HRESULT Forward(A... args) {
        static const std::size_t index = MemberIndex(com::detail::ThunkOf<M>(M));
        const auto& members = com::kDispTable<Wire>.members;
        if (index >= members.size()) {
            return E_UNEXPECTED;  // a method missing from its interface's table
        }
        [[maybe_unused]] IUnknown* objects[sizeof...(A) + 1] = {};
        [[maybe_unused]] std::size_t next = 0;
        void* const addresses[sizeof...(A) + 1] = {Address(args, objects[next++])...};
        return ProxyCall(*manager_, Wire::iid, members[index], addresses);
    }

    ProxyManager* const manager_;

private:
    // The index of the member whose thunk is `call` in Wire's dispatch table (its size when missing).
    // Found once per method at run time: function addresses are not constant expressions in every
    // build (sanitizers).
    static std::size_t MemberIndex(com::DispThunk call) {
        const auto& members = com::kDispTable<Wire>.members;
        std::size_t i = 0;
        while (i < members.size() && members[i].call != call) {
            ++i;
        }
        return i;
    }
    // [in] interface pointers travel as IUnknown* (held in `object`); other [in] values by address;
    // [out] pointers as they are.
    template <class T>
    static void* Address(T& arg, IUnknown*& object) {
        if constexpr (std::is_pointer_v<T> && std::is_base_of_v<IUnknown, std::remove_pointer_t<T>>) {
            object = arg;
            return &object;
        } else if constexpr (std::is_pointer_v<T> && !std::is_same_v<T, BSTR>) {
            return arg;
        } else {
            return &arg;
        }
    }
};

// The facet base of dual interface I: FacetOver<I>, and IDispatch calls go to the remote object's
// IDispatch for I.
template <class I>
class Facet : public FacetOver<I> {
public:
    using FacetOver<I>::FacetOver;

    HRESULT GetTypeInfoCount(UINT* count) override {
        if (!count) {
            return E_POINTER;
        }
        *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
        if (info) {
            *info = nullptr;
        }
        return E_NOTIMPL;
    }
    HRESULT GetIDsOfNames(REFIID, LPCOLESTR* names, UINT count, LCID, DISPID* ids) override {
        return this->manager_->channel().GetIDsOfNames(this->manager_->object(), I::iid, names, count, ids);
    }
    HRESULT Invoke(DISPID dispid, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO* excepinfo, UINT* arg_err) override {
        return this->manager_->channel().Invoke(this->manager_->object(), I::iid, dispid, flags, params,
                                                result, excepinfo, arg_err);
    }
};

}  // namespace kaldera::rpc
