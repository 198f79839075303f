/*
 * Maps the three carried non-dual interfaces onto their hidden dual ones for both sides of a
 * connection. On the object's side, MakeNonDualStub asks the object for the real interface and
 * wraps it in a stub implementing the hidden one; on the caller's side, MakeNonDualFacet gives a
 * facet that implements the real interface by forwarding each member to the hidden one, turning
 * IIDs into text and unsigned counts or cookies into LONG on the way. The kNonDualTypes table ties
 * each real IID to its hidden IID and both factories. ConnectionPointStub records each successful
 * Advise in the connection's AdviseLedger so UnadviseAll can undo it when the connection closes.
 */
#include "platform/rpc/non_dual.h"

#include <type_traits>

#include "platform/com/bstr.h"
#include "platform/com/object.h"
#include "platform/rpc/proxy.h"

namespace kaldera::rpc {

// ---- AdviseLedger ----

bool AdviseLedger::Add(com::ComPtr<IConnectionPoint> point, DWORD cookie) {
    // closed_ is checked under the same lock UnadviseAll takes, so no entry can be added after the
    // ledger has been emptied for good.
    std::lock_guard lock(mutex_);
    if (closed_) {
        return false;
    }
    entries_.emplace_back(std::move(point), cookie);
    return true;
}

void AdviseLedger::Remove(IConnectionPoint* point, DWORD cookie) {
    // Declared before the lock, so it is destroyed after the lock_guard has unlocked.
    std::pair<com::ComPtr<IConnectionPoint>, DWORD> removed;  // released outside the lock
    std::lock_guard lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        // Only the first entry matching both pointer and cookie is removed; no match does nothing.
        if (it->first.get() == point && it->second == cookie) {
            removed = std::move(*it);
            entries_.erase(it);
            return;
        }
    }
}

void AdviseLedger::UnadviseAll() {
    std::vector<std::pair<com::ComPtr<IConnectionPoint>, DWORD>> entries;
    {
        std::lock_guard lock(mutex_);
        // Setting closed_ and swapping in one locked step means every later Add fails, and its
        // Advise is undone by the stub instead.
        closed_ = true;
        entries.swap(entries_);
    }
    // Outside the lock: Unadvise releases the sinks, which may be proxies whose final release
    // reaches a channel.
    for (auto& [point, cookie] : entries) {
        (void)point->Unadvise(cookie);
    }
}

namespace {

// ---- stub side: the real interface behind its hidden one ----

class EnumVariantStub final : public com::Object<EnumVariantStub, IRpcEnumVARIANT> {
public:
    explicit EnumVariantStub(com::ComPtr<IEnumVARIANT> real) : real_(std::move(real)) {}

    // Fetches one item; a successful call that returned none becomes S_FALSE, the end signal the
    // hidden NextOne declares.
    HRESULT NextOne(VARIANT* item) override {
        ULONG fetched = 0;
        const HRESULT hr = real_->Next(1, item, &fetched);
        if (FAILED(hr)) {
            return hr;
        }
        return fetched == 1 ? S_OK : S_FALSE;
    }
    // The LONG carries the ULONG's bits, so the cast restores it: 4294967295 sent as -1 arrives as
    // 4294967295.
    HRESULT Skip(LONG count) override { return real_->Skip(static_cast<ULONG>(count)); }
    HRESULT Reset() override { return real_->Reset(); }
    HRESULT Clone(IEnumVARIANT** enumerator) override { return real_->Clone(enumerator); }

private:
    const com::ComPtr<IEnumVARIANT> real_;
};

class ConnectionPointContainerStub final
    : public com::Object<ConnectionPointContainerStub, IRpcConnectionPointContainer> {
public:
    explicit ConnectionPointContainerStub(com::ComPtr<IConnectionPointContainer> real)
        : real_(std::move(real)) {}

    // Text that does not parse as an IID is refused before the real container is called.
    HRESULT FindConnectionPoint(BSTR iid, IConnectionPoint** point) override {
        const auto parsed = com::ParseGuid(com::BstrView(iid));
        if (!parsed) {
            return E_INVALIDARG;
        }
        return real_->FindConnectionPoint(*parsed, point);
    }

private:
    const com::ComPtr<IConnectionPointContainer> real_;
};

class ConnectionPointStub final : public com::Object<ConnectionPointStub, IRpcConnectionPoint> {
public:
    ConnectionPointStub(com::ComPtr<IConnectionPoint> real, std::shared_ptr<AdviseLedger> ledger)
        : real_(std::move(real)), ledger_(std::move(ledger)) {}

