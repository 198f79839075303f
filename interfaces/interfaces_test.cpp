/*
 * Checks the dispatch tables, the identifiers and the registration scripts. The layout rules are
 * checked over every table from AllInterfaceTables, and a few named members' signatures are
 * checked in detail. The GUID text forms and their uniqueness are checked next. Last, plug-in and
 * service scripts are registered and unregistered, with the resulting keys read back through
 * ReadString.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "interfaces/plugins.h"
#include "interfaces/results.h"
#include "interfaces/tallowin.h"

namespace {

using kaldera::com::DispKind;
using kaldera::com::GuidToString;
using kaldera::com::ParamDir;

// The layout rules every table obeys: own slots from 7 in order, a get/put pair shares one DISPID with
// the get in the lower slot, a get ends in its retval, a put returns nothing.
TEST(InterfaceTables, SlotsDispidsAndKindsFollowTheDualLayout) {
    // Every listed table is walked, so a table added to the list is checked here without any
    // change to this test.
    for (const auto* table : kaldera::interfaces::AllInterfaceTables()) {
        SCOPED_TRACE(std::string(table->name));
        // Own members start at slot 7 because the three IUnknown and four IDispatch methods take
        // slots 0 to 6.
        unsigned slot = 7;
        for (std::size_t i = 0; i < table->members.size(); ++i) {
            const auto& m = table->members[i];
            SCOPED_TRACE(std::string(m.name));
            EXPECT_EQ(m.slot, slot++);
            EXPECT_NE(m.call, nullptr);
            if (m.kind == DispKind::Get) {
                // ASSERT returns from the whole test, so the members and tables after this failure
                // go unchecked.
                ASSERT_NE(m.RetVal(), nullptr);
            }
            if (m.kind == DispKind::Put) {
                EXPECT_EQ(m.RetVal(), nullptr);
                // A put needs a predecessor, which also keeps members[i - 1] in range.
                ASSERT_GT(i, 0u);
                // The matching get must sit directly before the put, one slot lower, with the same
                // DISPID, name and parameter count.
                const auto& get = table->members[i - 1];
                EXPECT_EQ(get.kind, DispKind::Get);
                EXPECT_EQ(get.dispid, m.dispid);
                EXPECT_EQ(get.name, m.name);
                EXPECT_EQ(get.params.size(), m.params.size());
            } else {
                // Distinct DISPIDs for everything but a get/put pair.
                for (std::size_t j = 0; j < i; ++j) {
                    // Each member is compared with all earlier ones. A put skips this branch, so
                    // only its get's DISPID is checked for uniqueness.
                    EXPECT_NE(table->members[j].dispid, m.dispid) << table->members[j].name;
                }
            }
        }
        // Looking up a table's own IID must return that same table. If two tables share an IID,
        // the later one fails here because the scan returns the earlier one.
        EXPECT_EQ(kaldera::interfaces::FindInterfaceTable(*table->iid), table);
    }
}

TEST(InterfaceTables, SignaturesBecomeParameterTypes) {
    const auto& store = kaldera::com::kDispTable<IServiceParameterStore>;
    // By the layout rule, slot 16 is the tenth own member (7 + 9).
    const auto* get_value = store.FindSlot(16);
    ASSERT_NE(get_value, nullptr);
    EXPECT_EQ(get_value->name, "GetValue");
    ASSERT_EQ(get_value->params.size(), 2u);
    EXPECT_EQ(get_value->params[0].type, VT_BSTR);
    EXPECT_EQ(get_value->params[1].type, VT_VARIANT);
    // An [out] parameter still counts as an argument; only a retval does not, as the
    // three-parameter query below shows with a count of two.
    EXPECT_EQ(get_value->params[1].dir, ParamDir::Out);  // [out], not retval
    EXPECT_EQ(get_value->ArgumentCount(), 2u);

    const auto& service = kaldera::com::kDispTable<IService>;
    // Find looks a member up by DISPID and invocation kind, not by slot.
    const auto* query = service.Find(2, DISPATCH_METHOD);
    ASSERT_NE(query, nullptr);
    ASSERT_EQ(query->params.size(), 3u);
    EXPECT_EQ(query->params[1].type, VT_DISPATCH);
    EXPECT_EQ(*query->params[1].iid, IServiceUser::iid);
    EXPECT_EQ(query->params[2].dir, ParamDir::RetVal);
    EXPECT_EQ(query->ArgumentCount(), 2u);

    const auto& mgr = kaldera::com::kDispTable<IServiceUserMgr>;
    // Slot 10 is the fourth own member; its retval is typed VT_UNKNOWN.
    const auto* newenum = mgr.FindSlot(10);
    ASSERT_NE(newenum, nullptr);
    EXPECT_EQ(newenum->RetVal()->type, VT_UNKNOWN);

    const auto& watch = kaldera::com::kDispTable<IWatchmere>;
    // Name lookup ignores case ("monitor", "NOTIFY"), and an unknown name gives DISPID_UNKNOWN.
    EXPECT_EQ(watch.FindName(u"monitor"), 2);
    EXPECT_EQ(watch.FindName(u"NOTIFY"), 4);
    EXPECT_EQ(watch.FindName(u"Init"), 5);
    EXPECT_EQ(watch.FindName(u"Missing"), DISPID_UNKNOWN);
}

TEST(Identifiers, TextFormsAreTheRegisteredOnes) {
    struct Case {
        GUID guid;
        const char* text;
    } cases[] = {
        {IID_IWatchmere, "{584A0822-C255-11D3-9CCC-00A0246E266E}"},
        {CLSID_TallowinService, "{1B2D038B-C28B-11D3-9CCC-00A0246E266E}"},
        {CLSID_ServiceUser, "{3AEC1CC3-6981-11D3-9CA3-00A0246E266E}"},
        {CLSID_ServiceParameterStore, "{89D819C4-CE69-11D3-9CD0-00A0246E266E}"},
        {IID_IServiceParameterStore, "{89D819C3-CE69-11D3-9CD0-00A0246E266E}"},
        {LIBID_TALLOWINLib, "{1B2D0386-C28B-11D3-9CCC-00A0246E266E}"},
        {CLSID_GabletMonitor, "{7F232657-C96C-11D3-9CCD-00A0246E266E}"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GuidToString(c.guid), c.text);
    }
    // kMonitorFunctionID is IWatchmere's IID in text form, the key name used under the plug-in
    // paths in the registration tests.
    EXPECT_EQ(GuidToString(IID_IWatchmere), kMonitorFunctionID);

    // One set takes every table IID and then every class ID, so a repeat within or across the two
    // groups fails the insert.
    std::set<GUID> all;
    for (const auto* table : kaldera::interfaces::AllInterfaceTables()) {
        EXPECT_TRUE(all.insert(*table->iid).second) << table->name;
    }
    for (const GUID& g :
         {CLSID_TallowinService, CLSID_TallowinUserMgr, CLSID_TallowinData, CLSID_TallowinUser,
          CLSID_TallowinControl, CLSID_TallowinPluginMgr, CLSID_MonitorPlugin, CLSID_Watchmere,
          CLSID_ServiceUser, CLSID_ServiceParameterStore, CLSID_InkhornMonitor, CLSID_GabletMonitor,
          CLSID_DovecourtMonitor}) {
        EXPECT_TRUE(all.insert(g).second) << GuidToString(g);
    }
    // The failure codes are compared as unsigned 32-bit values.
    EXPECT_EQ(static_cast<std::uint32_t>(KALDERA_E_NOUSER), 0x80300003u);
    EXPECT_EQ(static_cast<std::uint32_t>(KALDERA_E_MONITORTIMEOUT), 0x80500001u);
}

}  // namespace

#include "interfaces/registration.h"
#include "platform/registry/registry.h"
#include "tests/support/test_support.h"

namespace {

namespace reg = kaldera::reg;

// A key that cannot be opened gives "<no key>", and StringOr gives "<no value>" for a missing
// value, so one comparison shows which level is absent. The name "" reads the key's default value.
std::string ReadString(reg::Root root, const std::string& path, const std::string& name) {
    reg::Key key;
    if (key.Open(root, path) != reg::ERROR_SUCCESS) {
        return "<no key>";
    }
    return key.StringOr(name, "<no value>");
}

// Both plug-ins register into one shared function key, and each adds a value named by its module.
TEST(Registration, PluginScriptRegistersClassAndMakerLine) {
    kaldera::test::TempRoot root;
    // The scripts' MODULE placeholder is replaced by this path, which becomes the InprocServer32
    // default value.
    const kaldera::com::RegReplacements module{{"MODULE", "/opt/kaldera/bin/Gablet.so"}};
    ASSERT_EQ(kaldera::com::RegisterScript(kaldera::interfaces::PluginScript(kGabletIdentity), module), S_OK);
    ASSERT_EQ(kaldera::com::RegisterScript(kaldera::interfaces::PluginScript(kInkhornIdentity), module),
              S_OK);
    const std::string cls = "CLSID\\{7F232657-C96C-11D3-9CCD-00A0246E266E}";
    EXPECT_EQ(ReadString(reg::HKEY_CLASSES_ROOT, cls, ""), "Watchmere Class");
    EXPECT_EQ(ReadString(reg::HKEY_CLASSES_ROOT, cls + "\\InprocServer32", ""), "/opt/kaldera/bin/Gablet.so");
    EXPECT_EQ(ReadString(reg::HKEY_CLASSES_ROOT, cls + "\\InprocServer32", "ThreadingModel"), "Both");
    // A plug-in class served in-process gets no AppID value.
    EXPECT_EQ(ReadString(reg::HKEY_CLASSES_ROOT, cls, "AppID"), "<no value>");
    // CurVer points the version-independent ProgID at the versioned one, the progid plus ".1".
    EXPECT_EQ(ReadString(reg::HKEY_CLASSES_ROOT, "Gablet.Watchmere\\CurVer", ""), "Gablet.Watchmere.1");
    EXPECT_EQ(ReadString(reg::HKEY_CLASSES_ROOT, "Gablet.Watchmere.1\\CLSID", ""),
              "{7F232657-C96C-11D3-9CCD-00A0246E266E}");
    const std::string function = std::string(kMakerPluginKeyPath) + "\\" + kMonitorFunctionID;
    EXPECT_EQ(ReadString(reg::HKEY_LOCAL_MACHINE, function, ""), "Monitor interface");
    EXPECT_EQ(ReadString(reg::HKEY_LOCAL_MACHINE, function, "Gablet"),
              "{7F232657-C96C-11D3-9CCD-00A0246E266E}");

    // Unregistering one plug-in leaves the other's line and the shared keys.
    ASSERT_EQ(kaldera::com::UnregisterScript(kaldera::interfaces::PluginScript(kGabletIdentity), module),
              S_OK);
    // Gablet's class and ProgID keys are gone, while Inkhorn's value and the function key's
    // default value stay.
    EXPECT_EQ(ReadString(reg::HKEY_CLASSES_ROOT, cls, ""), "<no key>");
    EXPECT_EQ(ReadString(reg::HKEY_CLASSES_ROOT, "Gablet.Watchmere", ""), "<no key>");
    EXPECT_EQ(ReadString(reg::HKEY_LOCAL_MACHINE, function, "Gablet"), "<no value>");
    EXPECT_EQ(ReadString(reg::HKEY_LOCAL_MACHINE, function, "Inkhorn"),
              "{8885AA7D-0474-11D4-9CF1-00A0246E266E}");
    EXPECT_EQ(ReadString(reg::HKEY_LOCAL_MACHINE, function, ""), "Monitor interface");
}

TEST(Registration, ServiceScriptsWriteClassesAppIdAndServiceKey) {
    kaldera::test::TempRoot root;
    const kaldera::com::RegReplacements module{{"MODULE", "/opt/kaldera/bin/Tallowin"}};
    // Parameters may be given as strings or as DWORDs.
    auto scripts =
        kaldera::interfaces::ServiceScripts({{"ControlPass", std::string("secret")}, {"Debug", DWORD{0}}});
    for (const auto& script : scripts) {
        // Every script from ServiceScripts must register before the keys are read, since the
        // class, AppID and service keys come from different scripts.
        ASSERT_EQ(kaldera::com::RegisterScript(script, module), S_OK);
    }
    EXPECT_EQ(ReadString(reg::HKEY_CLASSES_ROOT, "Tallowin.ServiceUserMgr\\CLSID", ""),
              "{1B2D0388-C28B-11D3-9CCC-00A0246E266E}");
    const std::string service_cls = "CLSID\\{1B2D038B-C28B-11D3-9CCC-00A0246E266E}";
    EXPECT_EQ(ReadString(reg::HKEY_CLASSES_ROOT, service_cls, ""), "Service Class");
    EXPECT_EQ(ReadString(reg::HKEY_CLASSES_ROOT, service_cls, "AppID"),
              "{1B2D0385-C28B-11D3-9CCC-00A0246E266E}");
    EXPECT_EQ(ReadString(reg::HKEY_CLASSES_ROOT, service_cls + "\\LocalServer32", ""),
              "/opt/kaldera/bin/Tallowin");
    EXPECT_EQ(ReadString(reg::HKEY_CLASSES_ROOT, service_cls + "\\ProgID", ""), "Tallowin.Service.1");
    EXPECT_EQ(ReadString(reg::HKEY_CLASSES_ROOT, service_cls + "\\TypeLib", ""),
              "{1B2D0386-C28B-11D3-9CCC-00A0246E266E}");
    // The AppID is reachable both from the executable-name key and from its own GUID key.
    EXPECT_EQ(ReadString(reg::HKEY_CLASSES_ROOT, "AppID\\TALLOWIN.EXE", "AppID"),
              "{1B2D0385-C28B-11D3-9CCC-00A0246E266E}");
    EXPECT_EQ(ReadString(reg::HKEY_CLASSES_ROOT, "AppID\\{1B2D0385-C28B-11D3-9CCC-00A0246E266E}", ""),
              "Tallowin");
    const std::string service = std::string(kServicesKeyPath) + "\\Tallowin";
    EXPECT_EQ(ReadString(reg::HKEY_LOCAL_MACHINE, service, ""), "{1B2D0389-C28B-11D3-9CCC-00A0246E266E}");
    EXPECT_EQ(ReadString(reg::HKEY_LOCAL_MACHINE, service, "ServiceID"),
              "{1B2D038B-C28B-11D3-9CCC-00A0246E266E}");
    EXPECT_EQ(ReadString(reg::HKEY_LOCAL_MACHINE, service + "\\Parameters", "ControlPass"), "secret");
    EXPECT_EQ(ReadString(reg::HKEY_LOCAL_MACHINE, service + "\\Plugin\\" + kMonitorFunctionID, ""),
              "Monitor interface");

    for (const auto& script : scripts) {
        ASSERT_EQ(kaldera::com::UnregisterScript(script, module), S_OK);
    }
    // After unregistering, the service key is gone, but the keys marked NoRemove survive, with no
    // default value.
    EXPECT_EQ(ReadString(reg::HKEY_LOCAL_MACHINE, service, ""), "<no key>");
    EXPECT_EQ(ReadString(reg::HKEY_LOCAL_MACHINE, kServicesKeyPath, ""), "<no value>");  // NoRemove
    EXPECT_EQ(ReadString(reg::HKEY_CLASSES_ROOT, service_cls, ""), "<no key>");
    EXPECT_EQ(ReadString(reg::HKEY_CLASSES_ROOT, "AppID", ""), "<no value>");  // NoRemove
}

}  // namespace
