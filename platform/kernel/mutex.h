// Re-entrant in-process mutexes with waits and time-outs.
#pragma once

#include <cstdint>

#include "platform/kernel/wait.h"

namespace kaldera::kernel {

namespace detail {
struct OwnedMutexes;
}

// Owned by one thread at a time; the owner may take it again (each Wait needs one Release). When the
// owner thread ends while holding it, the next waiter takes it with WAIT_ABANDONED.
// Also BasicLockable (lock/unlock/try_lock), so std::lock_guard and std::unique_lock work with it.
class Mutex final : public Waitable {
public:
    explicit Mutex(bool initially_owned = false);
    ~Mutex();

    // Gives up one level of ownership. False (nothing changes) when the caller does not own it.
    [[nodiscard]] bool Release();

    void lock();  // waits without limit; an abandoned mutex is simply taken
    void unlock();
    [[nodiscard]] bool try_lock();

private:
    friend struct detail::OwnedMutexes;
    bool TryAcquireLocked(bool* abandoned) override;

    DWORD owner_ = 0;  // thread id of the owner, 0 when free
    std::uint32_t count_ = 0;
    bool abandoned_ = false;
    detail::OwnedMutexes* owner_list_ = nullptr;
};

// Holds a mutex (Mutex or NamedMutex: anything with Wait(DWORD) and Release()) for a scope, like the
// framework's single lock. The lock is owned when the wait gave WAIT_OBJECT_0 or WAIT_ABANDONED.
template <class Lockable>
class SingleLock {
public:
    explicit SingleLock(Lockable& object, DWORD timeout_ms = INFINITE)
        : object_(object), result_(object.Wait(timeout_ms)) {}
    ~SingleLock() { Unlock(); }
    SingleLock(const SingleLock&) = delete;
    SingleLock& operator=(const SingleLock&) = delete;

    [[nodiscard]] DWORD result() const { return result_; }
    [[nodiscard]] bool IsLocked() const { return locked_; }
    void Unlock() {
        if (locked_) {
            locked_ = false;
            (void)object_.Release();
        }
    }

private:
    Lockable& object_;
    DWORD result_;
    bool locked_ = result_ == WAIT_OBJECT_0 || result_ == WAIT_ABANDONED;
};

}  // namespace kaldera::kernel