    HRESULT GetConnectionInterface(BSTR* iid) override {
        IID connection{};
        const HRESULT hr = real_->GetConnectionInterface(&connection);
        if (FAILED(hr)) {
            return hr;
        }
        *iid = com::AllocBstr(com::GuidToU16String(connection));
        // Any success code of the real call is passed on; only a null string from the allocation
        // becomes E_OUTOFMEMORY.
        return *iid ? hr : E_OUTOFMEMORY;
    }
    HRESULT GetConnectionPointContainer(IConnectionPointContainer** container) override {
        return real_->GetConnectionPointContainer(container);
    }
    HRESULT Advise(IUnknown* sink, LONG* cookie) override {
        DWORD made = 0;
        const HRESULT hr = real_->Advise(sink, &made);
        if (FAILED(hr)) {
            return hr;
        }
        // Recorded only after the real Advise succeeded; a closed ledger would never undo it, so
        // it is undone here at once.
        if (!ledger_->Add(real_, made)) {
            (void)real_->Unadvise(made);  // the caller's connection is gone already
            return RPC_E_DISCONNECTED;
        }
        *cookie = static_cast<LONG>(made);
        return hr;
    }
    HRESULT Unadvise(LONG cookie) override {
        const HRESULT hr = real_->Unadvise(static_cast<DWORD>(cookie));
        // A failed Unadvise keeps the entry, so the advise is still undone when the connection
        // closes.
        if (SUCCEEDED(hr)) {
            ledger_->Remove(real_.get(), static_cast<DWORD>(cookie));
        }
        return hr;
    }

private:
    const com::ComPtr<IConnectionPoint> real_;
    const std::shared_ptr<AdviseLedger> ledger_;
};

// ---- caller side: the real interface over the hidden one ----

class EnumVariantProxy final : public FacetOver<IEnumVARIANT, IRpcEnumVARIANT> {
public:
    using FacetOver::FacetOver;

    // As many NextOne calls as items wanted or left; an item lost to a failure midway frees the ones
    // already fetched.
    HRESULT Next(ULONG celt, VARIANT* rgVar, ULONG* pCeltFetched) override {
        // Zeroed first so every early return reports nothing fetched.
        if (pCeltFetched) {
            *pCeltFetched = 0;
        }
        if (celt > 0 && !rgVar) {
            return E_POINTER;
        }
        // With more than one item wanted, the count is the only way to learn how many arrived, so
        // it is required.
        if (celt > 1 && !pCeltFetched) {
            return E_INVALIDARG;
        }
        ULONG fetched = 0;
        while (fetched < celt) {
            const HRESULT hr = Forward<&IRpcEnumVARIANT::NextOne>(&rgVar[fetched]);
            if (FAILED(hr)) {
                for (ULONG i = 0; i < fetched; ++i) {
                    (void)VariantClear(&rgVar[i]);
                }
                return hr;
            }
            // Any success other than S_OK ends the sequence.
            if (hr != S_OK) {
                break;
            }
            ++fetched;
        }
        if (pCeltFetched) {
            *pCeltFetched = fetched;
        }
        // For example, celt 5 with three items left: three S_OK calls, then S_FALSE, so fetched is
        // 3 and the result S_FALSE.
        return fetched == celt ? S_OK : S_FALSE;
    }
    HRESULT Skip(ULONG celt) override { return Forward<&IRpcEnumVARIANT::Skip>(static_cast<LONG>(celt)); }
    HRESULT Reset() override { return Forward<&IRpcEnumVARIANT::Reset>(); }
    HRESULT Clone(IEnumVARIANT** ppEnum) override { return Forward<&IRpcEnumVARIANT::Clone>(ppEnum); }
};

class ConnectionPointContainerProxy final
    : public FacetOver<IConnectionPointContainer, IRpcConnectionPointContainer> {
public:
    using FacetOver::FacetOver;

    HRESULT EnumConnectionPoints(IEnumConnectionPoints** ppEnum) override {
        // Not carried by the hidden interface; the out pointer is nulled so the caller never reads
        // an unset value.
        if (ppEnum) {
            *ppEnum = nullptr;
        }
        return E_NOTIMPL;
    }
    HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) override {
        // The IID crosses as registry text; ConnectionPointContainerStub parses it back.
        const com::Bstr iid(std::u16string_view(com::GuidToU16String(riid)));
        return Forward<&IRpcConnectionPointContainer::FindConnectionPoint>(iid.get(), ppCP);
    }
};

