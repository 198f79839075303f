#include "service/monitor_thread.h"

#include <malloc.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "interfaces/results.h"
#include "platform/com/bstr.h"
#include "platform/com/variant.h"
#include "platform/kernel/futex.h"
#include "service/monitor_reaction.h"
#include "service/probe_pool.h"
#include "tracelog/tracelog.h"

namespace tallowin {

using kaldera::com::Bstr;
using kaldera::com::Variant;

static_assert(KALDERA_E_MONITORTIMEOUT == kMonitorTimeoutResult);

namespace {

std::atomic<long> g_second_ms{1000};
std::atomic<long> g_live_monitors{0};
std::atomic<long> g_live_probes{0};
std::atomic<long> g_started_probes{0};
std::atomic<CMonitorTrd::WaitObserver> g_wait_observer{nullptr};

// Milliseconds of `seconds` loop seconds, kept below INFINITE so a huge setting never waits forever.
DWORD Millis(long seconds) {
    const long long ms = static_cast<long long>(seconds) * g_second_ms.load(std::memory_order_relaxed);
    return static_cast<DWORD>(std::clamp<long long>(ms, 0, INFINITE - 1));
}

// The item names the loop reads and writes, made once for every thread.
struct ItemNames {
    Bstr userName{"#UserName"};
    Bstr interval{"Monitor_InterVal (s)"};
    Bstr timeout{"Monitor_Timeout (s)"};
    Bstr failTimes{"Monitor_FailTimes"};
    Bstr maxFailTimes{"Monitor_MaxFailTimes"};
    Bstr status{"Status"};
    Bstr result{"Monitor_Result"};
};
const ItemNames& Names() {
    static const ItemNames* names = new ItemNames;  // never freed: monitor threads outlive statics
    return *names;
}

struct ItemReadError : std::runtime_error {
    ItemReadError() : std::runtime_error("item does not convert") {}
};

// Reads item `name` converted to `type`; the default when the entry has no such item or the call
// fails. False, with a trace line and `out` untouched, when the call throws or the value does not
// convert: the caller keeps the value of its previous pass. The default is made only when it is used
// (a text default costs an allocation).
template <typename Fallback>
bool ReadItem(IUser* entry, const Bstr& name, Fallback fallback, VARTYPE type, Variant& out) {
    try {
        Variant value;
        if (FAILED(entry->get_InfoVal(name, value.Put()))) {
            value = Variant(fallback);
        }
        if (value.vt != type && FAILED(value.ChangeType(type))) {
            throw ItemReadError();
        }
        out = std::move(value);
        return true;
    } catch (...) {
        WriteTraceLog("Get Service User Parameter Exception\n");
        return false;
    }
}

bool ReadLong(IUser* entry, const Bstr& name, LONG fallback, long& value) {
    Variant read;
    if (!ReadItem(entry, name, fallback, VT_I4, read)) {
        return false;
    }
    value = read.lVal;
    return true;
}

bool ReadText(IUser* entry, const Bstr& name, const char* fallback, std::u16string& value) {
    Variant read;
    if (!ReadItem(entry, name, fallback, VT_BSTR, read)) {
        return false;
    }
    value = kaldera::com::BstrView(read.bstrVal);
    return true;
}

void WriteText(IUser* entry, const Bstr& name, const char* text) {
    try {
        (void)entry->put_InfoVal(name, Variant(text));
    } catch (...) {
        WriteTraceLog("Put Service User Parameter Exception\n");
    }
}

// No probe thread could be started for a check (the machine or the process is out of threads).
struct NoProbeThread : std::runtime_error {
    explicit NoProbeThread(int error) : std::runtime_error(std::strerror(error)) {}
};

struct MissingPlugin : std::runtime_error {
    MissingPlugin() : std::runtime_error("no plug-in object") {}
};

IWatchmere& Plugin(const kaldera::com::ComPtr<IWatchmere>& plugin) {
    if (!plugin) {
        throw MissingPlugin();
    }
    return *plugin;
}

}  // namespace

// ---- events ----

void MonitorEvent::Set() {
    // The setter keeps the event alive through the wake-up (both kinds are held through a shared
    // pointer on the setting side).
    if (state_.exchange(1, std::memory_order_release) == 2) {
        kaldera::kernel::FutexWake(state_, INT_MAX);
    }
}

DWORD MonitorEvent::Wait(DWORD timeoutMs) {
    const timespec deadline = timeoutMs == INFINITE ? timespec{} : kaldera::kernel::DeadlineAfter(timeoutMs);
    for (;;) {
        std::uint32_t seen = 0;
        if (!state_.compare_exchange_strong(seen, 2, std::memory_order_acquire) && seen == 1) {
            return WAIT_OBJECT_0;
        }
        // Sleeps while the word is still 2.
        const bool woken = kaldera::kernel::FutexWait(state_, 2, timeoutMs == INFINITE ? nullptr : &deadline);
        if (state_.load(std::memory_order_acquire) == 1) {
            return WAIT_OBJECT_0;
        }
        if (!woken) {
            return WAIT_TIMEOUT;
        }
    }
}

// ---- monitor thread ----

CMonitorTrd::CMonitorTrd(IUser* entry, IWatchmere* plugin)
    : stop_(std::make_shared<MonitorEvent>()), entry_(entry), plugin_(plugin) {
    // Every entry's loop and every running check sleeps on a futex word of its own: thousands of
    // sleepers, more than a private futex table of the process holds without long queues.
    static std::once_flag systemTable;
    std::call_once(systemTable, kaldera::kernel::UseSystemFutexTable);
    g_live_monitors.fetch_add(1);
}

CMonitorTrd::~CMonitorTrd() {
    entry_.reset();
    plugin_.reset();
    g_live_monitors.fetch_sub(1);
}

void CMonitorTrd::SetSecondLength(std::chrono::milliseconds length) {
    g_second_ms.store(static_cast<long>(std::max<long long>(length.count(), 0)));
}

long CMonitorTrd::LiveCount() {
    return g_live_monitors.load();
}

void CMonitorTrd::SetWaitObserver(WaitObserver observer) {
    g_wait_observer.store(observer);
}

int CMonitorTrd::Run() {
    (void)PostThreadMessage(WM_MONITOR_WORK);
    return MessageThread::Run();
}

void CMonitorTrd::OnThreadMessage(UINT message, WPARAM, LPARAM) {
    if (message == WM_MONITOR_WORK) {
        Work();
    } else if (message == WM_MONITOR_QUIT) {
        kaldera::kernel::PostQuitMessage(0);
    }
}

void CMonitorTrd::Work() {
    const ItemNames& names = Names();
    IUser* entry = entry_.get();

    std::u16string userName = u"NULL_USER";
    (void)ReadText(entry, names.userName, "NULL_USER", userName);
    const std::string name = kaldera::com::Utf16ToUtf8(userName);

    try {
        (void)Plugin(plugin_).Init(entry);
    } catch (...) {
        WriteTraceLog("Monitor[%s] Exception\n", name.c_str());
    }

    // 64-bit: the interval less a negative time-out can exceed the 32-bit range of the items.
    long interval = 30;
    DWORD waitResult = 0;
    HRESULT checkResult = S_OK;
    long timeout = 30;
    long failTimes = 3;
    long maxFailTimes = 6;
    long count = 0;
    std::u16string status;

    for (;;) {
        if (waitResult == WAIT_ABANDONED) {
            break;
        }
        try {
            (void)ReadLong(entry, names.interval, 30, interval);
            if (checkResult == KALDERA_E_MONITORTIMEOUT) {
                (void)ReadLong(entry, names.timeout, 10, timeout);
            }
            interval = NextWaitSeconds(interval, checkResult, timeout);

            // A wait that fails outright goes on like a time-out: the stop event is the only way out.
            const DWORD wait = Millis(interval);
            if (const WaitObserver observer = g_wait_observer.load(std::memory_order_relaxed)) {
                observer(entry, wait);
            }
            waitResult = stop_->Wait(wait);
            if (waitResult == WAIT_OBJECT_0) {
                break;
            }

            (void)ReadText(entry, names.status, "Enable", status);
            if (status == u"Disable") {
                continue;
            }

            checkResult = CheckOnce();

            const CheckOutcome outcome = ApplyCheckResult(checkResult, count);
            WriteText(entry, names.result, outcome.result);
            if (outcome.notifySucc) {
                (void)Plugin(plugin_).NotifySucc(entry);
            }
            count = outcome.count;
            if (outcome.failed) {
                WriteTraceLog("Monitor [%s]: Fail Times:[%ld]\n", name.c_str(), count);
            }

            (void)ReadLong(entry, names.maxFailTimes, 3, maxFailTimes);
            (void)ReadLong(entry, names.failTimes, 3, failTimes);
            const FailureActions actions = ActionsForCount(count, failTimes, maxFailTimes);
            if (actions.excuteCommand) {
                (void)Plugin(plugin_).ExcuteCommand(entry);
            }
            if (actions.notify) {
                (void)Plugin(plugin_).Notify(entry);
            }
        } catch (const NoProbeThread& error) {
            // Nothing was checked: no result, no failure counted (a recovery command would not mend
            // the service's own lack of threads); the next pass, after the interval, tries again.
            WriteTraceLog("Monitor [%s]: no thread for the check: %s\n", name.c_str(), error.what());
        } catch (...) {
            WriteTraceLog("Monitor[%s] Exception\n", name.c_str());
            std::this_thread::yield();
        }
    }

    WriteTraceLog("Monitor [%s] Thread Exit (0)", name.c_str());
    kaldera::kernel::PostQuitMessage(0);
}

HRESULT CMonitorTrd::CheckOnce() {
    long timeout = 9;
    const DWORD wait =
        ReadLong(entry_.get(), Names().timeout, 9, timeout) ? Millis(ProbeWaitSeconds(timeout)) : Millis(10);
    auto check = std::make_shared<ProbeCheck>(entry_.get(), plugin_.get());
    if (!CMonitorFuncTrd::Start(check)) {
        throw NoProbeThread(errno);
    }
    if (check->done.Wait(wait) == WAIT_TIMEOUT) {
        // The probe goes on until Monitor returns; its late result is dropped with its check.
        WriteTraceLog("Monitor Time out!!!\n");
        return KALDERA_E_MONITORTIMEOUT;
    }
    return check->result;
}

// ---- probe threads ----

namespace {

ProbePool& Pool() {
    // Never freed: idle threads outlive statics.
    static ProbePool* pool =
        new ProbePool(static_cast<std::size_t>(std::max(1L, ::sysconf(_SC_NPROCESSORS_CONF))));
    return *pool;
}

// The CPU the calling thread runs on (-1 when unknown).
int CurrentCpu() {
    return ::sched_getcpu();
}

// How often the memory that checks freed is handed back to the system.
constexpr ProbePool::Clock::duration kTrimInterval = std::chrono::seconds(60);
std::atomic<ProbePool::Clock::rep> g_last_trim{0};

// Once a kTrimInterval, on whichever probe thread comes first, after its check: the allocator keeps
// what threads free in their arenas, and with hundreds of probe threads (more after a burst of slow
// checks) the free pages between the blocks still in use stay resident unless they are given back.
void TrimFreedMemory(ProbePool::Clock::time_point now) {
    ProbePool::Clock::rep last = g_last_trim.load(std::memory_order_relaxed);
    if (now.time_since_epoch().count() - last < kTrimInterval.count() ||
        !g_last_trim.compare_exchange_strong(last, now.time_since_epoch().count(),
                                             std::memory_order_relaxed)) {
        return;
    }
    (void)::malloc_trim(0);
}

}  // namespace

CMonitorFuncTrd::CMonitorFuncTrd() {
    g_live_probes.fetch_add(1);
    g_started_probes.fetch_add(1);
}

CMonitorFuncTrd::~CMonitorFuncTrd() {
    g_live_probes.fetch_sub(1);
}

long CMonitorFuncTrd::LiveCount() {
    return g_live_probes.load();
}

long CMonitorFuncTrd::StartedCount() {
    return g_started_probes.load();
}

long CMonitorFuncTrd::IdleCount() {
    return Pool().Idle();
}

long CMonitorFuncTrd::Demand() {
    return Pool().Demand();
}

bool CMonitorFuncTrd::Start(std::shared_ptr<ProbeCheck> check) {
    auto message = std::make_unique<std::shared_ptr<ProbeCheck>>(std::move(check));
    ProbePool& pool = Pool();
    const LPARAM lparam = reinterpret_cast<LPARAM>(message.get());
    while (CMonitorFuncTrd* idle = pool.Take(CurrentCpu(), ProbePool::Clock::now())) {
        if (idle->PostThreadMessage(WM_MONITOR_WORK, 0, lparam)) {
            (void)message.release();  // the probe thread owns it now
            return true;
        }
        pool.Cancel();
    }
    // No idle thread: a new one, counted as running by the Take that found none.
    auto* thread = new CMonitorFuncTrd;
    if (!thread->CreateThread(Start::kSuspended)) {
        const int error = errno;
        delete thread;
        pool.Cancel();
        errno = error;
        return false;
    }
    if (!thread->PostThreadMessage(WM_MONITOR_WORK, 0, lparam)) {
        (void)thread->PostThreadMessage(WM_QUIT);
        thread->ResumeThread();
        pool.Cancel();
        errno = ESRCH;
        return false;
    }
    (void)message.release();
    thread->ResumeThread();
    return true;
}

void CMonitorFuncTrd::OnThreadMessage(UINT message, WPARAM, LPARAM lparam) {
    if (message == WM_MONITOR_QUIT) {
        kaldera::kernel::PostQuitMessage(0);
        return;
    }
    if (message != WM_MONITOR_WORK) {
        return;
    }
    std::unique_ptr<std::shared_ptr<ProbeCheck>> owned(
        reinterpret_cast<std::shared_ptr<ProbeCheck>*>(lparam));
    ProbeCheck& check = **owned;
    Work(check);
    // Idle again before the waiting loop learns the result, so the loop's next check finds this
    // thread; a check posted meanwhile waits in the queue until this one is done.
    const ProbePool::Clock::time_point now = ProbePool::Clock::now();
    if (!Pool().Finish(this, CurrentCpu(), now)) {
        (void)PostThreadMessage(WM_MONITOR_QUIT);
    }
    check.done.Set();
    TrimFreedMemory(now);
}

void CMonitorFuncTrd::Work(ProbeCheck& check) {
    check.result = S_OK;
    try {
        check.result = Plugin(check.plugin).Monitor(check.entry.get());
    } catch (...) {
        WriteTraceLog("Monitor thread Func Exception\n");
        check.result = DISP_E_EXCEPTION;
        std::this_thread::yield();
    }
}

}  // namespace tallowin
