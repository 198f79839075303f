/*
 * Keeps the idle thread pointers in one list per CPU, beside counts of running checks and their
 * peaks, all guarded by one mutex. Take counts a check as running and pops an idle thread,
 * starting with the caller's CPU list. Cancel takes back that count when the check does not run.
 * Finish uncounts the check and then keeps the thread idle or tells the caller to end it, by
 * comparing the idle count with the larger of two window peaks minus the running checks plus
 * kSpare. Roll advances the window lazily, only from Take and Finish.
 */
#include "service/probe_pool.h"

#include <algorithm>

namespace tallowin {

// At least one list, so IndexOf never takes a modulo by zero.
ProbePool::ProbePool(std::size_t cpus) : idle_(std::max<std::size_t>(cpus, 1)) {}

std::size_t ProbePool::IndexOf(int cpu) const {
    // An unknown CPU (-1) maps to list 0, and higher CPUs wrap: CPU 7 with 4 lists gives list 3.
    return static_cast<std::size_t>(std::max(cpu, 0)) % idle_.size();
}

void ProbePool::Roll(Clock::time_point now) {
    // Windows advance only when a call comes in, so a long quiet gap is seen all at once.
    if (now - window_start_ < kDemandWindow) {
        return;
    }
    // A window that passed without any call in it remembers nothing of the one before.
    previous_peak_ = now - window_start_ < 2 * kDemandWindow ? peak_ : running_;
    peak_ = running_;
    window_start_ = now;
}

CMonitorFuncTrd* ProbePool::Take(int cpu, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    Roll(now);
    // The check counts as running before the idle test, so a null return still raises the peak.
    peak_ = std::max(peak_, ++running_);
    if (idle_count_ == 0) {
        return nullptr;
    }
    // The caller's CPU first, then the next CPUs in turn.
    const std::size_t first = IndexOf(cpu);
    for (std::size_t i = 0; i < idle_.size(); ++i) {
        std::vector<CMonitorFuncTrd*>& list = idle_[(first + i) % idle_.size()];
        if (!list.empty()) {
            CMonitorFuncTrd* thread = list.back();  // the one idle for the shortest time
            list.pop_back();
            --idle_count_;
            return thread;
        }
    }
    return nullptr;
}

void ProbePool::Cancel() {
    std::lock_guard lock(mutex_);
    --running_;
}

bool ProbePool::Finish(CMonitorFuncTrd* thread, int cpu, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    --running_;
    Roll(now);
    // Example: peaks of 50 and 0 running give 54 wanted. With 50 idle the thread stays; once 54
    // are idle, Finish returns false.
    const long wanted = std::max(peak_, previous_peak_) - running_ + kSpare;
    if (idle_count_ >= wanted) {
        return false;
    }
    idle_[IndexOf(cpu)].push_back(thread);
    ++idle_count_;
    return true;
}

long ProbePool::Idle() const {
    std::lock_guard lock(mutex_);
    return idle_count_;
}

long ProbePool::Running() const {
    std::lock_guard lock(mutex_);
    return running_;
}

long ProbePool::Demand() const {
    std::lock_guard lock(mutex_);
    return std::max(peak_, previous_peak_);
}

}  // namespace tallowin
