// Identifiers of the test monitor plug-in module (TestMonitorPlugin.so), an in-process COM server that
// the engine tests and benchmark load through the registry like a real plug-in.
//
// ScriptedMonitor (IWatchmere, IServicePlugin, PluginName "TestMonitor") is driven and observed
// through its entry's items, which its Init declares:
//   MonitorExt_Script   comma-separated answers of successive Monitor calls (the last one repeats):
//                       "ok" (S_OK), "fail" (E_FAIL), "throw" (a C++ exception), "hang" (returns
//                       only once MonitorExt_Release is "yes", then S_OK), or a hex code "0x80500001".
//                       Default "ok".
//   MonitorExt_Calls    every call appends "<letter>:<Monitor_Result at the call>;", the letters being
//                       I Init, M Monitor, C ExcuteCommand, N Notify, S NotifySucc. Default "".
//   MonitorExt_Release  "no" until the test lets hanging probes return. Default "no".
// InstantMonitor (IWatchmere only) answers every call with S_OK at once and touches nothing.
#pragma once

#include "platform/com/guid.h"

inline constexpr CLSID CLSID_TestScriptedMonitor =
    kaldera::com::GuidLiteral("{5A1F0C3E-8D27-4B6A-9E41-2C7D3B8F6A01}");
inline constexpr CLSID CLSID_TestInstantMonitor =
    kaldera::com::GuidLiteral("{5A1F0C3E-8D27-4B6A-9E41-2C7D3B8F6A02}");
