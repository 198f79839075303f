// Internal to the kernel library: the one lock that guards the state of every in-process Event and
// Mutex, so a thread can wait for several objects at once without lock-ordering problems.
#pragma once

#include <condition_variable>
#include <mutex>

namespace kaldera::kernel::detail {

std::mutex& ObjectMutex();

// One waiting thread; the objects it waits for wake it through `wake`.
struct Waiter {
    std::condition_variable wake;
};

}  // namespace kaldera::kernel::detail
