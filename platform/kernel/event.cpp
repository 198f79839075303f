#include "platform/kernel/event.h"

#include "platform/kernel/object_lock.h"

namespace kaldera::kernel {

Event::Event(ResetMode mode, bool initially_set) : mode_(mode), signalled_(initially_set) {}

Event::~Event() = default;

void Event::Set() {
    std::lock_guard lock(detail::ObjectMutex());
    signalled_ = true;
    // Every waiter retries; for an auto-reset event the first one to get the lock takes it and the
    // others find it reset and wait again.
    NotifyWaitersLocked();
}

void Event::Reset() {
    std::lock_guard lock(detail::ObjectMutex());
    signalled_ = false;
}

bool Event::TryAcquireLocked(bool* /*abandoned*/) {
    if (!signalled_) {
        return false;
    }
    if (mode_ == ResetMode::kAuto) {
        signalled_ = false;
    }
    return true;
}

}  // namespace kaldera::kernel
