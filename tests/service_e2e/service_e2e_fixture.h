// The fixture of the service's end-to-end suites: this process is the console's stand-in. It registers
// the real Tallowin (Tallowin /RegServer), the outside classes and the test monitor plug-in in a private
// registry, then reaches the service the way the console does: ServiceControl and ServiceUser by CLSID,
// IService from ServiceUser's ServiceServer, the managers from QueryFunction. Every call crosses into
// the Tallowin process over the object RPC; the ServiceUser objects passed to Login live here and are
// called back.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "interfaces/tallowin.h"
#include "platform/com/activation.h"
#include "platform/com/bstr.h"
#include "platform/com/guid.h"
#include "platform/com/module.h"
#include "platform/com/variant.h"
#include "platform/registry/registry.h"
#include "platform/rpc/activation.h"
#include "tests/support/test_support.h"

namespace kaldera::test {

using kaldera::com::Bstr;
using kaldera::com::ComPtr;
using kaldera::com::Variant;
namespace reg = kaldera::reg;

constexpr const char* kPassword = "Txzpacn.wln";
constexpr const char* kPluginKey = "SOFTWARE\\Brenholt\\KALDERA\\Services\\Tallowin\\Plugin";
constexpr const char* kParametersKey = "SOFTWARE\\Brenholt\\KALDERA\\Services\\Tallowin\\Parameters";
// The scripted monitor of the test plug-in module (tests/testplugin/test_plugin.h).
constexpr const char* kScriptedMonitor = "{5A1F0C3E-8D27-4B6A-9E41-2C7D3B8F6A01}";

// The Tallowin processes serving this test's KALDERA_ROOT.
inline std::vector<pid_t> ServicePids(const std::string& root) {
    return kaldera::test::ProcessesUnderRoot(KALDERA_TALLOWIN, root);
}

class ServiceE2E : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string command =
            std::string("'") + KALDERA_TALLOWIN + "' /RegServer >'" + root_.Path("regserver.log") + "' 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << kaldera::test::ReadFile(root_.Path("regserver.log"));
        ASSERT_TRUE(SUCCEEDED(kaldera::com::RegisterServerModule(KALDERA_OUTSIDE, false)));
        ASSERT_TRUE(SUCCEEDED(kaldera::com::RegisterServerModule(KALDERA_TEST_PLUGIN, false)));
        // The scripted monitor takes the entries whose names hold "Scripted".
        reg::Key selector;
        ASSERT_EQ(
            selector.Create(reg::HKEY_LOCAL_MACHINE, std::string(kPluginKey) + "\\" + kMonitorFunctionID +
                                                         "\\" + kScriptedMonitor + "\\Scripted"),
            reg::ERROR_SUCCESS);
        ASSERT_EQ(selector.SetString("", "User"), reg::ERROR_SUCCESS);
        reg::Key plugin;
        ASSERT_EQ(plugin.Open(reg::HKEY_LOCAL_MACHINE,
                              std::string(kPluginKey) + "\\" + kMonitorFunctionID + "\\" + kScriptedMonitor,
                              reg::KEY_ALL_ACCESS),
                  reg::ERROR_SUCCESS);
        ASSERT_EQ(plugin.SetString("PluginName", "TestMonitor"), reg::ERROR_SUCCESS);
        // The console points the data file and the trace log at its own folder.
        reg::Key parameters;
        ASSERT_EQ(parameters.Open(reg::HKEY_LOCAL_MACHINE, kParametersKey, reg::KEY_ALL_ACCESS),
                  reg::ERROR_SUCCESS);
        ASSERT_EQ(parameters.SetString("BackupFile", DataFile()), reg::ERROR_SUCCESS);
        ASSERT_EQ(parameters.SetString("LogFile", root_.Path("Tallowin.log")), reg::ERROR_SUCCESS);
        kaldera::rpc::InstallActivator();
        Connect();
    }

    void TearDown() override {
        Disconnect();
        for (pid_t pid : ServicePids(root_.path())) {
            ::kill(pid, SIGKILL);
        }
    }

    // Reaches the service as the console does: ServiceControl and ServiceUser by CLSID, then IService.
    void Connect() {
        ASSERT_EQ(CoCreateInstance(CLSID_TallowinControl, nullptr, CLSCTX_ALL, IID_IServiceControl,
                                   control_.PutVoid()),
                  S_OK);
        ComPtr<IServiceUser> user = NewUser("");
        ASSERT_EQ(user->put_Location(Bstr("")), S_OK);
        ASSERT_EQ(user->put_ServiceID(Bstr(kaldera::com::GuidToString(CLSID_TallowinService))), S_OK);
        ASSERT_EQ(user->get_ServiceServer(service_.Put()), S_OK);
        ASSERT_TRUE(service_);
        ASSERT_EQ(control_->Start(Bstr(kPassword)), S_OK);
    }

    void Disconnect() {
        service_.reset();
        control_.reset();
    }

    // A caller object of the outside class, living in this process.
    ComPtr<IServiceUser> NewUser(const std::string& name) {
        ComPtr<IServiceUser> user;
        EXPECT_EQ(CoCreateInstance(CLSID_ServiceUser, nullptr, CLSCTX_ALL, IID_IServiceUser, user.PutVoid()),
                  S_OK);
        if (user) {
            EXPECT_EQ(user->put_UserName(Bstr(name)), S_OK);
        }
        return user;
    }

    template <class I>
    ComPtr<I> Function(HRESULT* result = nullptr) {
        ComPtr<IDispatch> object;
        const HRESULT hr = service_->QueryFunction(Bstr(kaldera::com::GuidToString(I::iid)),
                                                   NewUser("").get(), object.Put());
        if (result) {
            *result = hr;
        }
        return object ? object.template As<I>() : ComPtr<I>();
    }

    // Logs `name` in and gives the entry handed back in the caller's UserParam.
    ComPtr<IUser> Login(IServiceUserMgr* users, const std::string& name) {
        ComPtr<IServiceUser> user = NewUser(name);
        EXPECT_EQ(users->Login(user.get()), S_OK);
        Variant param;
        EXPECT_EQ(user->get_UserParam(param.Put()), S_OK);
        ComPtr<IUser> entry;
        if (param.vt == VT_DISPATCH && param.pdispVal) {
            EXPECT_EQ(param.pdispVal->QueryInterface(IID_IUser, entry.PutVoid()), S_OK);
        }
        return entry;
    }

    static std::string Name(IUser* entry) {
        Bstr name;
        EXPECT_EQ(entry->get_UserName(name.Put()), S_OK);
        return name.utf8();
    }

    std::string DataFile() const { return root_.Path("Tallowin.dat"); }

    kaldera::test::TempRoot root_;
    ComPtr<IServiceControl> control_;
    ComPtr<IService> service_;
};

}  // namespace kaldera::test