class ConnectionPointProxy final : public FacetOver<IConnectionPoint, IRpcConnectionPoint> {
public:
    using FacetOver::FacetOver;

    HRESULT GetConnectionInterface(IID* pIID) override {
        if (!pIID) {
            return E_POINTER;
        }
        *pIID = IID_NULL;
        com::Bstr text;
        const HRESULT hr = Forward<&IRpcConnectionPoint::GetConnectionInterface>(text.Put());
        if (FAILED(hr)) {
            return hr;
        }
        const auto parsed = com::ParseGuid(text.view());
        if (!parsed) {
            return DISP_E_TYPEMISMATCH;  // the peer sent something that is no IID
        }
        *pIID = *parsed;
        return hr;
    }
    HRESULT GetConnectionPointContainer(IConnectionPointContainer** ppCPC) override {
        return Forward<&IRpcConnectionPoint::GetConnectionPointContainer>(ppCPC);
    }
    HRESULT Advise(IUnknown* pUnkSink, DWORD* pdwCookie) override {
        // Both pointers are checked locally before anything is forwarded, and the cookie is zeroed
        // so a failure leaves 0.
        if (!pdwCookie) {
            return E_POINTER;
        }
        *pdwCookie = 0;
        if (!pUnkSink) {
            return E_POINTER;
        }
        LONG cookie = 0;
        const HRESULT hr = Forward<&IRpcConnectionPoint::Advise>(pUnkSink, &cookie);
        if (SUCCEEDED(hr)) {
            *pdwCookie = static_cast<DWORD>(cookie);
        }
        return hr;
    }
    HRESULT Unadvise(DWORD dwCookie) override {
        return Forward<&IRpcConnectionPoint::Unadvise>(static_cast<LONG>(dwCookie));
    }
    HRESULT EnumConnections(IEnumConnections** ppEnum) override {
        if (ppEnum) {
            *ppEnum = nullptr;
        }
        return E_NOTIMPL;
    }
};

// ---- the table ----

struct NonDualType {
    const IID* iid;   // the real interface
    const IID* wire;  // the hidden one its calls travel as
    // Builds the caller-side facet implementing the real interface for a ProxyManager.
    std::unique_ptr<ProxyFacet> (*facet)(ProxyManager*);
    // Builds the stub from a pointer already of the real interface *iid and writes the hidden
    // interface to the out pointer.
    HRESULT (*stub)(IUnknown* real, const std::shared_ptr<AdviseLedger>&, com::ComPtr<IUnknown>*);
};

template <class P>
std::unique_ptr<ProxyFacet> MakeFacetOf(ProxyManager* manager) {
    return std::make_unique<P>(manager);
}

