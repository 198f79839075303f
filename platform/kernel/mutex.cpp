/*
 * Implements the re-entrant Mutex on the shared object lock: every change to owner_, count_,
 * abandoned_ and owner_list_ happens with detail::ObjectMutex() held. A first acquisition records
 * the mutex in the acquiring thread's thread_local OwnedMutexes. The release that brings the count
 * to zero removes it from that list again. When a thread exits, anything still listed is freed,
 * marked abandoned and its waiters are woken.
 */
#include "platform/kernel/mutex.h"

#include <algorithm>
#include <vector>

#include "platform/kernel/object_lock.h"

namespace kaldera::kernel {

namespace detail {

// The mutexes a thread owns. At the thread's end they are released and marked abandoned, so the next
// waiter learns that the owner died holding them.
struct OwnedMutexes {
    std::vector<Mutex*> mutexes;

    ~OwnedMutexes() {
        std::lock_guard lock(ObjectMutex());
        for (Mutex* mutex : mutexes) {
            mutex->owner_ = 0;
            mutex->count_ = 0;
            mutex->abandoned_ = true;
            mutex->owner_list_ = nullptr;
            mutex->NotifyWaitersLocked();
        }
    }
};

namespace {
thread_local OwnedMutexes owned_by_this_thread;
}

}  // namespace detail

Mutex::Mutex(bool initially_owned) {
    if (initially_owned) {
        std::lock_guard lock(detail::ObjectMutex());
        bool abandoned = false;
        (void)TryAcquireLocked(&abandoned);
    }
}

Mutex::~Mutex() {
    std::lock_guard lock(detail::ObjectMutex());
    if (owner_list_ != nullptr) {
        std::erase(owner_list_->mutexes, this);
    }
}

// Re-acquisition by the owner only bumps count_. A new owner reads the pending abandoned flag once
// and clears it, so the owner after it sees a normal acquisition.
bool Mutex::TryAcquireLocked(bool* abandoned) {
    const DWORD self = CurrentThreadId();
    if (owner_ == self) {
        ++count_;
        return true;
    }
    if (owner_ != 0) {
        return false;
    }
    owner_ = self;
    count_ = 1;
    *abandoned = abandoned_;
    abandoned_ = false;
    owner_list_ = &detail::owned_by_this_thread;
    owner_list_->mutexes.push_back(this);
    return true;
}

bool Mutex::Release() {
    std::lock_guard lock(detail::ObjectMutex());
    if (owner_ == 0 || owner_ != CurrentThreadId()) {
        return false;
    }
    // Only the last of nested releases frees it. For example, two Waits give count_ 2, and the
    // first Release leaves 1 with the owner unchanged.
    if (--count_ == 0) {
        owner_ = 0;
        std::erase(owner_list_->mutexes, this);
        owner_list_ = nullptr;
        NotifyWaitersLocked();
    }
    return true;
}

void Mutex::lock() {
    (void)Wait(INFINITE);
}

void Mutex::unlock() {
    (void)Release();
}

bool Mutex::try_lock() {
    return Wait(0) != WAIT_TIMEOUT;
}

}  // namespace kaldera::kernel
