// The test monitor plug-in module; see test_plugin.h.
#include "tests/testplugin/test_plugin.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "interfaces/tallowin.h"
#include "platform/com/module.h"

namespace {

using kaldera::com::Bstr;
using kaldera::com::Variant;

std::string ReadText(IUser* user, const char* name) {
    Variant value;
    if (FAILED(user->get_InfoVal(Bstr(name), value.Put()))) {
        return {};
    }
    return value.ToUtf8().value_or(std::string());
}

void Declare(IUser* user, const char* name, const char* value) {
    Variant existing;
    if (SUCCEEDED(user->get_InfoVal(Bstr(name), existing.Put()))) {
        return;
    }
    (void)user->put_InfoName(VT_BSTR, Bstr(name));
    (void)user->put_InfoVal(Bstr(name), Variant(value));
}

void Record(IUser* user, char call) {
    const std::string calls =
        ReadText(user, "MonitorExt_Calls") + call + ":" + ReadText(user, "Monitor_Result") + ";";
    (void)user->put_InfoVal(Bstr("MonitorExt_Calls"), Variant(calls.c_str()));
}

std::vector<std::string> Split(const std::string& text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        parts.push_back(text.substr(start, comma - start));
        if (comma == std::string::npos) {
            return parts;
        }
        start = comma + 1;
    }
}

class ScriptedMonitor final : public kaldera::com::Object<ScriptedMonitor, IWatchmere, IServicePlugin> {
public:
    HRESULT get_Server(BSTR* pVal) override {
        *pVal = nullptr;
        return S_OK;
    }
    HRESULT put_Server(BSTR) override { return S_OK; }

    HRESULT Init(IUser* user) override {
        Declare(user, "MonitorExt_Script", "ok");
        Declare(user, "MonitorExt_Calls", "");
        Declare(user, "MonitorExt_Release", "no");
        Record(user, 'I');
        return S_OK;
    }

    HRESULT Monitor(IUser* user) override {
        Record(user, 'M');
        const std::vector<std::string> script = Split(ReadText(user, "MonitorExt_Script"));
        const std::size_t call = calls_.fetch_add(1);
        const std::string& answer = script[std::min(call, script.size() - 1)];
        if (answer == "ok") {
            return S_OK;
        }
        if (answer == "fail") {
            return E_FAIL;
        }
        if (answer == "throw") {
            throw std::runtime_error("scripted probe failure");
        }
        if (answer == "hang") {
            while (ReadText(user, "MonitorExt_Release") != "yes") {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            return S_OK;
        }
        return static_cast<HRESULT>(std::strtoul(answer.c_str(), nullptr, 16));
    }

    HRESULT ExcuteCommand(IUser* user) override {
        Record(user, 'C');
        return S_OK;
    }
    HRESULT Notify(IUser* user) override {
        Record(user, 'N');
        return S_OK;
    }
    HRESULT NotifySucc(IUser* user) override {
        Record(user, 'S');
        return S_OK;
    }

    HRESULT get_PluginName(BSTR* pVal) override {
        *pVal = Bstr("TestMonitor").Detach();
        return S_OK;
    }
    HRESULT get_FunctionID(BSTR* pVal) override {
        *pVal = Bstr(kMonitorFunctionID).Detach();
        return S_OK;
    }
    HRESULT get_PluginID(BSTR* pVal) override {
        *pVal = Bstr(kaldera::com::GuidToString(CLSID_TestScriptedMonitor)).Detach();
        return S_OK;
    }
    HRESULT Register(BSTR) override { return S_OK; }
    HRESULT Unregister(BSTR) override { return S_OK; }

private:
    std::atomic<std::size_t> calls_{0};
};

class InstantMonitor final : public kaldera::com::Object<InstantMonitor, IWatchmere> {
public:
    HRESULT get_Server(BSTR* pVal) override {
        *pVal = nullptr;
        return S_OK;
    }
    HRESULT put_Server(BSTR) override { return S_OK; }
    HRESULT Monitor(IUser*) override { return S_OK; }
    HRESULT ExcuteCommand(IUser*) override { return S_OK; }
    HRESULT Notify(IUser*) override { return S_OK; }
    HRESULT Init(IUser*) override { return S_OK; }
    HRESULT NotifySucc(IUser*) override { return S_OK; }
};

template <const CLSID& clsid>
kaldera::com::RegScript ClassScript() {
    using namespace kaldera::com;
    RegScriptKey server = RegKey("InprocServer32", "%MODULE%");
    server.values.push_back({"ThreadingModel", std::string("Both")});
    RegScriptKey key = RegKey(GuidToString(clsid), "Test monitor plug-in", RegFlag::ForceRemove);
    key.subkeys.push_back(std::move(server));
    RegScriptKey classes = RegKey("CLSID", {}, RegFlag::NoRemove);
    classes.subkeys.push_back(std::move(key));
    return RegScript{{RegScriptRoot{kaldera::reg::HKEY_CLASSES_ROOT, {std::move(classes)}}}};
}

const kaldera::com::ClassEntry kClasses[] = {
    {&CLSID_TestScriptedMonitor, &kaldera::com::ClassObjectOf<ScriptedMonitor>,
     &ClassScript<CLSID_TestScriptedMonitor>},
    {&CLSID_TestInstantMonitor, &kaldera::com::ClassObjectOf<InstantMonitor>,
     &ClassScript<CLSID_TestInstantMonitor>},
};

}  // namespace

KALDERA_COM_SERVER(kClasses)
