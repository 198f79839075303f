/*
 * Implements waiting on in-process objects under one process-wide lock, and caches each thread's
 * id. WaitForAny holds ObjectMutex while it polls each object's TryAcquireLocked. When none can be
 * taken, it adds its own Waiter to every object's waiters_ list and sleeps on that Waiter's
 * condition variable. NotifyWaitersLocked wakes those waiters so they poll again, and each waiter
 * removes itself from every list before returning.
 */
#include "platform/kernel/wait.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "platform/kernel/object_lock.h"

namespace kaldera::kernel {

namespace detail {

// A function-local static, so the lock is constructed on first use, whichever caller comes first.
std::mutex& ObjectMutex() {
    static std::mutex mutex;
    return mutex;
}

}  // namespace detail

namespace {

// The calling thread's id, fetched once per thread. A forked child's only thread starts with its
// parent thread's copy, so the child forgets it.
thread_local DWORD cached_thread_id = 0;

void ForgetThreadIdInChild() {
    cached_thread_id = 0;
}

}  // namespace

DWORD CurrentThreadId() {
    // Runs once per process, on the first call, so the child handler is registered before any id
    // is cached.
    static const bool fork_handler = ::pthread_atfork(nullptr, nullptr, &ForgetThreadIdInChild) == 0;
    (void)fork_handler;
    if (cached_thread_id == 0) {
        cached_thread_id = static_cast<DWORD>(::syscall(SYS_gettid));
    }
    return cached_thread_id;
}

Waitable::~Waitable() = default;

DWORD Waitable::Wait(DWORD timeout_ms) {
    Waitable* self = this;
    return WaitForAny(std::span<Waitable* const>(&self, 1), timeout_ms);
}

void Waitable::NotifyWaitersLocked() {
    for (detail::Waiter* waiter : waiters_) {
        // Each waiter owns its condition variable, so notify_one wakes exactly that waiting
        // thread.
        waiter->wake.notify_one();
    }
}

DWORD WaitForAny(std::span<Waitable* const> objects, DWORD timeout_ms) {
    if (objects.empty() || objects.size() > MAXIMUM_WAIT_OBJECTS ||
        std::find(objects.begin(), objects.end(), nullptr) != objects.end()) {
        return WAIT_FAILED;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    std::unique_lock lock(detail::ObjectMutex());
    detail::Waiter waiter;
    bool registered = false;
    auto unregister = [&] {
        if (registered) {
            for (Waitable* object : objects) {
                std::erase(object->waiters_, &waiter);
            }
        }
    };
    // Every wake-up, including a spurious one, leads to a fresh poll of all objects before
    // sleeping again.
    for (;;) {
        for (std::size_t i = 0; i < objects.size(); ++i) {
            bool abandoned = false;
            if (objects[i]->TryAcquireLocked(&abandoned)) {
                unregister();
                // For example, an abandoned mutex at index 2 gives 2 + 0x80 = 0x82.
                return static_cast<DWORD>(i) + (abandoned ? WAIT_ABANDONED_0 : WAIT_OBJECT_0);
            }
        }
        if (timeout_ms != INFINITE && std::chrono::steady_clock::now() >= deadline) {
            unregister();
            return WAIT_TIMEOUT;
        }
        // Registration happens once, after the first failed poll and under the lock, so a
        // notification between the poll and the sleep is not lost.
        if (!registered) {
            for (Waitable* object : objects) {
                object->waiters_.push_back(&waiter);
            }
            registered = true;
        }
        if (timeout_ms == INFINITE) {
            waiter.wake.wait(lock);
        } else {
            waiter.wake.wait_until(lock, deadline);
        }
    }
}

}  // namespace kaldera::kernel
