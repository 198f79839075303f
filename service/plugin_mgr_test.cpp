/*
 * Tests the plug-in manager against plug-in keys that each test writes with WritePlugin (or
 * creates by hand) and then loads with RefreshPlugins. One group checks the choice rules of Choose
 * and QueryFunction, and another checks the listing and record properties. A third checks how
 * BindPluginUser, UnbindUser, AddPlugin and RemovePlugin change both the keys and the records. The
 * last test checks that refreshes running beside choices never give a half-built answer. A fake
 * IServicePlugin writes and deletes its own key as a plug-in would, and counts its calls, so a
 * test can tell when the manager called it.
 */
#include "service/plugin_mgr.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "interfaces/results.h"
#include "platform/com/activation.h"
#include "platform/com/module.h"
#include "platform/registry/registry.h"
#include "service/testing/service_objects_fixture.h"
#include "tests/support/test_support.h"
#include "tests/testplugin/test_plugin.h"

namespace tallowin {
namespace {

using kaldera::com::Bstr;
using kaldera::com::ComPtr;
using kaldera::com::Variant;
using testing::Caller;
using testing::WritePlugin;
namespace reg = kaldera::reg;

// A second function ID that sorts byte-wise before kMonitorFunctionID, which fixes the listing
// order expected below.
constexpr const char* kOtherFunction = "{11111111-2222-3333-4444-555555555555}";

// An IServicePlugin whose Register/Unregister write and delete its key the way a plug-in does.
class FakeServicePlugin final : public kaldera::com::Object<FakeServicePlugin, IServicePlugin> {
public:
    // A test changes this to another ID to get a plug-in that has no record.
    std::string id = "{00000000-0000-0000-0000-0000000000AA}";
    std::string function = kMonitorFunctionID;
    // What Register returns; on failure it writes no key, so the manager has nothing to load.
    HRESULT registerResult = S_OK;
    // These counts tell the tests whether the manager called Register or Unregister at all.
    int registers = 0, unregisters = 0;

    HRESULT get_PluginName(BSTR* pVal) override { return Out("Fake", pVal); }
    HRESULT get_FunctionID(BSTR* pVal) override { return Out(function, pVal); }
    HRESULT get_PluginID(BSTR* pVal) override { return Out(id, pVal); }
    HRESULT Register(BSTR service) override {
        ++registers;
        // The manager must name the service "Tallowin" when it asks a plug-in to register.
        EXPECT_EQ(kaldera::com::BstrToUtf8(service), "Tallowin");
        if (SUCCEEDED(registerResult)) {
            // Selector "fake" makes any entry whose name contains "fake" (as in "fake one") taken
            // by this plug-in.
            WritePlugin(function, id, {"fake"}, "Fake");
        }
        return registerResult;
    }
    HRESULT Unregister(BSTR) override {
        ++unregisters;
        reg::Key key;
        // Deleting the whole tree removes the plug-in key together with its selector subkeys; a
        // failed open or delete reports KALDERA_E_PLUGINCLSIDKEY.
        if (key.Open(reg::HKEY_LOCAL_MACHINE, std::string(kServicePluginKeyPath) + "\\" + function,
                     reg::KEY_ALL_ACCESS) != reg::ERROR_SUCCESS ||
            key.DeleteTree(id) != reg::ERROR_SUCCESS) {
            return KALDERA_E_PLUGINCLSIDKEY;
        }
        return S_OK;
    }

private:
    // Detach hands ownership of the new BSTR to the caller's out parameter.
    static HRESULT Out(const std::string& text, BSTR* out) {
        *out = Bstr(text).Detach();
        return S_OK;
    }
};

class PluginMgrTest : public ::testing::Test {
protected:
    // Registering the test plug-in module lets its classes be created by CLSID; the manager starts
    // with no records until RefreshPlugins.
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(kaldera::com::RegisterServerModule(KALDERA_TEST_PLUGIN, false)));
        manager_ = kaldera::com::MakeObject<CServicePluginMgr>();
    }

    // Turns the chosen record into its plug-in ID, or "none", so table rows compare plain strings.
    std::string Chosen(const std::string& entry, const std::string& function = kMonitorFunctionID) {
        ComPtr<CPlugin> record = manager_->Choose(function, entry);
        return record ? record->PluginIdText() : "none";
    }

    kaldera::test::TempRoot root_;
    ComPtr<CServicePluginMgr> manager_;
};

