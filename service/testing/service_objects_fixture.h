// Test fixture of the plug-in manager, data object and front-door object tests: the engine fixture
// (private KALDERA_ROOT, test plug-in module, in-process ServiceUser, trace log) with the real plug-in
// manager installed, the scripted test plug-in registered in its tree under the selector "Scripted",
// and a data manager of the test's own.
#pragma once

#include <string>
#include <vector>

#include "platform/registry/registry.h"
#include "service/common_data_mgr.h"
#include "service/plugin_mgr.h"
#include "service/testing/engine_fixture.h"

namespace tallowin::testing {

// Writes Plugin\<function>\<plugin> with PluginName and the given selector keys (default "User").
inline void WritePlugin(const std::string& function, const std::string& plugin,
                        const std::vector<std::string>& selectors, const std::string& name = "Some plug-in") {
    namespace reg = kaldera::reg;
    reg::Key functionKey, pluginKey;
    ASSERT_EQ(
        functionKey.Create(reg::HKEY_LOCAL_MACHINE, std::string(kServicePluginKeyPath) + "\\" + function),
        reg::ERROR_SUCCESS);
    ASSERT_EQ(functionKey.SetString("", "Monitor interface"), reg::ERROR_SUCCESS);
    ASSERT_EQ(pluginKey.Create(functionKey, plugin), reg::ERROR_SUCCESS);
    ASSERT_EQ(pluginKey.SetString("PluginName", name), reg::ERROR_SUCCESS);
    for (const std::string& selector : selectors) {
        reg::Key key;
        ASSERT_EQ(key.Create(pluginKey, selector), reg::ERROR_SUCCESS);
        ASSERT_EQ(key.SetString("", "User"), reg::ERROR_SUCCESS);
    }
}

// A caller object (ServiceUser stand-in) carrying `name`.
inline ComPtr<IServiceUser> Caller(const std::string& name) {
    ComPtr<IServiceUser> user(kaldera::com::MakeObject<TestServiceUser>().get());
    EXPECT_EQ(user->put_UserName(Bstr(name)), S_OK);
    return user;
}

class ServiceObjectsTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        WritePlugin(kMonitorFunctionID, kaldera::com::GuidToString(CLSID_TestScriptedMonitor), {"Scripted"},
                    "TestMonitor");
        plugins_ = kaldera::com::MakeObject<CServicePluginMgr>();
        plugins_->RefreshPlugins();
        SetServicePluginManager(plugins_.get());
    }

    void TearDown() override {
        (void)dataManager_.RemoveAllUser();
        EngineTest::TearDown();
    }

    // The entries of the data manager, in name order.
    std::vector<ComPtr<IUser>> Entries() {
        VARIANT* list = nullptr;
        LONG count = 0;
        EXPECT_EQ(dataManager_.GetUserInfoList(&list, &count), S_OK);
        std::vector<ComPtr<IUser>> entries;
        for (LONG i = 0; i < count; ++i) {
            ComPtr<IUser> entry;
            EXPECT_EQ(list[i].pdispVal->QueryInterface(IID_IUser, entry.PutVoid()), S_OK);
            entries.push_back(entry);
        }
        CCommonDataMgr::FreeUserInfoList(list, count);
        return entries;
    }

    std::vector<std::string> EntryNames() {
        std::vector<std::string> names;
        for (const ComPtr<IUser>& entry : Entries()) {
            Bstr name;
            EXPECT_EQ(entry->get_UserName(name.Put()), S_OK);
            names.push_back(name.utf8());
        }
        return names;
    }

    ComPtr<IUser> Entry(const std::string& name) {
        ComPtr<IUser> found;
        (void)dataManager_.GetUserInfo(Caller(name).get(), found.Put(), false);
        return found;
    }

    ComPtr<CServicePluginMgr> plugins_;
    CCommonDataMgr dataManager_;
};

}  // namespace tallowin::testing
