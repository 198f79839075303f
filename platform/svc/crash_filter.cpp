#include "platform/svc/crash_filter.h"

#include <signal.h>

#include <atomic>
#include <cstdlib>
#include <exception>
#include <vector>

namespace kaldera::svc {
namespace {

std::atomic<ExceptionFilter> g_filter{nullptr};
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
std::atomic<bool> g_in_filter{false};

void CallFilterOnce(DWORD code) {
    // A fault inside the filter itself (or an abort after an uncaught exception was reported) ends
    // the process without a second report.
    if (g_in_filter.exchange(true)) {
        return;
    }
    if (ExceptionFilter filter = g_filter.load()) {
        filter(code);
    }
}

void OnFatalSignal(int signal, siginfo_t* info, void*) {
    CallFilterOnce(ExceptionCodeOfSignal(signal, info != nullptr ? info->si_code : 0));
    // Default action: the process ends with this signal once the handler returns.
    ::signal(signal, SIG_DFL);
    if (info == nullptr || info->si_code <= 0 || signal == SIGABRT) {
        ::raise(signal);  // a sent signal (kill, abort) is not re-raised by returning
    }
}

void OnTerminate() {
    CallFilterOnce(EXCEPTION_CPP);
    std::abort();
}

}  // namespace

DWORD ExceptionCodeOfSignal(int signal, int code) {
    switch (signal) {
        case SIGSEGV:
            return EXCEPTION_ACCESS_VIOLATION;
        case SIGBUS:
            return 0xC0000006;
        case SIGILL:
            return 0xC000001D;
        case SIGABRT:
            return 0xC0000409;
        case SIGFPE:
            switch (code) {
                case FPE_INTDIV:
                    return 0xC0000094;
                case FPE_INTOVF:
                    return 0xC0000095;
                case FPE_FLTDIV:
                    return 0xC000008E;
                case FPE_FLTOVF:
                    return 0xC0000091;
                case FPE_FLTUND:
                    return 0xC0000093;
                case FPE_FLTRES:
                    return 0xC000008F;
                default:
                    return 0xC0000090;
            }
        default:
            return 0;
    }
}

void SetUnhandledExceptionFilter(ExceptionFilter filter) {
    g_filter.store(filter);
    static const bool installed = [] {
        // Room for the filter even when the fault was a stack overflow, on the installing thread; kept
        // for the process's life. A stack someone else installed (a sanitizer's) stays: its owner
        // frees it when the thread ends.
        stack_t current{};
        if (::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) != 0) {
            static std::vector<char> stack(1 << 16);
            stack_t alternate{};
            alternate.ss_sp = stack.data();
            alternate.ss_size = stack.size();
            (void)::sigaltstack(&alternate, nullptr);
        }
        for (const int signal : kFatalSignals) {
            struct sigaction action {};
            action.sa_sigaction = &OnFatalSignal;
            action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
            sigemptyset(&action.sa_mask);
            (void)::sigaction(signal, &action, nullptr);
        }
        std::set_terminate(&OnTerminate);
        return true;
    }();
    (void)installed;
}

}  // namespace kaldera::svc
