// The lock of the data manager and of every monitor entry: a re-entrant mutex (an entry's plug-in
// calls back into the entry from inside a locked call on the same thread) with the time of its
// creation and of the last successful Lock.
#pragma once

#include <atomic>
#include <ctime>
#include <mutex>
#include <utility>

#include "platform/com/hresult.h"
#include "tracelog/tracelog.h"

namespace tallowin {

class CServiceLock {
public:
    CServiceLock();
    CServiceLock(const CServiceLock&) = delete;
    CServiceLock& operator=(const CServiceLock&) = delete;

    // Waits without a time limit; on success notes the time of the lock.
    [[nodiscard]] bool Lock();
    void Unlock();
    // Waits at most 10 s for the mutex (false when it is not obtained); true when more than the
    // idle threshold (0 s) has passed since the last lock.
    [[nodiscard]] bool IsIdle();

    std::time_t CreationTime() const { return creation_; }

private:
    std::recursive_timed_mutex mutex_;
    const std::time_t creation_;
    std::atomic<std::time_t> lastLock_;
};

// Holds a CServiceLock-like object (anything with Lock and Unlock) for a scope when Lock succeeded.
template <typename Lockable>
class ScopedServiceLock {
public:
    explicit ScopedServiceLock(Lockable& lock) : lock_(lock), locked_(lock.Lock()) {}
    ~ScopedServiceLock() {
        if (locked_) {
            lock_.Unlock();
        }
    }
    ScopedServiceLock(const ScopedServiceLock&) = delete;
    ScopedServiceLock& operator=(const ScopedServiceLock&) = delete;

    bool locked() const { return locked_; }

private:
    Lockable& lock_;
    const bool locked_;
};

// Runs `body` (giving an HRESULT); an exception out of it is logged as "Occur a Exception at
// [<method>]\n", counted in `exceptions` and answered DISP_E_EXCEPTION.
template <typename Body>
HRESULT CaughtCall(std::atomic<long>& exceptions, const char* method, Body&& body) {
    try {
        return std::forward<Body>(body)();
    } catch (...) {
        WriteTraceLog("Occur a Exception at [%s]\n", method);
        exceptions.fetch_add(1);
        return DISP_E_EXCEPTION;
    }
}

// The frame of every locked method of the data manager and of an entry: CaughtCall of `body` holding
// `lock`; E_FAIL when the lock is not obtained.
template <typename Lockable, typename Body>
HRESULT GuardedCall(Lockable& lock, std::atomic<long>& exceptions, const char* method, Body&& body) {
    ScopedServiceLock guard(lock);
    if (!guard.locked()) {
        return E_FAIL;
    }
    return CaughtCall(exceptions, method, std::forward<Body>(body));
}

}  // namespace tallowin
