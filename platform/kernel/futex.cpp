#include "platform/kernel/futex.h"

#include <linux/futex.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace kaldera::kernel {

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
              std::atomic<std::uint32_t>::is_always_lock_free);

bool FutexWait(std::atomic<std::uint32_t>& word, std::uint32_t expected, const timespec* deadline) {
    // FUTEX_WAIT_BITSET takes an absolute deadline, so a wake-up that is no real one (a signal) does
    // not lengthen the wait.
    const long slept = ::syscall(SYS_futex, &word, FUTEX_WAIT_BITSET_PRIVATE, expected, deadline, nullptr,
                                 FUTEX_BITSET_MATCH_ANY);
    return !(slept == -1 && errno == ETIMEDOUT);
}

void FutexWake(std::atomic<std::uint32_t>& word, int count) {
    (void)::syscall(SYS_futex, &word, FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0);
}

std::uint32_t ChangeWord::MarkSleeper() {
    const std::uint32_t marked = word_.load(std::memory_order_relaxed) | 1u;
    word_.store(marked, std::memory_order_relaxed);
    return marked;
}

bool ChangeWord::Changed() {
    const std::uint32_t seen = word_.load(std::memory_order_relaxed);
    word_.store((seen + 2) & ~1u, std::memory_order_release);
    return (seen & 1u) != 0;
}

void ChangeWord::Sleep(std::uint32_t marked) {
    (void)FutexWait(word_, marked);
}

void ChangeWord::Wake(int count) {
    FutexWake(word_, count);
}

// The private futex table's prctl, from kernel 6.16 on (not in older headers).
#ifndef PR_FUTEX_HASH
#define PR_FUTEX_HASH 78
#define PR_FUTEX_HASH_SET_SLOTS 1
#endif

void UseSystemFutexTable() {
    // Zero slots: no private table, the system-wide one. The kernel refuses only where the process
    // uses that table already: asked before (EBUSY), or no private tables at all (EINVAL).
    (void)::prctl(PR_FUTEX_HASH, PR_FUTEX_HASH_SET_SLOTS, 0UL, 0UL, 0UL);
}

timespec DeadlineAfter(std::uint32_t ms, clockid_t clock) {
    timespec deadline{};
    ::clock_gettime(clock, &deadline);
    deadline.tv_sec += static_cast<time_t>(ms / 1000);
    deadline.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    return deadline;
}

}  // namespace kaldera::kernel
