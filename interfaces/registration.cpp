/*
 * Builds the registry scripts for the service's COM classes, its AppID and its service key, and
 * for one plug-in's class with its line under the maker key. ClassScript is shared by service
 * classes and plug-ins. It writes the two ProgID keys and the CLSID key, and the caller supplies
 * the server key and any extra class values. MakerKey nests its children under
 * SOFTWARE\Brenholt\KALDERA for the HKLM roots. ServiceScripts returns the AppID script, then one
 * script per table entry, then the service key script.
 */
#include "interfaces/registration.h"

#include <array>

namespace kaldera::interfaces {

using com::RegFlag;
using com::RegKey;
using com::RegScript;
using com::RegScriptKey;
using com::RegScriptRoot;
using com::RegScriptValue;

namespace {

// ServiceScripts registers the classes in this table's order, and ServiceClasses exposes the same
// eight entries.
constexpr std::array<ServiceClass, 8> kServiceClasses{{
    {"Service", "Service Class", CLSID_TallowinService},
    {"ServiceUserMgr", "ServiceUserMgr Class", CLSID_TallowinUserMgr},
    {"ServiceData", "ServiceData Class", CLSID_TallowinData},
    {"User", "User Class", CLSID_TallowinUser},
    {"ServiceControl", "ServiceControl Class", CLSID_TallowinControl},
    {"ServicePluginMgr", "ServicePluginMgr Class", CLSID_TallowinPluginMgr},
    {"Plugin", "Plugin Class", CLSID_MonitorPlugin},
    {"Watchmere", "Watchmere Class", CLSID_Watchmere},
}};

// SOFTWARE\Brenholt\KALDERA, all three NoRemove, holding `children`.
RegScriptKey MakerKey(std::vector<RegScriptKey> children) {
    // The nesting is built inside-out: KALDERA takes the children, Brenholt wraps KALDERA, and
    // SOFTWARE wraps Brenholt. Each level is NoRemove, so unregistering leaves these shared
    // parents in place.
    RegScriptKey kaldera = RegKey("KALDERA", {}, RegFlag::NoRemove);
    kaldera.subkeys = std::move(children);
    RegScriptKey maker = RegKey("Brenholt", {}, RegFlag::NoRemove);
    maker.subkeys.push_back(std::move(kaldera));
    RegScriptKey software = RegKey("SOFTWARE", {}, RegFlag::NoRemove);
    software.subkeys.push_back(std::move(maker));
    return software;
}

// ProgIDs <progid>.1 and <progid>, and the class key with ProgID, VersionIndependentProgID,
// Programmable and TypeLib; `server` is added to the class key.
RegScript ClassScript(const std::string& progid, const std::string& description, REFCLSID clsid,
                      REFGUID libid, std::vector<RegScriptKey> server,
                      std::vector<RegScriptValue> class_values) {
    const std::string clsid_text = com::GuidToString(clsid);
    // For example, progid "Tallowin.User" gives "Tallowin.User.1". The class key's ProgID names
    // that versioned key, and the version-independent key points to it as its current version.
    const std::string versioned = progid + ".1";
    RegScriptKey cls = RegKey(clsid_text, description, RegFlag::ForceRemove);
    cls.values.insert(cls.values.end(), class_values.begin(), class_values.end());
    cls.subkeys.push_back(RegKey("ProgID", versioned));
    cls.subkeys.push_back(RegKey("VersionIndependentProgID", progid));
    cls.subkeys.push_back(RegKey("Programmable", {}, RegFlag::ForceRemove));
    // The caller's server keys, LocalServer32 for service classes and InprocServer32 for plug-ins,
    // go between Programmable and TypeLib.
    for (auto& key : server) {
        cls.subkeys.push_back(std::move(key));
    }
    cls.subkeys.push_back(RegKey("TypeLib", com::GuidToString(libid)));
    // The CLSID parent is NoRemove, so unregistering removes only this class's ForceRemove subkey.
    RegScriptKey all = RegKey("CLSID", {}, RegFlag::NoRemove);
    all.subkeys.push_back(std::move(cls));
    // Returns one HKCR root holding the versioned ProgID, the version-independent ProgID and the
    // CLSID key, in that order.
    return RegScript{
        {RegScriptRoot{reg::HKEY_CLASSES_ROOT,
                       {com::ProgIdKey(versioned, description, clsid_text),
                        com::ProgIdKey(progid, description, clsid_text, versioned), std::move(all)}}}};
}

}  // namespace

std::span<const ServiceClass> ServiceClasses() {
    return kServiceClasses;
}

RegScript ServiceClassScript(const ServiceClass& cls) {
    // For example, word "ServiceUserMgr" yields the ProgIDs Tallowin.ServiceUserMgr and
    // Tallowin.ServiceUserMgr.1. The AppID value links the class to the AppID key that
    // ServiceAppIdScript writes.
    return ClassScript(std::string("Tallowin.") + cls.word, cls.description, cls.clsid, LIBID_TALLOWINLib,
                       {RegKey("LocalServer32", "%MODULE%")},
                       {RegScriptValue{"AppID", com::GuidToString(APPID_Tallowin), RegFlag::None}});
}

RegScript ServiceAppIdScript() {
    RegScriptKey appid = RegKey("AppID", {}, RegFlag::NoRemove);
    appid.subkeys.push_back(RegKey(com::GuidToString(APPID_Tallowin), kServiceName));
    RegScriptKey exe = RegKey("TALLOWIN.EXE");
    exe.values.push_back({"AppID", com::GuidToString(APPID_Tallowin), RegFlag::None});
    appid.subkeys.push_back(std::move(exe));
    return RegScript{{RegScriptRoot{reg::HKEY_CLASSES_ROOT, {std::move(appid)}}}};
}

RegScript ServiceKeyScript(std::vector<RegScriptValue> parameters) {
    // The service key's default value is TallowinControl's CLSID, and the ServiceID value is
    // TallowinService's CLSID.
    RegScriptKey service = RegKey(kServiceName, com::GuidToString(CLSID_TallowinControl));
    service.values.push_back({"ServiceID", com::GuidToString(CLSID_TallowinService), RegFlag::None});
    RegScriptKey params = RegKey("Parameters");
    params.values = std::move(parameters);
    service.subkeys.push_back(std::move(params));
    RegScriptKey plugin = RegKey("Plugin");
    plugin.subkeys.push_back(RegKey(kMonitorFunctionID, "Monitor interface"));
    service.subkeys.push_back(std::move(plugin));
    RegScriptKey services = RegKey("Services", {}, RegFlag::NoRemove);
    services.subkeys.push_back(std::move(service));

    // The monitor function key is written twice: once under the service's own Plugin key and once
    // in the maker-wide Plugin list.
    RegScriptKey maker_plugin = RegKey("Plugin");
    maker_plugin.subkeys.push_back(RegKey(kMonitorFunctionID, "Monitor interface"));
    return RegScript{
        {RegScriptRoot{reg::HKEY_LOCAL_MACHINE, {MakerKey({std::move(services), std::move(maker_plugin)})}}}};
}

std::vector<RegScript> ServiceScripts(std::vector<RegScriptValue> parameters) {
    std::vector<RegScript> scripts;
    scripts.push_back(ServiceAppIdScript());
    for (const auto& cls : kServiceClasses) {
        scripts.push_back(ServiceClassScript(cls));
    }
    scripts.push_back(ServiceKeyScript(std::move(parameters)));
    return scripts;
}

RegScript PluginScript(const PluginIdentity& plugin) {
    RegScriptKey server = RegKey("InprocServer32", "%MODULE%");
    // Plug-ins are in-process servers, so they get ThreadingModel instead of an AppID value.
    server.values.push_back({"ThreadingModel", std::string("Both"), RegFlag::None});
    RegScript script =
        ClassScript(plugin.progid, "Watchmere Class", plugin.clsid, plugin.libid, {std::move(server)}, {});

    // The function key is NoRemove because other plug-ins share it. Only the value named after
    // this module is ForceRemove, so unregistering removes just this plug-in's line.
    RegScriptKey function = RegKey(kMonitorFunctionID, "Monitor interface", RegFlag::NoRemove);
    function.values.push_back({plugin.module, com::GuidToString(plugin.clsid), RegFlag::ForceRemove});
    RegScriptKey list = RegKey("Plugin", {}, RegFlag::NoRemove);
    list.subkeys.push_back(std::move(function));
    // Appends an HKLM root after ClassScript's HKCR root, so one script covers both hives.
    script.roots.push_back(RegScriptRoot{reg::HKEY_LOCAL_MACHINE, {MakerKey({std::move(list)})}});
    return script;
}

}  // namespace kaldera::interfaces
