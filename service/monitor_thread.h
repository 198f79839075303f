// The monitor engine: one CMonitorTrd per running entry repeats a wait, one check of the server
// through the entry's plug-in and the reaction to the result (Monitor_Result, the failure count, the
// recovery command, the notification, the return-to-normal command). Each check runs the plug-in's
// Monitor on a probe thread of its own (CMonitorFuncTrd) and waits for it no longer than the entry's
// time-out, so a probe that hangs never stops the loop.
//
// Both are message-queue threads whose work starts from the message 0x502. A monitor thread deletes
// itself when its loop ends (stop event set). Probe threads are kept in a pool of idle threads
// (probe_pool.h): a check takes an idle one, preferably one that last ran on the caller's CPU (or
// starts a new one) and posts it the check; the thread runs that one check and only then becomes idle
// again, so every check has a thread of its own and a probe that never returns keeps only its own
// thread. Idle threads beyond what the recent demand asks for end (message 0x503).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#include "interfaces/tallowin.h"
#include "platform/com/comptr.h"
#include "platform/kernel/message_thread.h"
#include "platform/kernel/wait.h"

namespace tallowin {

// Thread messages of both thread kinds.
inline constexpr UINT WM_MONITOR_WORK = 0x502;  // do the work
inline constexpr UINT WM_MONITOR_QUIT = 0x503;  // quit

// A manual-reset event (not signalled at creation) that is one futex word: the stop event of a
// monitor thread and the done event of a check. Each has one waiting thread and is never waited for
// together with other objects, so it does without the kernel events' single process-wide lock (which
// thousands of monitor and probe threads waking in the same instant would all queue for) and without
// a condition variable's mutex: a wait that sleeps is one system call, a set at most one.
class MonitorEvent {
public:
    void Set();
    // WAIT_OBJECT_0 once set (it stays set), else WAIT_TIMEOUT after `timeoutMs` (INFINITE: no limit).
    [[nodiscard]] DWORD Wait(DWORD timeoutMs);

private:
    // 0: not set; 1: set; 2: not set and a thread waits (so Set has to wake it).
    std::atomic<std::uint32_t> state_{0};
};

// The stop event of one monitor thread, shared by the thread and its entry so that Logoff stays
// safe after the thread has ended and deleted itself.
using MonitorStopEvent = std::shared_ptr<MonitorEvent>;

class CMonitorTrd final : public kaldera::kernel::MessageThread {
public:
    // Takes a reference to `entry` and to `plugin` (which may be null: every call on it then counts
    // as an exception of the pass).
    CMonitorTrd(IUser* entry, IWatchmere* plugin);
    ~CMonitorTrd() override;

    const MonitorStopEvent& StopEvent() const { return stop_; }

    // Length of the loop's "second" in milliseconds: 1000 in the service; tests shorten it so that
    // intervals and time-outs given in seconds run fast. Applies to waits that begin afterwards.
    static void SetSecondLength(std::chrono::milliseconds length);
    // Monitor threads whose object still exists (started and not yet ended).
    static long LiveCount();
    // Told the entry and the milliseconds of every wait between passes, before the wait; lets tests
    // see the interval arithmetic without timing it. Null (the default) observes nothing.
    using WaitObserver = void (*)(IUser* entry, DWORD milliseconds);
    static void SetWaitObserver(WaitObserver observer);

protected:
    int Run() override;
    void OnThreadMessage(UINT message, WPARAM wparam, LPARAM lparam) override;

private:
    void Work();
    // One timed check on a probe thread; 0x80500001 when it outlives the entry's time-out.
    HRESULT CheckOnce();

    MonitorStopEvent stop_;
    kaldera::com::ComPtr<IUser> entry_;
    kaldera::com::ComPtr<IWatchmere> plugin_;
};

// One check's state, shared by the monitor thread that waits for it and the probe thread that runs
// it (a late probe thus finishes on its own copy after the monitor thread has given up).
struct ProbeCheck {
    ProbeCheck(IUser* entry, IWatchmere* plugin) : entry(entry), plugin(plugin) {}

    MonitorEvent done;
    HRESULT result = S_OK;
    kaldera::com::ComPtr<IUser> entry;
    kaldera::com::ComPtr<IWatchmere> plugin;
};

// The probe thread: takes one ProbeCheck per 0x502, calls the plug-in's Monitor, stores the result,
// goes back to the pool and sets the check's done event.
class CMonitorFuncTrd final : public kaldera::kernel::MessageThread {
public:
    // Runs `check` on an idle probe thread, or on a new one; false when no thread could be started
    // (errno tells why). The loop then logs "Monitor [<name>]: no thread for the check: <reason>" and
    // tries again at its next pass; the check counts neither as a success nor as a failure.
    [[nodiscard]] static bool Start(std::shared_ptr<ProbeCheck> check);
    // Probe threads that exist (busy or idle), those started since the process began, those of them
    // that are idle, and the number of checks at once that the kept threads are sized for.
    static long LiveCount();
    static long StartedCount();
    static long IdleCount();
    static long Demand();

    ~CMonitorFuncTrd() override;

protected:
    void OnThreadMessage(UINT message, WPARAM wparam, LPARAM lparam) override;

private:
    CMonitorFuncTrd();
    static void Work(ProbeCheck& check);
};

}  // namespace tallowin
