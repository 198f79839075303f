// Test doubles of the engine tests and benchmark: the outside caller class ServiceUser, served
// in-process, and a plug-in manager that hands out a given plug-in class.
#pragma once

#include <string>
#include <vector>

#include "interfaces/tallowin.h"
#include "platform/com/activation.h"
#include "platform/com/module.h"
#include "platform/com/object.h"
#include "tests/testplugin/test_plugin.h"

namespace tallowin::testing {

using kaldera::com::Bstr;
using kaldera::com::ComPtr;
using kaldera::com::Variant;

// Stands in for the outside caller class: keeps what is put.
class TestServiceUser final : public kaldera::com::Object<TestServiceUser, IServiceUser> {
public:
    HRESULT get_UserName(BSTR* pVal) override { return Out(name_, pVal); }
    HRESULT put_UserName(BSTR newVal) override { return In(name_, newVal); }
    HRESULT get_UserPass(BSTR* pVal) override { return Out(pass_, pVal); }
    HRESULT put_UserPass(BSTR newVal) override { return In(pass_, newVal); }
    HRESULT get_AuthID(LONG* pVal) override {
        *pVal = 0;
        return S_OK;
    }
    HRESULT put_AuthID(LONG) override { return S_OK; }
    HRESULT get_ServiceServer(IService** pVal) override {
        *pVal = nullptr;
        return E_NOTIMPL;
    }
    HRESULT get_Location(BSTR* pVal) override { return Out(location_, pVal); }
    HRESULT put_Location(BSTR newVal) override { return In(location_, newVal); }
    HRESULT get_UserParam(VARIANT* pVal) override { return VariantCopy(pVal, &param_); }
    HRESULT put_UserParam(VARIANT newVal) override { return VariantCopy(&param_, &newVal); }
    HRESULT get_ServiceID(BSTR* pVal) override { return Out(serviceId_, pVal); }
    HRESULT put_ServiceID(BSTR newVal) override { return In(serviceId_, newVal); }

private:
    static HRESULT Out(const Bstr& value, BSTR* out) {
        *out = Bstr(value).Detach();
        return S_OK;
    }
    static HRESULT In(Bstr& value, BSTR in) {
        value = Bstr::Copy(in);
        return S_OK;
    }
    Bstr name_, pass_, location_, serviceId_;
    Variant param_;
};

// The plug-in manager double: answers QueryFunction with a new instance of `clsid` (as the real
// manager creates one per call), or with `result` when that is a failure; remembers what it was asked.
class FakePluginMgr final : public kaldera::com::Object<FakePluginMgr, IServicePluginMgr> {
public:
    CLSID clsid = CLSID_TestScriptedMonitor;
    HRESULT result = S_OK;
    // When set, QueryFunction hands out this object instead of creating one.
    ComPtr<IDispatch> fixed;
    std::vector<std::string> askedFunctions;
    std::vector<std::string> askedNames;

    HRESULT AddPlugin(IServicePlugin*) override { return E_NOTIMPL; }
    HRESULT RemovePlugin(IServicePlugin*) override { return E_NOTIMPL; }
    HRESULT BindPluginUser(IServicePlugin*, IServiceUser*) override { return E_NOTIMPL; }
    HRESULT UnbindUser(IServicePlugin*, IServiceUser*) override { return E_NOTIMPL; }
    HRESULT get_Count(LONG* pVal) override {
        *pVal = 0;
        return S_OK;
    }
    HRESULT get_Item(LONG, VARIANT*) override { return E_INVALIDARG; }
    HRESULT QueryFunction(BSTR function, IServiceUser* user, IDispatch** out) override {
        askedFunctions.push_back(kaldera::com::BstrToUtf8(function));
        Bstr name;
        (void)user->get_UserName(name.Put());
        askedNames.push_back(name.utf8());
        *out = nullptr;
        if (FAILED(result)) {
            return result;
        }
        if (fixed) {
            *out = ComPtr<IDispatch>(fixed).Detach();
            return S_OK;
        }
        return CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IDispatch, reinterpret_cast<void**>(out));
    }
};

// The set-up shared by the engine tests and the service benchmarks: registers the test plug-in module
// at `plugin` and serves TestServiceUser as the class CLSID_ServiceUser in this process (*cookie
// revokes it).
inline HRESULT ServeTestClasses(const char* plugin, DWORD* cookie) {
    const HRESULT registered = kaldera::com::RegisterServerModule(plugin, false);
    if (FAILED(registered)) {
        return registered;
    }
    ComPtr<IUnknown> factory(kaldera::com::MakeObject<kaldera::com::ClassFactory<TestServiceUser>>().get());
    return CoRegisterClassObject(CLSID_ServiceUser, factory.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                 cookie);
}

}  // namespace tallowin::testing
