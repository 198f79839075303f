// A ready IEnumVARIANT over a snapshot of values (what a collection's _NewEnum hands out). The
// enumerator owns deep copies; Next hands out further copies; Clone shares the snapshot and keeps the
// position. Thread-safe.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "platform/com/object.h"

namespace kaldera::com {

// Hands out the elements of one immutable vector of Variant through a cursor guarded by a mutex.
// Next copies elements into the caller's array and advances, Skip advances without copying, and
// Reset rewinds. Clone builds a new enumerator over the same shared vector, starting at the
// current cursor. After that, each enumerator's cursor moves on its own.
class EnumVariant final : public Object<EnumVariant, IEnumVARIANT> {
public:
    explicit EnumVariant(std::vector<Variant> items)
        : items_(std::make_shared<const std::vector<Variant>>(std::move(items))) {}
    EnumVariant(std::shared_ptr<const std::vector<Variant>> items, std::size_t position)
        : items_(std::move(items)), position_(position) {}

    HRESULT Next(ULONG celt, VARIANT* rgVar, ULONG* pCeltFetched) override {
        // The count is zeroed before validation so that it reads 0 after every error return.
        if (pCeltFetched) {
            *pCeltFetched = 0;
        }
        if (celt > 0 && !rgVar) {
            return E_POINTER;
        }
        // Without a count, a caller asking for several items could not tell how many arrived.
        if (celt > 1 && !pCeltFetched) {
            return E_INVALIDARG;
        }
        std::lock_guard lock(mutex_);
        ULONG fetched = 0;
        while (fetched < celt && position_ < items_->size()) {
            // The slot is initialised first so that VariantCopy starts from an empty slot rather
            // than from whatever the caller's buffer held.
            VariantInit(&rgVar[fetched]);
            const HRESULT hr = VariantCopy(&rgVar[fetched], &(*items_)[position_]);
            if (FAILED(hr)) {
                for (ULONG i = 0; i < fetched; ++i) {
                    (void)VariantClear(&rgVar[i]);
                }
                return hr;
            }
            ++fetched;
            ++position_;
        }
        if (pCeltFetched) {
            *pCeltFetched = fetched;
        }
        // E.g. with 3 items at position 2, Next(2) copies one item and returns S_FALSE with a
        // count of 1.
        return fetched == celt ? S_OK : S_FALSE;
    }
    HRESULT Skip(ULONG celt) override {
        std::lock_guard lock(mutex_);
        const std::size_t left = items_->size() - position_;
        position_ += std::min<std::size_t>(celt, left);
        // E.g. Skip(5) over 3 items from 0 stops at 3 and returns S_FALSE.
        return celt <= left ? S_OK : S_FALSE;
    }
    HRESULT Reset() override {
        std::lock_guard lock(mutex_);
        position_ = 0;
        return S_OK;
    }
    HRESULT Clone(IEnumVARIANT** ppEnum) override {
        if (!ppEnum) {
            return E_POINTER;
        }
        std::size_t position;
        {
            std::lock_guard lock(mutex_);
            position = position_;
        }
        return CreateObject<EnumVariant>(IEnumVARIANT::iid, reinterpret_cast<void**>(ppEnum), items_,
                                         position);
    }

private:
    std::mutex mutex_;
    std::shared_ptr<const std::vector<Variant>> items_;
    std::size_t position_ = 0;
};

}  // namespace kaldera::com
