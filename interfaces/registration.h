// Registry locations and registration scripts of the system's COM servers: the service's classes,
// its AppID and its service key, and the plug-ins' classes with their line under the maker's key.
// Scripts are data for kaldera::com::RegisterScript / UnregisterScript; %MODULE% is the server's path.
#pragma once

#include <string>
#include <vector>

#include "interfaces/plugins.h"
#include "interfaces/tallowin.h"
#include "platform/com/regscript.h"

// Below HKEY_LOCAL_MACHINE.
inline constexpr const char* kMakerKeyPath = "SOFTWARE\\Brenholt\\KALDERA";
inline constexpr const char* kServicesKeyPath = "SOFTWARE\\Brenholt\\KALDERA\\Services";
// The maker-wide plug-in list (written by the plug-ins' registration, read by nothing).
inline constexpr const char* kMakerPluginKeyPath = "SOFTWARE\\Brenholt\\KALDERA\\Plugin";

namespace kaldera::interfaces {

// One of the service's eight classes: HKCR\Tallowin.<word>[.1] and its CLSID key.
struct ServiceClass {
    const char* word;         // "Service", "ServiceUserMgr", ...
    const char* description;  // "Service Class", ...
    CLSID clsid;
};
std::span<const ServiceClass> ServiceClasses();

// Per class: the ProgIDs Tallowin.<word>.1 and Tallowin.<word> (CurVer), and HKCR\CLSID\{clsid}
// (ForceRemove) with ProgID, VersionIndependentProgID, Programmable (ForceRemove), LocalServer32 =
// %MODULE%, value AppID and TypeLib = TALLOWINLib.
com::RegScript ServiceClassScript(const ServiceClass& cls);
// HKCR\AppID\{AppID} = "Tallowin" and HKCR\AppID\TALLOWIN.EXE with value AppID; AppID is NoRemove.
com::RegScript ServiceAppIdScript();
// HKLM\SOFTWARE\Brenholt\KALDERA (NoRemove) \Services (NoRemove) \Tallowin: default value =
// TallowinControl's CLSID, value ServiceID = TallowinService's CLSID, subkey Parameters with
// `parameters`, subkey Plugin\{IWatchmere} = "Monitor interface"; and the maker-wide
// Plugin\{IWatchmere} = "Monitor interface".
com::RegScript ServiceKeyScript(std::vector<com::RegScriptValue> parameters);
// Every script of the service, in registration order.
std::vector<com::RegScript> ServiceScripts(std::vector<com::RegScriptValue> parameters);

// A plug-in: HKCR\<progid>.1 and HKCR\<progid> ("Watchmere Class"), HKCR\CLSID\{clsid} (ForceRemove)
// with InprocServer32 = %MODULE% and ThreadingModel "Both" (no AppID), and under the maker's Plugin
// key (NoRemove) the function key (NoRemove, "Monitor interface") with the value <module> (ForceRemove)
// = the plug-in's CLSID.
com::RegScript PluginScript(const PluginIdentity& plugin);

}  // namespace kaldera::interfaces
