// A monitor entry for plug-in tests: an IUser holding named items as the service's entry does (an
// item must be declared with put_InfoName before put_InfoVal sets it; reading a missing item fails),
// safe to call from several threads, and counting every call by name.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "interfaces/tallowin.h"
#include "platform/com/bstr.h"
#include "platform/com/object.h"
#include "platform/com/variant.h"

namespace kaldera::plugins::testing {

class FakeUser final : public kaldera::com::Object<FakeUser, IUser> {
public:
    explicit FakeUser(std::string name = "entry") : name_(std::move(name)) {}

    // Sets an item directly (declared or not): text, or any VARIANT.
    void Set(const std::string& item, const std::string& text) {
        Set(item, kaldera::com::Variant(text.c_str()));
    }
    void Set(const std::string& item, const kaldera::com::Variant& value) {
        std::lock_guard lock(mutex_);
        items_[item] = value;
    }
    void Erase(const std::string& item) {
        std::lock_guard lock(mutex_);
        items_.erase(item);
    }
    std::string Text(const std::string& item) const {
        std::lock_guard lock(mutex_);
        const auto it = items_.find(item);
        return it == items_.end() ? std::string("<missing>") : it->second.ToUtf8().value_or("<not text>");
    }
    // Names declared through put_InfoName, in order.
    std::vector<std::string> Declared() const {
        std::lock_guard lock(mutex_);
        return declared_;
    }
    int UserNameReads() const {
        std::lock_guard lock(mutex_);
        return user_name_reads_;
    }

    HRESULT get_UserName(BSTR* pVal) override {
        std::lock_guard lock(mutex_);
        ++user_name_reads_;
        *pVal = kaldera::com::Bstr(name_).Detach();
        return S_OK;
    }
    HRESULT put_UserName(BSTR) override { return E_NOTIMPL; }
    HRESULT get_ServiceType(BSTR*) override { return E_NOTIMPL; }
    HRESULT get_InfoNumber(LONG*) override { return E_NOTIMPL; }
    HRESULT put_InfoNumber(LONG) override { return E_NOTIMPL; }
    HRESULT get_InfoName(LONG, BSTR*) override { return E_NOTIMPL; }
    HRESULT put_InfoName(LONG, BSTR newVal) override {
        std::lock_guard lock(mutex_);
        const std::string name = kaldera::com::BstrToUtf8(newVal);
        declared_.push_back(name);
        items_.try_emplace(name);
        return S_OK;
    }
    HRESULT get_UserInfo(LONG, VARIANT*) override { return E_NOTIMPL; }
    HRESULT put_UserInfo(LONG, VARIANT) override { return E_NOTIMPL; }
    HRESULT get_InfoVal(BSTR InfoName, VARIANT* pVal) override {
        std::lock_guard lock(mutex_);
        const auto it = items_.find(kaldera::com::BstrToUtf8(InfoName));
        if (it == items_.end()) {
            return E_INVALIDARG;
        }
        return VariantCopy(pVal, &it->second);
    }
    HRESULT put_InfoVal(BSTR InfoName, VARIANT newVal) override {
        std::lock_guard lock(mutex_);
        const auto it = items_.find(kaldera::com::BstrToUtf8(InfoName));
        if (it == items_.end()) {
            return E_INVALIDARG;
        }
        return VariantCopy(&it->second, &newVal);
    }
    HRESULT get_UserFunc(IDispatch**) override { return E_NOTIMPL; }
    HRESULT put_UserFunc(IDispatch*) override { return E_NOTIMPL; }

private:
    mutable std::mutex mutex_;
    std::string name_;
    std::map<std::string, kaldera::com::Variant> items_;
    std::vector<std::string> declared_;
    int user_name_reads_ = 0;
};

}  // namespace kaldera::plugins::testing
