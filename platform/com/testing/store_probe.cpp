// Test helper: uses ServiceParameterStore from another process.
//   store_probe get <service> <name>          prints "<vt> <text>" or "hr=0x........"
//   store_probe set <service> <name> <text>   sets a text value and saves; prints "ok" or "hr=..."
#include <cstdio>
#include <string>

#include "interfaces/tallowin.h"
#include "platform/com/activation.h"
#include "platform/com/comptr.h"

int main(int argc, char** argv) {
    using kaldera::com::Bstr;
    using kaldera::com::Variant;
    if (argc < 4) {
        return 2;
    }
    const std::string op = argv[1];
    kaldera::com::ComPtr<IServiceParameterStore> store;
    HRESULT hr = CoCreateInstance(CLSID_ServiceParameterStore, nullptr, CLSCTX_ALL,
                                  IServiceParameterStore::iid, store.PutVoid());
    if (SUCCEEDED(hr)) {
        hr = store->Open(Bstr(argv[2]));
    }
    if (SUCCEEDED(hr) && op == "get") {
        Variant value;
        hr = store->GetValue(Bstr(argv[3]), value.Put());
        if (SUCCEEDED(hr)) {
            std::printf("%d %s\n", value.vt, value.ToUtf8().value_or("?").c_str());
            return 0;
        }
    } else if (SUCCEEDED(hr) && op == "set" && argc == 5) {
        hr = store->SetValue(Bstr(argv[3]), Variant(argv[4]));
        if (SUCCEEDED(hr)) {
            hr = store->Save();
        }
        if (SUCCEEDED(hr)) {
            std::printf("ok\n");
            return 0;
        }
    }
    std::printf("hr=0x%08x\n", static_cast<unsigned>(hr));
    return 1;
}
