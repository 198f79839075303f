// ComPtr<T>: owns one reference to a COM interface. Copies AddRef, destruction Releases.
#pragma once

#include <cstddef>
#include <utility>

#include "platform/com/unknown.h"

namespace kaldera::com {

template <class T>
class ComPtr {
public:
    ComPtr() = default;
    ComPtr(std::nullptr_t) {}  // NOLINT
    // Adds a reference to a borrowed pointer.
    explicit ComPtr(T* borrowed) : p_(borrowed) {
        if (p_) {
            p_->AddRef();
        }
    }
    ComPtr(const ComPtr& other) : ComPtr(other.p_) {}
    ComPtr(ComPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    ComPtr& operator=(ComPtr other) noexcept {
        std::swap(p_, other.p_);
        return *this;
    }
    ~ComPtr() { reset(); }

    // Takes over a reference the caller owns (no AddRef).
    static ComPtr Attach(T* owned) {
        ComPtr c;
        c.p_ = owned;
        return c;
    }
    // Gives up the reference to the caller (no Release).
    [[nodiscard]] T* Detach() { return std::exchange(p_, nullptr); }

    T* get() const { return p_; }
    T* operator->() const { return p_; }
    T& operator*() const { return *p_; }
    explicit operator bool() const { return p_ != nullptr; }

    void reset() {
        if (T* old = std::exchange(p_, nullptr)) {
            old->Release();
        }
    }
    // Releases the current reference and gives the address for an [out] T** parameter.
    T** Put() {
        reset();
        return &p_;
    }
    void** PutVoid() { return reinterpret_cast<void**>(Put()); }

    // QueryInterface for another interface; null ComPtr (and `hr` set) when it is not answered.
    template <class Q>
    ComPtr<Q> As(HRESULT* hr = nullptr) const {
        ComPtr<Q> q;
        const HRESULT result = p_ ? p_->QueryInterface(Q::iid, q.PutVoid()) : E_POINTER;
        if (hr) {
            *hr = result;
        }
        return q;
    }
    // QueryInterface by IID into an [out] void** (the standard pattern of QueryInterface callers).
    HRESULT CopyTo(REFIID iid, void** out) const {
        if (!out) {
            return E_POINTER;
        }
        *out = nullptr;
        return p_ ? p_->QueryInterface(iid, out) : E_NOINTERFACE;
    }
    // Hands a new reference to an [out, retval] T** parameter.
    HRESULT CopyTo(T** out) const {
        if (!out) {
            return E_POINTER;
        }
        *out = p_;
        if (p_) {
            p_->AddRef();
        }
        return S_OK;
    }

    friend bool operator==(const ComPtr& a, const ComPtr& b) { return a.p_ == b.p_; }
    friend bool operator==(const ComPtr& a, std::nullptr_t) { return a.p_ == nullptr; }

private:
    T* p_ = nullptr;
};

// COM identity: two pointers name the same object when their IUnknowns are equal.
bool SameObject(IUnknown* a, IUnknown* b);

}  // namespace kaldera::com