// Plug-in IDs sort A < B < C, as CLSID texts would.
TEST_F(PluginMgrTest, ChoiceTable) {
    // One case: the plug-ins (ID and selectors) to write, the entry name, and the expected winner.
    struct Row {
        const char* what;
        std::vector<std::pair<std::string, std::vector<std::string>>> plugins;  // id -> selectors
        std::string entry;
        std::string chosen;
    };
    // Example "all beats earlier candidates": {A} default is a candidate, {B} all takes and ends
    // the walk, so {C} is never asked and {B} wins. In "default is a selector too", "my default
    // site" contains "default", so {A} takes ahead of the candidate {B}.
    const std::vector<Row> rows = {
        {"selector read in lower case takes",
         {{"{A}", {"Gablet"}}, {"{B}", {"Inkhorn"}}},
         "Gablet Of web1",
         "{A}"},
        {"entry compared in lower case",
         {{"{A}", {"inkhorn"}}, {"{B}", {"gablet"}}},
         "GABLET OF WEB1",
         "{B}"},
        {"selector anywhere in the name", {{"{A}", {"web1"}}}, "Gablet Of web1", "{A}"},
        {"two defaults: the last one", {{"{A}", {"default"}}, {"{B}", {"default"}}}, "x", "{B}"},
        {"all beats earlier candidates",
         {{"{A}", {"default"}}, {"{B}", {"all"}}, {"{C}", {"default"}}},
         "x",
         "{B}"},
        {"a take ends the walk", {{"{A}", {"web"}}, {"{B}", {"web"}}, {"{C}", {"all"}}}, "web", "{A}"},
        {"a later take beats a candidate", {{"{A}", {"default"}}, {"{B}", {"pop"}}}, "pop3 server", "{B}"},
        {"no selectors: a candidate", {{"{A}", {}}, {"{B}", {"smtp"}}}, "web", "{A}"},
        {"no selectors, later than a default", {{"{A}", {"default"}}, {"{B}", {}}}, "web", "{B}"},
        {"everything skips: none", {{"{A}", {"pop"}}, {"{B}", {"smtp"}}}, "web", "none"},
        {"default is a selector too", {{"{A}", {"default"}}, {"{B}", {}}}, "my default site", "{A}"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        {
            // Each row empties the Plugin key first, so no row sees the plug-ins of the one
            // before.
            reg::Key plugins;
            ASSERT_EQ(plugins.Create(reg::HKEY_LOCAL_MACHINE, kServicePluginKeyPath), reg::ERROR_SUCCESS);
            ASSERT_EQ(plugins.DeleteTree(""), reg::ERROR_SUCCESS);
        }
        for (const auto& [id, selectors] : row.plugins) {
            WritePlugin(kMonitorFunctionID, id, selectors);
        }
        // Records are a snapshot, so registry writes count only after this refresh.
        manager_->RefreshPlugins();
        EXPECT_EQ(Chosen(row.entry), row.chosen);
    }
}

TEST_F(PluginMgrTest, NoRecordsOrUnknownFunctionChoosesNothing) {
    // Before any refresh there are no records, so nothing is chosen.
    EXPECT_EQ(Chosen("web"), "none");
    WritePlugin(kMonitorFunctionID, "{A}", {"all"});
    manager_->RefreshPlugins();
    EXPECT_EQ(Chosen("web"), "{A}");
    // The record map is keyed by function, so another function has no records.
    EXPECT_EQ(Chosen("web", kOtherFunction), "none");
    // Function IDs are compared exactly.
    EXPECT_EQ(Chosen("web", LowerAscii(kMonitorFunctionID)), "none");
}

// get_Item is 1-based, and the order is function ID first, then plug-in ID, both byte-wise.
TEST_F(PluginMgrTest, RecordsAreListedInFunctionThenPluginOrder) {
    WritePlugin(kOtherFunction, "{B}", {"Mixed", "all"}, "Second");
    WritePlugin(kMonitorFunctionID, "{A}", {}, "First");
    WritePlugin(kOtherFunction, "{A}", {}, "Third");
    manager_->RefreshPlugins();

    LONG count = 0;
    ASSERT_EQ(manager_->get_Count(&count), S_OK);
    ASSERT_EQ(count, 3);
    std::vector<std::string> seen;
    for (LONG i = 1; i <= count; ++i) {
        Variant item;
        ASSERT_EQ(manager_->get_Item(i, item.Put()), S_OK);
        ASSERT_EQ(item.vt, VT_UNKNOWN);
        ComPtr<IPlugin> plugin;
        // Each item carries an IUnknown that must also answer for IPlugin.
        ASSERT_EQ(item.punkVal->QueryInterface(IID_IPlugin, plugin.PutVoid()), S_OK);
        Bstr function, id, name;
        ASSERT_EQ(plugin->get_FunctionID(function.Put()), S_OK);
        ASSERT_EQ(plugin->get_PluginID(id.Put()), S_OK);
        ASSERT_EQ(plugin->get_Name(name.Put()), S_OK);
        seen.push_back(function.utf8() + id.utf8() + name.utf8());
    }
    // "{11111111-..." sorts before "{584A0822-...".
    EXPECT_EQ(seen, (std::vector<std::string>{std::string(kOtherFunction) + "{A}Third",
                                              std::string(kOtherFunction) + "{B}Second",
                                              std::string(kMonitorFunctionID) + "{A}First"}));

    // Indexes 0, -1 and count+1 fail with E_INVALIDARG and leave a VT_UNKNOWN variant holding
    // null.
    for (LONG bad : {LONG{0}, LONG{-1}, LONG{count + 1}}) {
        Variant item;
        EXPECT_EQ(manager_->get_Item(bad, item.Put()), E_INVALIDARG) << bad;
        EXPECT_EQ(item.vt, VT_UNKNOWN);
        EXPECT_EQ(item.punkVal, nullptr);
    }
    // Null out parameters give E_POINTER.
    EXPECT_EQ(manager_->get_Item(1, nullptr), E_POINTER);
    EXPECT_EQ(manager_->get_Count(nullptr), E_POINTER);
}

TEST_F(PluginMgrTest, RecordProperties) {
    WritePlugin(kMonitorFunctionID, "{B}", {"Zeta", "alpha"}, "Gablet");
    manager_->RefreshPlugins();
    // Selector "alpha" takes the entry "alpha", so this record is returned.
    ComPtr<CPlugin> record = manager_->Choose(kMonitorFunctionID, "alpha");
    ASSERT_TRUE(record);
    IPlugin* plugin = record.get();

    Bstr text;
    ASSERT_EQ(plugin->get_FunctionName(text.Put()), S_OK);
    // The function's name comes from the default value of the function key.
    EXPECT_EQ(text.utf8(), "Monitor interface");
    // put_Name succeeds but leaves the name read from the registry unchanged.
    ASSERT_EQ(plugin->put_Name(Bstr("ignored")), S_OK);
    ASSERT_EQ(plugin->get_Name(text.Put()), S_OK);
    EXPECT_EQ(text.utf8(), "Gablet");

    LONG count = 0;
    ASSERT_EQ(plugin->get_UserCount(&count), S_OK);
    ASSERT_EQ(count, 2);
    // Selector names are lower-cased on load and listed in map order, so "alpha" comes before
    // "zeta"; the index is 1-based.
    ASSERT_EQ(plugin->get_UserName(1, text.Put()), S_OK);
    EXPECT_EQ(text.utf8(), "alpha");
    ASSERT_EQ(plugin->get_UserName(2, text.Put()), S_OK);
    EXPECT_EQ(text.utf8(), "zeta");  // stored "Zeta", read lower-cased
    EXPECT_EQ(plugin->get_UserName(0, text.Put()), E_INVALIDARG);
    EXPECT_EQ(plugin->get_UserName(3, text.Put()), E_INVALIDARG);
    // Only the result is checked; the selectors are not read again afterwards.
    EXPECT_EQ(plugin->put_UserName(1, Bstr("x")), S_OK);

    // put_PluginID replaces the ID held by the record.
    ASSERT_EQ(plugin->put_PluginID(Bstr("{C}")), S_OK);
    ASSERT_EQ(plugin->get_PluginID(text.Put()), S_OK);
    EXPECT_EQ(text.utf8(), "{C}");
}

// With selector "default", the one record is a candidate for "web1", so QueryFunction creates its
// class.
TEST_F(PluginMgrTest, QueryFunctionCreatesANewInstanceOfTheChosenClass) {
    const std::string scripted = kaldera::com::GuidToString(CLSID_TestScriptedMonitor);
    WritePlugin(kMonitorFunctionID, scripted, {"default"});
    manager_->RefreshPlugins();

    ComPtr<IDispatch> first, second;
    ASSERT_EQ(manager_->QueryFunction(Bstr(kMonitorFunctionID), Caller("web1").get(), first.Put()), S_OK);
    ASSERT_EQ(manager_->QueryFunction(Bstr(kMonitorFunctionID), Caller("web1").get(), second.Put()), S_OK);
    ASSERT_TRUE(first && second);
    // Two calls give two distinct objects: the class is created anew each time.
    EXPECT_FALSE(kaldera::com::SameObject(first.get(), second.get()));
    ComPtr<IServicePlugin> plugin = first.As<IServicePlugin>();
    ASSERT_TRUE(plugin);
    Bstr name;
    ASSERT_EQ(plugin->get_PluginName(name.Put()), S_OK);
    EXPECT_EQ(name.utf8(), "TestMonitor");

    ComPtr<IDispatch> none;
    // A null user gives E_POINTER; an unknown or differently cased function ID gives E_FAIL, and
    // the out pointer stays null.
    EXPECT_EQ(manager_->QueryFunction(Bstr(kMonitorFunctionID), nullptr, none.Put()), E_POINTER);
    EXPECT_EQ(manager_->QueryFunction(Bstr(kOtherFunction), Caller("web1").get(), none.Put()), E_FAIL);
    EXPECT_EQ(manager_->QueryFunction(Bstr(LowerAscii(kMonitorFunctionID)), Caller("web1").get(), none.Put()),
              E_FAIL);
    EXPECT_FALSE(none);
}

TEST_F(PluginMgrTest, CreatePluginByClsidProgIdOrNothing) {
    const std::string instant = kaldera::com::GuidToString(CLSID_TestInstantMonitor);
    const std::string scripted = kaldera::com::GuidToString(CLSID_TestScriptedMonitor);
    {
        // Maps the ProgID "Test.Scripted" to the scripted class, so the ProgID row can resolve.
        reg::Key progid;
        ASSERT_EQ(progid.Create(reg::HKEY_CLASSES_ROOT, "Test.Scripted\\CLSID"), reg::ERROR_SUCCESS);
        ASSERT_EQ(progid.SetString("", scripted), reg::ERROR_SUCCESS);
    }
    struct Row {
        std::string pluginId;
        HRESULT expected;
    };
    // CLSIDs are accepted in any case, a ProgID is looked up, and a class lacking IServicePlugin
    // gives E_NOINTERFACE. An empty ID gives E_INVALIDARG, and an unregistered CLSID gives the
    // activation error.
    for (const Row& row : std::vector<Row>{{scripted, S_OK},
                                           {LowerAscii(scripted), S_OK},
                                           {"Test.Scripted", S_OK},
                                           {instant, E_NOINTERFACE},  // no IServicePlugin
                                           {"", E_INVALIDARG},
                                           {"{00000000-0000-0000-0000-000000000001}", REGDB_E_CLASSNOTREG}}) {
        SCOPED_TRACE(row.pluginId);
        // Records made by hand read no registry, so only the plug-in ID matters here.
        ComPtr<CPlugin> record = kaldera::com::MakeObject<CPlugin>(kMonitorFunctionID, row.pluginId, "", "",
                                                                   std::map<std::string, std::string>{});
        ComPtr<IServicePlugin> plugin;
        EXPECT_EQ(record->CreatePlugin(plugin.Put()), row.expected);
        // The out pointer is set exactly when the call succeeds.
        EXPECT_EQ(static_cast<bool>(plugin), SUCCEEDED(row.expected));
    }
}

TEST_F(PluginMgrTest, BindAndUnbindSelectors) {
    ComPtr<FakeServicePlugin> fake = kaldera::com::MakeObject<FakeServicePlugin>();
    // Without selectors the record is a candidate for every entry, so "anything" finds it.
    WritePlugin(kMonitorFunctionID, fake->id, {}, "Fake");
    manager_->RefreshPlugins();
    ComPtr<CPlugin> record = manager_->Choose(kMonitorFunctionID, "anything");
    ASSERT_TRUE(record);

    // BindPluginUser finds the record by the fake's function and plug-in IDs and adds the user's
    // name as a selector.
    ASSERT_EQ(manager_->BindPluginUser(fake.get(), Caller("Mail Server").get()), S_OK);
    EXPECT_EQ(record->SelectorNames(), std::vector<std::string>{"Mail Server"});
    reg::Key selector;
    ASSERT_EQ(
        selector.Open(reg::HKEY_LOCAL_MACHINE, std::string(kServicePluginKeyPath) + "\\" +
                                                   kMonitorFunctionID + "\\" + fake->id + "\\Mail Server"),
        reg::ERROR_SUCCESS);
    EXPECT_EQ(selector.StringOr("", ""), "User");
    // The last 11 characters show the key name kept its case, "Mail Server".
    EXPECT_EQ(selector.Path().substr(selector.Path().size() - 11), "Mail Server");  // stored as written
    // Matching lower-cases both sides, so "the MAIL SERVER" contains the selector.
    EXPECT_EQ(Chosen("the MAIL SERVER"), fake->id);
    // Now that it has a selector, the record skips "web", and no other record exists.
    EXPECT_EQ(Chosen("web"), "none");

    // Reloading lower-cases the stored selector, so the record now lists "mail server".
    manager_->RefreshPlugins();
    // Once the record has a selector it is no longer a candidate for every entry.
    EXPECT_FALSE(manager_->Choose(kMonitorFunctionID, "x"));
    record = manager_->Choose(kMonitorFunctionID, "mail server");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->SelectorNames(), std::vector<std::string>{"mail server"});

    // Unbinding matches the selector in any case.
    ASSERT_EQ(manager_->UnbindUser(fake.get(), Caller("MAIL server").get()), S_OK);
    EXPECT_TRUE(record->SelectorNames().empty());
    // The key held open above has been deleted, so it no longer reads "User".
    EXPECT_NE(selector.StringOr("", "gone"), "User");

    // A name the registry cannot hold as one key, and a plug-in without a record: nothing happens.
    ASSERT_EQ(manager_->BindPluginUser(fake.get(), Caller("a/b").get()), S_OK);
    EXPECT_TRUE(record->SelectorNames().empty());
    // Calling Bind directly with a backslash fails with E_FAIL.
    EXPECT_EQ(record->Bind("a\\b"), E_FAIL);
    fake->id = "{00000000-0000-0000-0000-0000000000BB}";
    // Under the new ID FindRecord returns nothing, and the call still reports S_OK.
    ASSERT_EQ(manager_->BindPluginUser(fake.get(), Caller("web").get()), S_OK);
    // The selector key does not exist, so deleting it fails.
    EXPECT_EQ(record->Unbind("not bound"), E_FAIL);
    EXPECT_EQ(manager_->BindPluginUser(nullptr, Caller("web").get()), E_POINTER);
    EXPECT_EQ(manager_->UnbindUser(fake.get(), nullptr), E_POINTER);
}

