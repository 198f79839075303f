// A small in-process server for the activation tests: class "KalderaTest.Gadget", an IWatchmere whose
// methods touch the entry they are given, and whose Init activates another class through the runtime
// (so a test can see that a loaded module shares the program's activation tables).
#include "interfaces/tallowin.h"
#include "platform/com/activation.h"
#include "platform/com/module.h"

namespace {

constexpr CLSID kGadgetClsid = kaldera::com::GuidLiteral("{6C1E2B70-3F0D-4E8A-9B1C-5A7D2E4F8C01}");
// Init creates this class (0x17) and returns the result.
constexpr CLSID kInitTarget = kaldera::com::GuidLiteral("{6C1E2B70-3F0D-4E8A-9B1C-5A7D2E4F8C02}");

class Gadget final : public kaldera::com::Object<Gadget, IWatchmere> {
public:
    // Server: the path of the module the object lives in.
    HRESULT get_Server(BSTR* pVal) override {
        *pVal = kaldera::com::AllocBstrUtf8(
            kaldera::com::ModulePathOf(reinterpret_cast<const void*>(&kGadgetClsid)));
        return S_OK;
    }
    HRESULT put_Server(BSTR) override { return S_OK; }
    // Appends "!" to the entry's name.
    HRESULT Monitor(IUser* pUser) override {
        if (!pUser) {
            return E_POINTER;
        }
        kaldera::com::Bstr name;
        HRESULT hr = pUser->get_UserName(name.Put());
        if (FAILED(hr)) {
            return hr;
        }
        return pUser->put_UserName(kaldera::com::Bstr(name.utf8() + "!"));
    }
    HRESULT ExcuteCommand(IUser*) override { return S_OK; }
    HRESULT Notify(IUser*) override { return E_FAIL; }
    HRESULT Init(IUser*) override {
        kaldera::com::ComPtr<IUnknown> object;
        return CoCreateInstance(kInitTarget, nullptr, CLSCTX_ALL, IUnknown::iid, object.PutVoid());
    }
    HRESULT NotifySucc(IUser*) override { return S_OK; }
};

kaldera::com::RegScript GadgetScript() {
    return kaldera::com::InprocClassScript({kGadgetClsid, "Gadget Class", "KalderaTest.Gadget"});
}

const kaldera::com::ClassEntry kClasses[] = {
    {&kGadgetClsid, &kaldera::com::ClassObjectOf<Gadget>, &GadgetScript},
};

}  // namespace

KALDERA_COM_SERVER(kClasses)
