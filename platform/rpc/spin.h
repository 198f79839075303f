// Bounded spinning before a thread sleeps. A reply or a queued call usually arrives within a few
// microseconds; waiting that long awake saves the sleep and wake-up (a scheduler round trip) that
// would otherwise double the cost of a cross-process call.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace kaldera::rpc {

inline constexpr auto kSpinBeforeSleep = std::chrono::microseconds(50);

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// Calls `ready` until it is true or kSpinBeforeSleep has passed; its last answer.
inline std::chrono::microseconds SpinBudget() {
    static const auto budget = [] {
        const char* v = std::getenv("KALDERA_RPC_SPIN_US");
        return v ? std::chrono::microseconds(std::atoi(v)) : kSpinBeforeSleep;
    }();
    return budget;
}

template <class F>
bool SpinUntil(F ready) {
    const auto deadline = std::chrono::steady_clock::now() + SpinBudget();
    for (unsigned i = 0;; ++i) {
        if (ready()) {
            return true;
        }
        CpuRelax();
        if ((i & 63) == 63 && std::chrono::steady_clock::now() > deadline) {
            return ready();
        }
    }
}

}  // namespace kaldera::rpc
