// Connection points: an object that fires an outgoing interface (Sink, e.g. IServiceDataNotify) keeps a
// ConnectionPoint<Sink> and answers IConnectionPointContainer with ConnectionPointContainer below.
//
//   class Data final : public kaldera::com::Object<Data, IServiceData, IConnectionPointContainer,
//                                                  IServiceDataNotify> {
//       // IConnectionPointContainer:
//       HRESULT EnumConnectionPoints(IEnumConnectionPoints** e) override { return E_NOTIMPL; }
//       HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** cp) override {
//           return notify_->Find(iid, cp);
//       }
//       ...
//       ComPtr<ConnectionPoint<IServiceDataNotify>> notify_ = MakeObject<...>(Identity());
//   };
//   // firing: for (auto& sink : notify_->Sinks()) sink->CopyUser(entry);
//
// Advise asks the sink for Sink (CONNECT_E_CANNOTCONNECT when it has none) and keeps that reference
// until Unadvise or until the point is destroyed. Thread-safe; Sinks() is a snapshot, so a sink may
// unadvise while being called.
#pragma once

#include <map>
#include <mutex>
#include <vector>

#include "platform/com/object.h"

namespace kaldera::com {

template <class Sink>
class ConnectionPoint final : public Object<ConnectionPoint<Sink>, IConnectionPoint> {
public:
    // `container` is the owning object (not AddRef'd: the owner outlives its points, and a reference
    // here would make a cycle); GetConnectionPointContainer asks it for IConnectionPointContainer.
    explicit ConnectionPoint(IUnknown* container) : container_(container) {}

    // The point for `iid` when it is Sink's (FindConnectionPoint's body).
    HRESULT Find(REFIID iid, IConnectionPoint** out) {
        if (!out) {
            return E_POINTER;
        }
        *out = nullptr;
        if (iid != Sink::iid) {
            return CONNECT_E_NOCONNECTION;
        }
        this->AddRef();
        *out = this;
        return S_OK;
    }

    // The connected sinks now.
    std::vector<ComPtr<Sink>> Sinks() {
        std::lock_guard lock(mutex_);
        std::vector<ComPtr<Sink>> sinks;
        for (const auto& [cookie, sink] : sinks_) {
            sinks.push_back(sink);
        }
        return sinks;
    }

    HRESULT GetConnectionInterface(IID* pIID) override {
        if (!pIID) {
            return E_POINTER;
        }
        *pIID = Sink::iid;
        return S_OK;
    }
    HRESULT GetConnectionPointContainer(IConnectionPointContainer** ppCPC) override {
        if (!ppCPC) {
            return E_POINTER;
        }
        *ppCPC = nullptr;
        return container_ ? container_->QueryInterface(IConnectionPointContainer::iid,
                                                       reinterpret_cast<void**>(ppCPC))
                          : E_UNEXPECTED;
    }
    HRESULT Advise(IUnknown* pUnkSink, DWORD* pdwCookie) override {
        if (!pUnkSink || !pdwCookie) {
            return E_POINTER;
        }
        *pdwCookie = 0;
        ComPtr<Sink> sink;
        if (FAILED(pUnkSink->QueryInterface(Sink::iid, sink.PutVoid()))) {
            return CONNECT_E_CANNOTCONNECT;
        }
        std::lock_guard lock(mutex_);
        *pdwCookie = next_cookie_++;
        sinks_.emplace(*pdwCookie, std::move(sink));
        return S_OK;
    }
    HRESULT Unadvise(DWORD dwCookie) override {
        ComPtr<Sink> released;  // released outside the lock
        std::lock_guard lock(mutex_);
        auto it = sinks_.find(dwCookie);
        if (it == sinks_.end()) {
            return CONNECT_E_NOCONNECTION;
        }
        released = std::move(it->second);
        sinks_.erase(it);
        return S_OK;
    }
    HRESULT EnumConnections(IEnumConnections** ppEnum) override {
        if (ppEnum) {
            *ppEnum = nullptr;
        }
        return E_NOTIMPL;
    }

private:
    IUnknown* container_;
    std::mutex mutex_;
    std::map<DWORD, ComPtr<Sink>> sinks_;
    DWORD next_cookie_ = 1;
};

}  // namespace kaldera::com
