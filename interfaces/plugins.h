// Identifiers of the three monitor plug-ins' type libraries and classes. Each plug-in class answers
// IWatchmere (its default interface), IDispatch (served from IWatchmere's table) and IServicePlugin.
#pragma once

#include "interfaces/tallowin.h"

struct PluginIdentity {
    const char* module;        // the plug-in file's name, without ".so"
    const char* library_name;  // type library name
    GUID libid;
    const char* library_help;  // type library help string
    const char* class_name;    // coclass name
    CLSID clsid;
    const char* class_help;  // coclass help string
    const char* progid;      // version-independent ProgID; "<progid>.1" is the versioned one
};

inline constexpr PluginIdentity kInkhornIdentity{
    "Inkhorn",
    "INKHORNLib",
    kaldera::com::GuidLiteral("{8885AA7E-0474-11D4-9CF1-00A0246E266E}"),
    "InkhornMonitor 1.0 Type Library",
    "InkhornMonitor",
    kaldera::com::GuidLiteral("{8885AA7D-0474-11D4-9CF1-00A0246E266E}"),
    "InkhornMonitor Class",
    "Inkhorn.Watchmere",
};

inline constexpr PluginIdentity kGabletIdentity{
    "Gablet",
    "GABLETLib",
    kaldera::com::GuidLiteral("{7F232658-C96C-11D3-9CCD-00A0246E266E}"),
    "GabletMonitor 1.0 Type Library",
    "GabletMonitor",
    kaldera::com::GuidLiteral("{7F232657-C96C-11D3-9CCD-00A0246E266E}"),
    "GabletMonitor Class",
    "Gablet.Watchmere",
};

inline constexpr PluginIdentity kDovecourtIdentity{
    "Dovecourt",
    "DOVECOURTLib",
    kaldera::com::GuidLiteral("{8885AA91-0474-11D4-9CF1-00A0246E266E}"),
    "DovecourtMonitor 1.0 Type Library",
    "DovecourtMonitor",
    kaldera::com::GuidLiteral("{8885AA90-0474-11D4-9CF1-00A0246E266E}"),
    "DovecourtMonitor Class",
    "Dovecourt.Watchmere",
};

inline constexpr const CLSID& CLSID_InkhornMonitor = kInkhornIdentity.clsid;
inline constexpr const CLSID& CLSID_GabletMonitor = kGabletIdentity.clsid;
inline constexpr const CLSID& CLSID_DovecourtMonitor = kDovecourtIdentity.clsid;
