/*
 * Runs the service's two background threads: one that re-reads ScanUserTime and waits, and one
 * that waits WaitTime and then starts the monitors until that succeeds. Each pass turns a
 * parameter into a wait through PassMilliseconds, which keeps the previous pass's seconds when a
 * read throws or gives a value that does not convert. The threads end only when their stop events
 * are set by SignalStop; the destructor joins them, so SignalStop must come first or the
 * destructor blocks.
 */
#include "service/service_threads.h"

#include <algorithm>
#include <cstring>
#include <system_error>

#include "interfaces/tallowin.h"
#include "service/service_params.h"
#include "tracelog/tracelog.h"

namespace tallowin {

namespace {
constexpr LONG kScanDefault = 30;
constexpr LONG kWaitDefault = 180;
constexpr ULONGLONG kLongestWait = 0xFFFFFFFE;  // INFINITE - 1

DWORD Milliseconds(LONG seconds) {
    // The product is taken in 64 bits, so 2147483647 s does not overflow and is cut to 0xFFFFFFFE
    // ms, never reaching INFINITE.
    return static_cast<DWORD>(std::min<ULONGLONG>(static_cast<ULONGLONG>(seconds) * 1000, kLongestWait));
}
}  // namespace

ServiceThreads::ServiceThreads(StartMonitors start_monitors, Wait wait)
    : start_monitors_(std::move(start_monitors)), wait_(std::move(wait)) {
    // With no wait supplied, a pass waits on the real event.
    if (!wait_) {
        wait_ = [](kaldera::kernel::Event& event, DWORD milliseconds) { return event.Wait(milliseconds); };
    }
}

ServiceThreads::~ServiceThreads() {
    Join();
}

void ServiceThreads::Start() {
    try {
        // A thread already running is not started again; if the scan thread cannot be created, the
        // delayed-start thread is not tried in this call either.
        if (!scan_.joinable()) {
            scan_ = std::thread([this] { ScanThread(); });
        }
        if (!delayed_start_.joinable()) {
            delayed_start_ = std::thread([this] { DelayedStartThread(); });
        }
    } catch (const std::system_error& error) {
        WriteTraceLog("Start Service Thread fail: %s\n", std::strerror(error.code().value()));
    }
}

void ServiceThreads::SignalStop() {
    scan_stop_.Set();
    start_stop_.Set();
}

void ServiceThreads::Join() {
    if (scan_.joinable()) {
        scan_.join();
    }
    if (delayed_start_.joinable()) {
        delayed_start_.join();
    }
}

// A read that throws leaves both outputs unchanged; an unconverted value sets bad_value and keeps
// the previous seconds; 0 or a negative value takes the fallback. With fallback 180, -3 gives
// 180000 ms.
DWORD ServiceThreads::PassMilliseconds(const char* name, LONG fallback, LONG* previous, bool* bad_value) {
    const IntegerRead read = ReadIntegerParameter(name, fallback);
    *bad_value = false;
    if (!read.threw) {
        if (!read.converted) {
            *bad_value = true;
        } else {
            *previous = read.value > 0 ? read.value : fallback;
        }
    }
    return Milliseconds(*previous);
}

void ServiceThreads::ScanThread() {
    LONG seconds = kScanDefault;
    for (;;) {
        // Set before the read, so a read that throws still waits the previous pass's seconds.
        DWORD milliseconds = Milliseconds(seconds);
        try {
            bool bad = false;
            milliseconds = PassMilliseconds("ScanUserTime", kScanDefault, &seconds, &bad);
            if (bad) {
                WriteTraceLog("Monitor Data Mgr Exception\n");
            }
        } catch (...) {
            WriteTraceLog("Monitor Data Mgr Exception\n");
        }
        const DWORD result = wait_(scan_stop_, milliseconds);
        // A timeout starts another pass; only a signalled or abandoned event ends the thread.
        if (result == WAIT_OBJECT_0 || result == WAIT_ABANDONED) {
            break;
        }
    }
    WriteTraceLog("Monitor Data mgr Thread Exit (0)");
}

void ServiceThreads::DelayedStartThread() {
    LONG seconds = kWaitDefault;
    for (;;) {
        DWORD milliseconds = Milliseconds(seconds);
        try {
            bool bad = false;
            milliseconds = PassMilliseconds("WaitTime", kWaitDefault, &seconds, &bad);
            if (bad) {
                WriteTraceLog("Backup Common Datar Exception\n");
            }
        } catch (...) {
            WriteTraceLog("Backup Common Datar Exception\n");
        }
        const DWORD result = wait_(start_stop_, milliseconds);
        if (result == WAIT_OBJECT_0 || result == WAIT_ABANDONED) {
            break;
        }
        // Starts as a failure, so a throwing start_monitors_ makes the thread wait and try again;
        // with no callback set the start counts as done.
        HRESULT started = E_FAIL;
        try {
            started = start_monitors_ ? start_monitors_() : S_OK;
        } catch (...) {
            WriteTraceLog("Backup Common Datar Exception\n");
        }
        // Any success code, S_FALSE included, ends the thread.
        if (started >= 0) {
            break;
        }
    }
    WriteTraceLog("Backup Common Data Thread Exit (0)");
}

}  // namespace tallowin