// `real` is the object's interface I; the stub S takes it (and the ledger when it wants one).
template <class S, class I, class Hidden>
HRESULT MakeStubOf(IUnknown* real, const std::shared_ptr<AdviseLedger>& ledger, com::ComPtr<IUnknown>* stub) {
    com::ComPtr<I> typed(static_cast<I*>(real));
    Hidden* made = nullptr;
    HRESULT hr;
    // Only stubs with a (ComPtr<I>, ledger) constructor receive the ledger; of the three, only
    // ConnectionPointStub has one.
    if constexpr (std::is_constructible_v<S, com::ComPtr<I>, std::shared_ptr<AdviseLedger>>) {
        hr = com::CreateObject<S>(Hidden::iid, reinterpret_cast<void**>(&made), std::move(typed), ledger);
    } else {
        hr = com::CreateObject<S>(Hidden::iid, reinterpret_cast<void**>(&made), std::move(typed));
    }
    // On success the hidden interface pointer from CreateObject goes to *stub; on failure *stub is
    // left untouched.
    if (SUCCEEDED(hr)) {
        *stub = com::ComPtr<IUnknown>::Attach(static_cast<IUnknown*>(made));
    }
    return hr;
}

// Each row's iid, facet and stub must name the same real interface, and its wire the hidden
// interface that stub implements; both lookups below scan the rows in order.
const NonDualType kNonDualTypes[] = {
    {&IID_IEnumVARIANT, &IRpcEnumVARIANT::iid, &MakeFacetOf<EnumVariantProxy>,
     &MakeStubOf<EnumVariantStub, IEnumVARIANT, IRpcEnumVARIANT>},
    {&IID_IConnectionPointContainer, &IRpcConnectionPointContainer::iid,
     &MakeFacetOf<ConnectionPointContainerProxy>,
     &MakeStubOf<ConnectionPointContainerStub, IConnectionPointContainer, IRpcConnectionPointContainer>},
    {&IID_IConnectionPoint, &IRpcConnectionPoint::iid, &MakeFacetOf<ConnectionPointProxy>,
     &MakeStubOf<ConnectionPointStub, IConnectionPoint, IRpcConnectionPoint>},
};

const NonDualType* ByIid(const IID& iid) {
    for (const auto& type : kNonDualTypes) {
        if (*type.iid == iid) {
            return &type;
        }
    }
    return nullptr;
}

const NonDualType* ByWire(const IID& wire) {
    for (const auto& type : kNonDualTypes) {
        if (*type.wire == wire) {
            return &type;
        }
    }
    return nullptr;
}

}  // namespace

bool IsCarriedNonDual(const IID& iid) {
    return ByIid(iid) != nullptr;
}

// Example: IID_IEnumVARIANT maps to IRpcEnumVARIANT::iid, while an IID not in the table, such as a
// dual interface's, comes back unchanged.
const IID& WireIid(const IID& iid) {
    const NonDualType* type = ByIid(iid);
    return type ? *type->wire : iid;
}

bool IsHiddenWireIid(const IID& wire) {
    return ByWire(wire) != nullptr;
}

std::unique_ptr<ProxyFacet> MakeNonDualFacet(const IID& iid, ProxyManager* manager) {
    const NonDualType* type = ByIid(iid);
    return type ? type->facet(manager) : nullptr;
}

HRESULT MakeNonDualStub(const IID& wire, IUnknown* object, const std::shared_ptr<AdviseLedger>& ledger,
                        com::ComPtr<IUnknown>* stub) {
    const NonDualType* type = ByWire(wire);
    if (!type) {
        return E_NOINTERFACE;
    }
    IUnknown* real = nullptr;
    // When the object lacks the real interface, its own QueryInterface error is returned.
    if (const HRESULT hr = object->QueryInterface(*type->iid, reinterpret_cast<void**>(&real)); FAILED(hr)) {
        return hr;
    }
    // `real` is the object's interface *type->iid; the stub keeps a reference of its own.
    const HRESULT hr = type->stub(real, ledger, stub);
    // The QueryInterface reference is dropped whether the stub was built or not.
    real->Release();
    return hr;
}

}  // namespace kaldera::rpc
