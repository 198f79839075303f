// Waiting on kernel objects: the WAIT_* results and time-out values keep their Windows values, so code
// written against them reads the same; the API itself is C++.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <span>
#include <vector>

#include "platform/base/wintypes.h"

// Results of a wait. WAIT_OBJECT_0 + i / WAIT_ABANDONED + i name object i of a wait on several.
inline constexpr DWORD WAIT_OBJECT_0 = 0x00000000;
inline constexpr DWORD WAIT_ABANDONED = 0x00000080;
inline constexpr DWORD WAIT_ABANDONED_0 = WAIT_ABANDONED;
inline constexpr DWORD WAIT_TIMEOUT = 0x00000102;  // 258
inline constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;
// A time-out that never ends.
inline constexpr DWORD INFINITE = 0xFFFFFFFF;
// Most objects one WaitForAny accepts.
inline constexpr std::size_t MAXIMUM_WAIT_OBJECTS = 64;

namespace kaldera::kernel {

namespace detail {
struct Waiter;
}  // namespace detail

// An in-process object a thread can wait for: Event or Mutex. Objects are neither copied nor moved
// (waiting threads refer to them); destroying one while a thread waits for it is a caller error.
class Waitable {
public:
    Waitable(const Waitable&) = delete;
    Waitable& operator=(const Waitable&) = delete;

    // Waits until the object is signalled (and takes it: an auto-reset event is reset, a mutex becomes
    // owned by the caller), at most `timeout_ms` milliseconds (INFINITE: no limit, 0: just test).
    // Gives WAIT_OBJECT_0, WAIT_ABANDONED (a mutex whose owner thread ended while holding it; the caller
    // owns it now) or WAIT_TIMEOUT.
    [[nodiscard]] DWORD Wait(DWORD timeout_ms);

protected:
    Waitable() = default;
    ~Waitable();
    // Wakes every thread waiting for this object so it can try again. Caller holds the object lock.
    void NotifyWaitersLocked();

private:
    friend DWORD WaitForAny(std::span<Waitable* const> objects, DWORD timeout_ms);
    // Under the object lock: takes the object when it is signalled; sets *abandoned for an abandoned mutex.
    virtual bool TryAcquireLocked(bool* abandoned) = 0;

    std::vector<detail::Waiter*> waiters_;
};

// Waits until any one of `objects` is signalled and takes that one only (the lowest index when several
// are). Gives WAIT_OBJECT_0 + i, WAIT_ABANDONED_0 + i, WAIT_TIMEOUT, or WAIT_FAILED when the list is
// empty, longer than MAXIMUM_WAIT_OBJECTS, or holds a null pointer.
[[nodiscard]] DWORD WaitForAny(std::span<Waitable* const> objects, DWORD timeout_ms);
[[nodiscard]] inline DWORD WaitForAny(std::initializer_list<Waitable*> objects, DWORD timeout_ms) {
    return WaitForAny(std::span<Waitable* const>(objects.begin(), objects.size()), timeout_ms);
}

// The calling thread's Linux thread id (gettid), the "thread ID" of trace lines and thread messages.
[[nodiscard]] DWORD CurrentThreadId();

}  // namespace kaldera::kernel