TEST_F(PluginMgrTest, AddAndRemovePlugin) {
    ComPtr<FakeServicePlugin> fake = kaldera::com::MakeObject<FakeServicePlugin>();
    // A failing Register is passed back to the caller, and no record appears.
    fake->registerResult = KALDERA_E_NOPLUGINKEY;
    EXPECT_EQ(manager_->AddPlugin(fake.get()), KALDERA_E_NOPLUGINKEY);
    LONG count = -1;
    ASSERT_EQ(manager_->get_Count(&count), S_OK);
    EXPECT_EQ(count, 0);

    fake->registerResult = S_OK;
    EXPECT_EQ(manager_->AddPlugin(fake.get()), S_OK);
    ASSERT_EQ(manager_->get_Count(&count), S_OK);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(Chosen("fake one"), fake->id);
    // Register ran twice, once for the failed attempt and once for the successful one; this third
    // call finds a record and does not call it.
    EXPECT_EQ(manager_->AddPlugin(fake.get()), S_OK);  // a record exists: no second Register
    EXPECT_EQ(fake->registers, 2);

    // RemovePlugin calls Unregister and drops the record.
    EXPECT_EQ(manager_->RemovePlugin(fake.get()), S_OK);
    EXPECT_EQ(fake->unregisters, 1);
    ASSERT_EQ(manager_->get_Count(&count), S_OK);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(manager_->RemovePlugin(fake.get()), S_OK);  // no record: Unregister is not called
    EXPECT_EQ(fake->unregisters, 1);
    EXPECT_EQ(manager_->AddPlugin(nullptr), E_POINTER);
    EXPECT_EQ(manager_->RemovePlugin(nullptr), E_POINTER);
}

// A refresh replaces the records while other threads choose, list and bind: every answer comes from a
// whole snapshot, never from a half-built one.
TEST_F(PluginMgrTest, RefreshDoesNotRaceChoices) {
    // Entries stay constant: "web" is taken by {B}, while "pop" finds only the candidate {A}, so
    // each whole snapshot gives {B}, {A} and two records.
    WritePlugin(kMonitorFunctionID, "{A}", {"default"});
    WritePlugin(kMonitorFunctionID, "{B}", {"web"});
    manager_->RefreshPlugins();
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&] {
            while (!stop) {
                const std::string id = Chosen("web");
                const std::string other = Chosen("pop");
                LONG count = 0;
                Variant item;
                // Any other answer means a thread saw a partial or empty record map.
                if (id != "{B}" || other != "{A}" || manager_->get_Count(&count) != S_OK || count != 2 ||
                    manager_->get_Item(2, item.Put()) != S_OK) {
                    ++wrong;
                }
            }
        });
    }
    // The registry does not change, so each refresh installs an equal snapshot in place of the old
    // one.
    for (int i = 0; i < 50; ++i) {
        manager_->RefreshPlugins();
    }
    stop = true;
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrong, 0);
}

}  // namespace
}  // namespace tallowin
