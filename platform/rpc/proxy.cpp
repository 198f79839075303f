/*
 * Implements the caller's side of one remote object. A ProxyManager is its COM identity: it counts
 * references, builds facets lazily under a mutex, and on the final Release reports itself and its
 * remote references to the channel before deleting itself. QueryInterface reuses existing facets
 * and asks the peer at most when no facet exists yet. ProxyCall is the single marshalling path
 * every facet's Forward uses: it clears [out] storage, writes a call frame in Invoke's argument
 * order, sends it through Channel::CallRaw, then stores the reply's [out] values and retval into
 * the caller's storage.
 */
#include "platform/rpc/proxy.h"

#include <cstring>

namespace kaldera::rpc {

// The reference count starts at 1, held by whoever created the manager.
ProxyManager::ProxyManager(std::shared_ptr<Channel> channel, std::uint64_t object)
    : channel_(std::move(channel)), object_(object) {}

ProxyManager::~ProxyManager() = default;

HRESULT ProxyManager::QueryInterface(REFIID iid, void** ppv) {
    if (!ppv) {
        return E_POINTER;
    }
    *ppv = nullptr;
    // Both iids return the manager itself, so IUnknown asked through any facet yields one identity
    // pointer.
    if (iid == IID_IUnknown || iid == IID_IRpcProxyManager) {
        AddRef();
        *ppv = static_cast<IUnknown*>(this);
        return S_OK;
    }
    if (IUnknown* found = FindFacet(iid)) {
        *ppv = found;
        return S_OK;
    }
    // An interface without a local proxy class is refused without a round trip.
    if (!IsRemotable(iid)) {
        return E_NOINTERFACE;
    }
    // Only after the peer confirms is a facet built. Two threads may both get here; Facet keeps
    // one facet per iid.
    const HRESULT hr = channel_->RemoteQueryInterface(object_, iid);
    if (FAILED(hr)) {
        return hr;
    }
    *ppv = Facet(iid);
    return *ppv ? S_OK : E_NOINTERFACE;
}

ULONG ProxyManager::AddRef() {
    // Relaxed ordering is enough because the caller already holds a reference. The returned value
    // is the new count.
    return static_cast<ULONG>(references_.fetch_add(1, std::memory_order_relaxed) + 1);
}

// compare_exchange_weak reloads current on failure, so the loop retries until it wins or sees 0.
// For example, 2 becomes 3 and returns true; 0 returns false, and a manager already being
// destroyed is not revived.
bool ProxyManager::TryAddRef() {
    long current = references_.load(std::memory_order_relaxed);
    while (current > 0) {
        if (references_.compare_exchange_weak(current, current + 1, std::memory_order_relaxed)) {
            return true;
        }
    }
    return false;
}

ULONG ProxyManager::Release() {
    // acq_rel makes every other releaser's earlier writes visible to the thread that deletes.
    const long left = references_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) {
        channel_->ProxyGone(object_, this, remote_references_.load(std::memory_order_acquire));
        // Deleting destroys every facet in facets_ and drops this manager's share of the channel.
        delete this;
    }
    return static_cast<ULONG>(left);
}

IUnknown* ProxyManager::FindFacet(const IID& iid) {
    std::lock_guard lock(mutex_);
    for (auto& [facet_iid, facet] : facets_) {
        if (facet_iid == iid) {
            IUnknown* found = facet->Interface();
            // The facet's AddRef goes to the manager, so the returned pointer holds a manager
            // reference.
            found->AddRef();
            return found;
        }
    }
    return nullptr;
}

IUnknown* ProxyManager::Facet(const IID& iid) {
    if (iid == IID_IUnknown) {
        AddRef();
        return this;
    }
    if (IUnknown* found = FindFacet(iid)) {
        return found;
    }
    // Built outside the lock, so another thread may add a facet for the same iid meanwhile.
    auto made = MakeFacet(iid, this);
    if (!made) {
        return nullptr;
    }
    std::lock_guard lock(mutex_);
    for (auto& [facet_iid, facet] : facets_) {
        if (facet_iid == iid) {  // made meanwhile by another thread
            // The losing copy is destroyed here, and the facet already in the list is the one
            // returned.
            made = nullptr;
            break;
        }
    }
    if (made) {
        facets_.emplace_back(iid, std::move(made));
    }
    // The second scan returns whichever facet is now stored for iid.
    for (auto& [facet_iid, facet] : facets_) {
        if (facet_iid == iid) {
            IUnknown* found = facet->Interface();
            found->AddRef();
            return found;
        }
    }
    return nullptr;
}

namespace {

// Empties an [out] parameter's storage before the call, as COM requires of a proxy.
void ClearOut(const com::DispParam& param, void* target) {
    // The table's type picks the storage kind. Any other type is treated as an interface-pointer
    // slot and set to null.
    switch (param.type) {
        case VT_BSTR:
            *static_cast<BSTR*>(target) = nullptr;
            break;
        case VT_I4:
            *static_cast<LONG*>(target) = 0;
            break;
        case VT_VARIANT:
            VariantInit(static_cast<VARIANT*>(target));
            break;
        default:
            *static_cast<void**>(target) = nullptr;
            break;
    }
}

// Moves a received value into an [out] parameter of the table's type. DISP_E_TYPEMISMATCH when the
// peer sent something that does not convert.
HRESULT StoreOut(const com::DispParam& param, void* target, VARIANT& value) {
    switch (param.type) {
        case VT_BSTR:
        case VT_I4: {
            // A value of another type is converted in place. For example, a numeric reply for a
            // VT_BSTR parameter becomes a string; a failed conversion returns a mismatch and
            // leaves the target cleared.
            if (value.vt != param.type && FAILED(VariantChangeType(&value, &value, 0, param.type))) {
                return DISP_E_TYPEMISMATCH;
            }
            if (param.type == VT_BSTR) {
                *static_cast<BSTR*>(target) = value.bstrVal;
            } else {
                *static_cast<LONG*>(target) = value.lVal;
            }
            // The string or number now belongs to the caller's storage, so value is emptied.
            value = VARIANT{};
            return S_OK;
        }
        case VT_VARIANT:
            *static_cast<VARIANT*>(target) = value;
            value = VARIANT{};
            return S_OK;
        case VT_DISPATCH:
        case VT_UNKNOWN: {
            if (value.vt != VT_DISPATCH && value.vt != VT_UNKNOWN) {
                return DISP_E_TYPEMISMATCH;
            }
            // A null object succeeds and leaves the target null, as ClearOut set it.
            if (!value.punkVal) {
                return S_OK;
            }
            const IID& wanted = param.iid ? *param.iid : DefaultIid(param.type);
            return value.punkVal->QueryInterface(wanted, static_cast<void**>(target));
        }
        default:
            return DISP_E_BADVARTYPE;
    }
}

}  // namespace

