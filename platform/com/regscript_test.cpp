/*
 * Exercises RegisterScript and UnregisterScript under HKEY_LOCAL_MACHINE with one script shaped
 * like a plug-in's registration. The script has a chain of NoRemove keys down to a shared function
 * key, plus a ForceRemove class key whose name and module path come from substitution. Each test
 * holds a kaldera::test::TempRoot, then reads and writes keys through small helpers. The helpers
 * turn every outcome into a string, so each expectation is one comparison.
 */
#include "platform/com/regscript.h"

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace {

using kaldera::com::RegFlag;
using kaldera::com::RegKey;
using kaldera::com::RegScript;
using kaldera::com::RegScriptKey;
using kaldera::reg::HKEY_LOCAL_MACHINE;
namespace reg = kaldera::reg;

bool Exists(const std::string& path) {
    reg::Key k;
    return k.Open(HKEY_LOCAL_MACHINE, path) == reg::ERROR_SUCCESS;
}

// Returns "<no key>" when the key cannot be opened, the string when the value is a string,
// "dword:N" for a DWORD, and "<no value>" otherwise. For example, Flags = 17 reads as "dword:17".
std::string Read(const std::string& path, const std::string& name) {
    reg::Key k;
    if (k.Open(HKEY_LOCAL_MACHINE, path) != reg::ERROR_SUCCESS) {
        return "<no key>";
    }
    std::string value;
    if (k.GetString(name, value) != reg::ERROR_SUCCESS) {
        DWORD number = 0;
        return k.GetDword(name, number) == reg::ERROR_SUCCESS ? "dword:" + std::to_string(number)
                                                              : "<no value>";
    }
    return value;
}

// A failing ASSERT_EQ here returns only from this helper; the test continues but is already marked
// failed.
void Write(const std::string& path, const std::string& name, const std::string& value) {
    reg::Key k;
    ASSERT_EQ(k.Create(HKEY_LOCAL_MACHINE, path), reg::ERROR_SUCCESS);
    ASSERT_EQ(k.SetString(name, value), reg::ERROR_SUCCESS);
}

// The shape of a plug-in's line under the maker's key, with a ForceRemove class key beside it.
RegScript Script() {
    // This key is NoRemove, so unregistering keeps it and its default value. Gadget is
    // ForceRemove, which unregistering treats like None, so it is deleted; Shared is NoRemove and
    // is kept.
    RegScriptKey function =
        RegKey("{584A0822-C255-11D3-9CCC-00A0246E266E}", "Monitor interface", RegFlag::NoRemove);
    function.values.push_back(
        {"Gadget", std::string("{6C1E2B70-3F0D-4E8A-9B1C-5A7D2E4F8C01}"), RegFlag::ForceRemove});
    function.values.push_back({"Shared", std::string("kept"), RegFlag::NoRemove});
    RegScriptKey plugin = RegKey("Plugin", {}, RegFlag::NoRemove);
    plugin.subkeys.push_back(function);

    // ForceRemove with a substituted name: with VERSION = 1.0 the key is "Gadget 1.0".
    RegScriptKey cls = RegKey("Gadget %VERSION%", "Gadget Class", RegFlag::ForceRemove);
    RegScriptKey server = RegKey("InprocServer32", "%MODULE%");
    server.values.push_back({"ThreadingModel", std::string("Both"), RegFlag::None});
    // Checks the literal-percent rule: "100%%" is stored as "100%".
    server.values.push_back({"Percent", std::string("100%%"), RegFlag::None});
    server.values.push_back({"Flags", DWORD{17}, RegFlag::None});
    cls.subkeys.push_back(server);

    RegScriptKey kaldera = RegKey("KALDERA", {}, RegFlag::NoRemove);
    // The nesting is SOFTWARE, then the maker key, then KALDERA, all NoRemove, with Plugin and the
    // class key side by side below; kMaker is that path.
    kaldera.subkeys = {plugin, cls};
    RegScriptKey maker = RegKey("Brenholt", {}, RegFlag::NoRemove);
    maker.subkeys = {kaldera};
    RegScriptKey software = RegKey("SOFTWARE", {}, RegFlag::NoRemove);
    software.subkeys = {maker};
    return RegScript{{{HKEY_LOCAL_MACHINE, {software}}}};
}

const kaldera::com::RegReplacements kReplacements{{"MODULE", "/opt/kaldera/bin/Gadget.so"},
                                                  {"VERSION", "1.0"}};
const std::string kMaker = "SOFTWARE\\Brenholt\\KALDERA";
const std::string kFunction = kMaker + "\\Plugin\\{584A0822-C255-11D3-9CCC-00A0246E266E}";

TEST(RegScript, RegisterWritesSubstitutedKeysAndForceRemoveStartsClean) {
    kaldera::test::TempRoot root;
    // The stale subkey exists before registration so the test can see the ForceRemove delete.
    Write(kMaker + "\\Gadget 1.0\\Stale", "", "left from an old version");
    ASSERT_EQ(kaldera::com::RegisterScript(Script(), kReplacements), S_OK);
    EXPECT_EQ(Read(kMaker + "\\Gadget 1.0", ""), "Gadget Class");
    EXPECT_EQ(Read(kMaker + "\\Gadget 1.0\\InprocServer32", ""), "/opt/kaldera/bin/Gadget.so");
    EXPECT_EQ(Read(kMaker + "\\Gadget 1.0\\InprocServer32", "ThreadingModel"), "Both");
    EXPECT_EQ(Read(kMaker + "\\Gadget 1.0\\InprocServer32", "Percent"), "100%");
    EXPECT_EQ(Read(kMaker + "\\Gadget 1.0\\InprocServer32", "Flags"), "dword:17");
    EXPECT_FALSE(Exists(kMaker + "\\Gadget 1.0\\Stale"));  // ForceRemove deleted the old subtree first
    EXPECT_EQ(Read(kFunction, "Gadget"), "{6C1E2B70-3F0D-4E8A-9B1C-5A7D2E4F8C01}");
    // Registering again is harmless.
    ASSERT_EQ(kaldera::com::RegisterScript(Script(), kReplacements), S_OK);
    // The second registration reopens existing keys and overwrites values, so the NoRemove key's
    // default is unchanged.
    EXPECT_EQ(Read(kFunction, ""), "Monitor interface");
}

TEST(RegScript, UnregisterKeepsNoRemoveKeysAndDeletesTheRest) {
    kaldera::test::TempRoot root;
    ASSERT_EQ(kaldera::com::RegisterScript(Script(), kReplacements), S_OK);
    // What others wrote: a sibling plug-in's value, a service tree under the maker's key, and
    // something below the class key.
    Write(kFunction, "Other", "{00000000-0000-0000-0000-000000000001}");
    // These writes stand for other owners' data. Other goes under the kept function key, and a
    // Services tree sits beside the class key. A nested key inside the class key must vanish with
    // it.
    Write(kMaker + "\\Services\\Tallowin", "", "service");
    Write(kMaker + "\\Gadget 1.0\\Added\\Deeper", "", "x");

    ASSERT_EQ(kaldera::com::UnregisterScript(Script(), kReplacements), S_OK);
    EXPECT_TRUE(Exists(kFunction));                       // NoRemove
    EXPECT_EQ(Read(kFunction, ""), "Monitor interface");  // its default value stays
    EXPECT_EQ(Read(kFunction, "Gadget"), "<no value>");   // the module's own value goes
    EXPECT_EQ(Read(kFunction, "Shared"), "kept");         // a NoRemove value stays
    EXPECT_EQ(Read(kFunction, "Other"), "{00000000-0000-0000-0000-000000000001}");
    EXPECT_EQ(Read(kMaker + "\\Services\\Tallowin", ""), "service");
    EXPECT_FALSE(Exists(kMaker + "\\Gadget 1.0"));  // deleted with its whole subtree
    // Unregistering what is gone is not an error.
    EXPECT_EQ(kaldera::com::UnregisterScript(Script(), kReplacements), S_OK);
}

TEST(RegScript, UnknownSubstitutionWritesNothing) {
    kaldera::test::TempRoot root;
    // With only MODULE given, %VERSION% is unknown and resolving fails, so the check below finds
    // not even the outermost maker key written.
    EXPECT_EQ(kaldera::com::RegisterScript(Script(), {{"MODULE", "/x.so"}}),
              E_INVALIDARG);  // %VERSION% unknown
    EXPECT_FALSE(Exists("SOFTWARE\\Brenholt"));
    // A backslash in a key name is rejected, since a name must be one path part.
    RegScript bad{{{HKEY_LOCAL_MACHINE, {RegKey("a\\b")}}}};
    EXPECT_EQ(kaldera::com::RegisterScript(bad, {}), E_INVALIDARG);
    // "%MODULE" has no closing '%', which fails even though MODULE is a known name.
    RegScript open{{{HKEY_LOCAL_MACHINE, {RegKey("x", "%MODULE")}}}};
    EXPECT_EQ(kaldera::com::RegisterScript(open, kReplacements), E_INVALIDARG);
}

}  // namespace
