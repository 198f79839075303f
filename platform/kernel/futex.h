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

// The CLOCK_MONOTONIC time `ms` milliseconds from now, for FutexWait's deadline.
timespec DeadlineAfter(std::uint32_t ms);

}  // namespace kaldera::kernel