HRESULT ProxyCall(ProxyManager& manager, const IID& iid, const com::DispMember& member, void* const* args) {
    const auto& params = member.params;
    // Every non-[in] pointer, retval included, is checked and cleared before anything is written
    // or sent.
    for (std::size_t i = 0; i < params.size(); ++i) {
        if (params[i].dir != com::ParamDir::In) {
            if (!args[i]) {
                return E_POINTER;
            }
            ClearOut(params[i], args[i]);
        }
    }
    const com::DispParam* retval = member.RetVal();
    Channel& channel = manager.channel();
    ByteWriter frame;
    frame.Begin(FrameType::kCall, 0);
    frame.U64(manager.object());
    frame.Guid(iid);
    frame.I32(member.dispid);
    frame.U16(static_cast<WORD>(member.kind));
    // The flag and the retval's iid tell the peer whether a result is expected and which interface
    // to return it as.
    frame.U8(retval ? 1 : 0);
    frame.Guid(retval && retval->iid ? *retval->iid : GUID_NULL);
    // Invoke's argument order: the last parameter first; the retval is not an argument.
    std::vector<std::size_t> param_of_arg;
    // Example: for (id in, user in, out retval), param_of_arg is [1, 0]; for (i in, p out), it is
    // [1, 0] with p first.
    for (std::size_t i = params.size(); i-- > 0;) {
        if (params[i].dir != com::ParamDir::RetVal) {
            param_of_arg.push_back(i);
        }
    }
    frame.U32(static_cast<std::uint32_t>(param_of_arg.size()));
    for (std::size_t i : param_of_arg) {
        const com::DispParam& param = params[i];
        if (param.dir == com::ParamDir::Out) {
            // An [out] slot carries only its type and iid, no value.
            WriteOutSlot(frame, param.type, param.iid);
            continue;
        }
        HRESULT hr = S_OK;
        switch (param.type) {
            // The caller's BSTR pointer is wrapped in a VARIANT so WriteVariant can encode it.
            case VT_BSTR: {
                VARIANT v{};
                v.vt = VT_BSTR;
                v.bstrVal = *static_cast<BSTR*>(args[i]);
                hr = WriteVariant(frame, v, channel.codec());
                break;
            }
            case VT_I4:
                frame.U16(VT_I4);
                frame.I32(*static_cast<LONG*>(args[i]));
                break;
            case VT_VARIANT:
                hr = WriteVariant(frame, *static_cast<VARIANT*>(args[i]), channel.codec());
                break;
            // Any other type is written as an interface. args[i] points at the IUnknown* slot
            // Forward filled.
            default:
                hr = WriteInterface(frame, param.type, *static_cast<IUnknown**>(args[i]),
                                    param.iid ? *param.iid : DefaultIid(param.type), channel.codec());
                break;
        }
        // A failed argument aborts the call before anything is sent.
        if (FAILED(hr)) {
            return hr;
        }
    }
    if (member.kind == com::DispKind::Put) {
        frame.U32(1);
        frame.I32(DISPID_PROPERTYPUT);
    } else {
        frame.U32(0);
    }
    frame.Finish();

    CallReply reply;
    // On a transport failure, the [out] values stay as ClearOut left them.
    if (const HRESULT hr = channel.CallRaw(frame, &reply); FAILED(hr)) {
        return hr;
    }
    HRESULT stored = S_OK;
    for (auto& [index, value] : reply.outs) {
        // reply.outs indexes are wire-argument positions, mapped back through param_of_arg. An
        // index that is out of range or names a non-[out] argument marks a mismatch, and the
        // remaining values are still stored.
        if (index >= param_of_arg.size() || params[param_of_arg[index]].dir != com::ParamDir::Out) {
            stored = DISP_E_TYPEMISMATCH;
            continue;
        }
        const std::size_t p = param_of_arg[index];
        if (const HRESULT hr = StoreOut(params[p], args[p], value); FAILED(hr)) {
            stored = hr;
        }
    }
    if (retval && reply.result) {
        // RetVal() points into params, so the pointer difference gives its parameter index.
        const std::size_t p = static_cast<std::size_t>(retval - params.data());
        if (const HRESULT hr = StoreOut(*retval, args[p], *reply.result); FAILED(hr)) {
            stored = hr;
        }
    }
    // A remote failure always wins. Otherwise a storing failure replaces the remote success code.
    // For example, reply S_FALSE with all stored gives S_FALSE; reply S_OK with a mismatch gives
    // DISP_E_TYPEMISMATCH.
    return FAILED(reply.hr) || SUCCEEDED(stored) ? reply.hr : stored;
}

}  // namespace kaldera::rpc
