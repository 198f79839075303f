// Bounded spinning before a thread sleeps. A reply or a queued call usually arrives within a few
// microseconds; waiting that long awake saves the sleep and the wake-up (a scheduler round trip)
// that would otherwise double the cost of a cross-process call. Only a few threads of a process spin
// at once (beyond that, spinning takes CPU from the threads doing the work), and a spinning thread
// yields now and then, so a thread woken on its CPU is not kept waiting.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace kaldera::rpc {

inline constexpr auto kSpinBeforeSleep = std::chrono::microseconds(50);

inline std::atomic<int> g_spinning_threads{0};

inline int MaxSpinningThreads() {
    static const int limit = std::max(1, static_cast<int>(std::thread::hardware_concurrency()) / 4);
    return limit;
}

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// Calls `ready` until it is true or kSpinBeforeSleep has passed (just once when enough threads spin
// already); its last answer.
template <class F>
bool SpinUntil(F ready) {
    if (g_spinning_threads.fetch_add(1, std::memory_order_relaxed) >= MaxSpinningThreads()) {
        g_spinning_threads.fetch_sub(1, std::memory_order_relaxed);
        return ready();
    }
    struct Leave {
        ~Leave() { g_spinning_threads.fetch_sub(1, std::memory_order_relaxed); }
    } leave;
    const auto deadline = std::chrono::steady_clock::now() + kSpinBeforeSleep;
    for (unsigned i = 1;; ++i) {
        if (ready()) {
            return true;
        }
        if (i % 4 == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                return ready();
            }
            std::this_thread::yield();
        } else {
            CpuRelax();
        }
    }
}

}  // namespace kaldera::rpc
