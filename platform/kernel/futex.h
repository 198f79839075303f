// The two futex operations that the process-private waits of this layer are built on: sleep while a
// 32-bit word still holds a value, and wake sleepers of a word. A word costs no kernel object and no
// lock of its own; a wait that finds the word changed returns at once, so a waker that changes the
// word before it wakes can never be missed.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>

namespace kaldera::kernel {

// Sleeps while `word` holds `expected`, at most until `deadline` (CLOCK_MONOTONIC, absolute; null: no
// limit). False only when the deadline passed; true for a wake-up, a changed word or an interruption,
// after which the caller looks at its condition again.
bool FutexWait(std::atomic<std::uint32_t>& word, std::uint32_t expected, const timespec* deadline = nullptr);

// Wakes up to `count` threads sleeping on `word` (INT_MAX: all).
void FutexWake(std::atomic<std::uint32_t>& word, int count);

// A futex word for waits on a state guarded by the owner's lock (a message queue, say). It counts the
// changes of the state and remembers whether a thread sleeps on it, so a change wakes only when
// someone sleeps, and a change made between a waiter's last look and its sleep makes that sleep
// return at once. MarkSleeper and Changed run under the owner's lock; Sleep and Wake outside it.
class ChangeWord {
public:
    // Before sleeping, after finding the state not ready: the value to pass to Sleep.
    [[nodiscard]] std::uint32_t MarkSleeper();
    // After changing the state: true when a thread sleeps (or is about to) and is to be woken, once
    // the lock is released. The sleeper mark is cleared: the next change wakes nobody unless a
    // thread has marked itself again.
    [[nodiscard]] bool Changed();
    // Sleeps while the word still holds `marked` (MarkSleeper's value).
    void Sleep(std::uint32_t marked);
    // Wakes up to `count` sleepers (INT_MAX: all).
    void Wake(int count);

private:
    // Bit 0: a thread sleeps; the other bits count the changes.
    std::atomic<std::uint32_t> word_{0};
};

// Has the kernel keep the futex sleepers of this process in its system-wide table, as kernels before
// 6.16 did for every process, instead of a private table of the process. Kernels from 6.16 on give each
// process a private table sized for a few times its CPUs at most (16 slots on 8 CPUs): thousands of
// threads each sleeping on a word of their own then queue by the hundred on each slot, and every
// wake-up walks that queue under the slot's lock. The system-wide table has 256 slots per CPU. Does
// nothing on kernels without private tables.
void UseSystemFutexTable();

// The time of `clock` `ms` milliseconds from now: CLOCK_MONOTONIC for FutexWait's deadline,
// CLOCK_REALTIME for pthread's timed waits.
timespec DeadlineAfter(std::uint32_t ms, clockid_t clock = CLOCK_MONOTONIC);

}  // namespace kaldera::kernel
