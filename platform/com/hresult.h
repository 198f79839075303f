// HRESULT, the result code of every COM call, with the standard codes at their usual values. Bit 31
// set means failure; facility and code are kept as the system's callers compare them numerically.
#pragma once

#include <cstdint>

using HRESULT = std::int32_t;
using SCODE = std::int32_t;

// Only the sign bit decides: S_FALSE (1) counts as success, and every code with bit 31 set is
// negative and so fails.
constexpr bool SUCCEEDED(HRESULT hr) {
    return hr >= 0;
}
constexpr bool FAILED(HRESULT hr) {
    return hr < 0;
}

namespace kaldera::com {
// Converts an unsigned code written in hex to the signed HRESULT by keeping its bit pattern, which
// C++20 defines as wrapping. For example, 0x80004001 becomes -2147467263, so FAILED sees it as
// negative.
constexpr HRESULT MakeHresult(std::uint32_t value) {
    return static_cast<HRESULT>(value);
}
}  // namespace kaldera::com

// Both are successes. S_FALSE is the answer for a result that is partial or negative without being
// an error, as Next and Skip use it.
inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;

inline constexpr HRESULT E_NOTIMPL = kaldera::com::MakeHresult(0x80004001);
inline constexpr HRESULT E_NOINTERFACE = kaldera::com::MakeHresult(0x80004002);
inline constexpr HRESULT E_POINTER = kaldera::com::MakeHresult(0x80004003);
inline constexpr HRESULT E_ABORT = kaldera::com::MakeHresult(0x80004004);
inline constexpr HRESULT E_FAIL = kaldera::com::MakeHresult(0x80004005);
inline constexpr HRESULT E_UNEXPECTED = kaldera::com::MakeHresult(0x8000FFFF);
// The 0x8007 codes carry facility 7, whose low 16 bits hold a Win32 error number.
inline constexpr HRESULT E_ACCESSDENIED = kaldera::com::MakeHresult(0x80070005);
inline constexpr HRESULT E_HANDLE = kaldera::com::MakeHresult(0x80070006);
inline constexpr HRESULT E_OUTOFMEMORY = kaldera::com::MakeHresult(0x8007000E);
inline constexpr HRESULT E_INVALIDARG = kaldera::com::MakeHresult(0x80070057);

// Facility 4, the interface-defined range, starts here; its codes only mean something together
// with the interface that returned them.
inline constexpr HRESULT CLASS_E_NOAGGREGATION = kaldera::com::MakeHresult(0x80040110);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = kaldera::com::MakeHresult(0x80040111);
inline constexpr HRESULT REGDB_E_READREGDB = kaldera::com::MakeHresult(0x80040150);
inline constexpr HRESULT REGDB_E_WRITEREGDB = kaldera::com::MakeHresult(0x80040151);
inline constexpr HRESULT REGDB_E_KEYMISSING = kaldera::com::MakeHresult(0x80040152);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = kaldera::com::MakeHresult(0x80040154);
inline constexpr HRESULT REGDB_E_IIDNOTREG = kaldera::com::MakeHresult(0x80040155);
inline constexpr HRESULT CO_E_NOTINITIALIZED = kaldera::com::MakeHresult(0x800401F0);
inline constexpr HRESULT CO_E_CLASSSTRING = kaldera::com::MakeHresult(0x800401F3);
inline constexpr HRESULT CO_E_DLLNOTFOUND = kaldera::com::MakeHresult(0x800401F8);
inline constexpr HRESULT CO_E_ERRORINDLL = kaldera::com::MakeHresult(0x800401F9);
inline constexpr HRESULT CO_E_APPNOTFOUND = kaldera::com::MakeHresult(0x800401F5);
inline constexpr HRESULT CO_E_OBJNOTCONNECTED = kaldera::com::MakeHresult(0x800401FD);
inline constexpr HRESULT CO_E_SERVER_EXEC_FAILURE = kaldera::com::MakeHresult(0x80080005);
// Facility 1, the RPC range.
inline constexpr HRESULT RPC_E_DISCONNECTED = kaldera::com::MakeHresult(0x80010108);
inline constexpr HRESULT RPC_E_SERVERFAULT = kaldera::com::MakeHresult(0x80010105);
inline constexpr HRESULT RPC_E_TIMEOUT = kaldera::com::MakeHresult(0x8001011F);
inline constexpr HRESULT RPC_E_CHANGED_MODE = kaldera::com::MakeHresult(0x80010106);
// The tests expect NOCONNECTION for an unknown interface or cookie, and CANNOTCONNECT for a sink
// of the wrong type.
inline constexpr HRESULT CONNECT_E_NOCONNECTION = kaldera::com::MakeHresult(0x80040200);
inline constexpr HRESULT CONNECT_E_ADVISELIMIT = kaldera::com::MakeHresult(0x80040201);
inline constexpr HRESULT CONNECT_E_CANNOTCONNECT = kaldera::com::MakeHresult(0x80040202);
// Shares 0x80040201 with CONNECT_E_ADVISELIMIT, so a numeric comparison cannot tell the two apart;
// the meaning comes from the call that returned it.
inline constexpr HRESULT SELFREG_E_CLASS = kaldera::com::MakeHresult(0x80040201);

// Facility 2, the dispatch range. The tests expect DISP_E_TYPEMISMATCH, DISP_E_OVERFLOW and
// DISP_E_BADVARTYPE from the VARIANT conversion functions.
inline constexpr HRESULT DISP_E_UNKNOWNINTERFACE = kaldera::com::MakeHresult(0x80020001);
inline constexpr HRESULT DISP_E_MEMBERNOTFOUND = kaldera::com::MakeHresult(0x80020003);
inline constexpr HRESULT DISP_E_PARAMNOTFOUND = kaldera::com::MakeHresult(0x80020004);
inline constexpr HRESULT DISP_E_TYPEMISMATCH = kaldera::com::MakeHresult(0x80020005);
inline constexpr HRESULT DISP_E_UNKNOWNNAME = kaldera::com::MakeHresult(0x80020006);
inline constexpr HRESULT DISP_E_NONAMEDARGS = kaldera::com::MakeHresult(0x80020007);
inline constexpr HRESULT DISP_E_BADVARTYPE = kaldera::com::MakeHresult(0x80020008);
inline constexpr HRESULT DISP_E_EXCEPTION = kaldera::com::MakeHresult(0x80020009);
inline constexpr HRESULT DISP_E_OVERFLOW = kaldera::com::MakeHresult(0x8002000A);
inline constexpr HRESULT DISP_E_BADINDEX = kaldera::com::MakeHresult(0x8002000B);
inline constexpr HRESULT DISP_E_UNKNOWNLCID = kaldera::com::MakeHresult(0x8002000C);
inline constexpr HRESULT DISP_E_ARRAYISLOCKED = kaldera::com::MakeHresult(0x8002000D);
inline constexpr HRESULT DISP_E_BADPARAMCOUNT = kaldera::com::MakeHresult(0x8002000E);
inline constexpr HRESULT DISP_E_PARAMNOTOPTIONAL = kaldera::com::MakeHresult(0x8002000F);
inline constexpr HRESULT DISP_E_BADCALLEE = kaldera::com::MakeHresult(0x80020010);
inline constexpr HRESULT DISP_E_NOTACOLLECTION = kaldera::com::MakeHresult(0x80020011);
// Same facility as the DISP_E_ codes, higher in its code range.
inline constexpr HRESULT TYPE_E_ELEMENTNOTFOUND = kaldera::com::MakeHresult(0x8002802B);
