// The last-resort exception filter of a process: a fatal signal (SIGSEGV, SIGBUS, SIGILL, SIGFPE,
// SIGABRT) or a C++ exception that nothing caught hands the filter an exception code in the system's
// terms, then the process ends as it would have without the filter (the signal's default action, so
// its exit status and core dump are unchanged).
//
// Codes: SIGSEGV 0xC0000005 (access violation), SIGBUS 0xC0000006 (in-page error), SIGILL 0xC000001D
// (illegal instruction), SIGFPE by kind (0xC0000094 integer divide by zero, 0xC0000095 integer
// overflow, 0xC000008E float divide by zero, 0xC0000091 float overflow, 0xC0000093 float underflow,
// 0xC000008F inexact result, 0xC0000090 invalid operation), SIGABRT 0xC0000409, an uncaught C++
// exception 0xE06D7363.
//
// The filter runs inside a dying process (on an alternate signal stack on the thread that installed
// it, unless that thread has one already): it should do little (write
// one line) and must not return to normal work.
#pragma once

#include <csignal>

#include "platform/base/wintypes.h"

namespace kaldera::svc {

using ExceptionFilter = void (*)(DWORD exception_code);

// Installs `filter` for the whole process (replacing an earlier one).
void SetUnhandledExceptionFilter(ExceptionFilter filter);

// The exception code of a fatal signal (with its si_code), 0 for other signals.
DWORD ExceptionCodeOfSignal(int signal, int code);

inline constexpr DWORD EXCEPTION_ACCESS_VIOLATION = 0xC0000005;
inline constexpr DWORD EXCEPTION_CPP = 0xE06D7363;

}  // namespace kaldera::svc
