// The two service threads, started at initialisation and ended by their stop events (auto-reset, not
// signalled at start; the stop control sets both):
//
//   scan thread: each pass reads ScanUserTime (default 30) and waits that many seconds on its stop
//     event; ends when the event is signalled (or abandoned), writing "Monitor Data mgr Thread Exit (0)".
//   delayed-start thread: each pass reads WaitTime (default 180) and waits that long on its stop
//     event; ends when signalled; otherwise starts every entry's monitor (StartAllMonitor) and ends
//     when that did not fail, writing "Backup Common Data Thread Exit (0)".
//
// The seconds for a pass: a read that throws (no store) keeps the previous pass's value (the default
// at first); 0, and a negative value, give the default; a value that is not a 32-bit integer (text, a
// huge number) is an exception of the pass ("Monitor Data Mgr Exception\n" or "Backup Common Datar
// Exception\n") and the pass waits with the previous value, so a bad value can never make the thread
// spin. Waits longer than the longest finite wait (0xFFFFFFFE ms) are cut to it.
#pragma once

#include <functional>
#include <thread>

#include "platform/base/wintypes.h"
#include "platform/com/hresult.h"
#include "platform/kernel/event.h"

namespace tallowin {

class ServiceThreads {
public:
    // Waits on `event` for `milliseconds`; gives a WAIT_* result. Tests replace the clock with one.
    using Wait = std::function<DWORD(kaldera::kernel::Event& event, DWORD milliseconds)>;
    // Starts every entry's monitor (CCommonDataMgr::StartAllMonitor).
    using StartMonitors = std::function<HRESULT()>;

    explicit ServiceThreads(StartMonitors start_monitors, Wait wait = {});
    // Joins the threads (set the stop events first, or they run to their own end).
    ~ServiceThreads();
    ServiceThreads(const ServiceThreads&) = delete;
    ServiceThreads& operator=(const ServiceThreads&) = delete;

    // Starts both threads (once). A thread that cannot start (the machine is out of threads) gives
    // "Start Service Thread fail: <reason>" and the service runs on without it: the monitors then start
    // as the console binds their entries.
    void Start();
    // Sets both stop events.
    void SignalStop();
    void Join();

    // The wait of a pass for parameter `name` (see above); `previous` holds the seconds of the last
    // pass and gets this one's; `bad_value` tells that the value was no 32-bit integer.
    static DWORD PassMilliseconds(const char* name, LONG fallback, LONG* previous, bool* bad_value);

private:
    void ScanThread();
    void DelayedStartThread();

    StartMonitors start_monitors_;
    Wait wait_;
    kaldera::kernel::Event scan_stop_{kaldera::kernel::ResetMode::kAuto, false};
    kaldera::kernel::Event start_stop_{kaldera::kernel::ResetMode::kAuto, false};
    std::thread scan_;
    std::thread delayed_start_;
};

}  // namespace tallowin
