// The idle probe threads of the engine and how many of them are kept. A check takes an idle thread,
// preferably one that last ran on the caller's CPU (the caller sleeps at once while the probe runs,
// so the probe then runs on a warm CPU and neither thread migrates), or has a new one started. A
// thread whose check ended stays idle while the idle threads are fewer than the demand asks for: the
// most checks that ran at once in the last one to two demand windows, less those running now, plus a
// small spare. A steady load therefore starts no threads, and after a burst the extra threads end
// once a window or two has passed without one.
//
// The pool only keeps pointers; it never touches the threads. Thread-safe.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <vector>

namespace tallowin {

class CMonitorFuncTrd;

class ProbePool {
public:
    using Clock = std::chrono::steady_clock;
    // How long a peak of running checks is remembered: at least one window, at most two. Short, so
    // the threads of a burst (a stall of the machine piles checks up) end soon after it; idle
    // threads end only when checks end while more are idle than wanted, so a load that comes back
    // in bursts keeps its threads through the quiet time between them.
    static constexpr Clock::duration kDemandWindow = std::chrono::seconds(10);
    // Idle threads kept beyond the demand.
    static constexpr long kSpare = 4;

    explicit ProbePool(std::size_t cpus);

    // A check begins on the caller, now on `cpu`: gives an idle thread (one that last ran on `cpu`
    // when there is one) or null when none is idle, and the caller then starts one. The check counts
    // as running from here on, whatever is given.
    [[nodiscard]] CMonitorFuncTrd* Take(int cpu, Clock::time_point now);
    // The check that the last Take counted did not run (its thread could not be posted to or started).
    void Cancel();
    // The check on `thread` ended; the thread now runs on `cpu`. True when it stays idle for the next
    // checks; false when the idle threads already cover the demand, and the thread is to end.
    [[nodiscard]] bool Finish(CMonitorFuncTrd* thread, int cpu, Clock::time_point now);

    long Idle() const;
    long Running() const;
    // The running checks that the kept threads are sized for (the remembered peak).
    long Demand() const;

private:
    void Roll(Clock::time_point now);    // with mutex_ held
    std::size_t IndexOf(int cpu) const;  // the idle list of `cpu` (-1: unknown)

    mutable std::mutex mutex_;
    std::vector<std::vector<CMonitorFuncTrd*>> idle_;  // by the CPU each thread last ran on
    long idle_count_ = 0;
    long running_ = 0;
    long peak_ = 0;           // most running at once in the current window
    long previous_peak_ = 0;  // the same in the window before
    Clock::time_point window_start_{};
};

}  // namespace tallowin
