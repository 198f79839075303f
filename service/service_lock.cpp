#include "service/service_lock.h"

#include <chrono>

namespace tallowin {
namespace {
// Seconds without a lock after which the object counts as idle; nothing in the service changes it.
constexpr std::time_t kIdleSeconds = 0;
}  // namespace

CServiceLock::CServiceLock() : creation_(std::time(nullptr)), lastLock_(creation_) {}

bool CServiceLock::Lock() {
    mutex_.lock();
    lastLock_ = std::time(nullptr);
    return true;
}

void CServiceLock::Unlock() {
    mutex_.unlock();
}

bool CServiceLock::IsIdle() {
    if (!mutex_.try_lock_for(std::chrono::milliseconds(10000))) {
        return false;
    }
    const std::time_t now = std::time(nullptr);
    mutex_.unlock();
    return now - lastLock_ > kIdleSeconds;
}

}  // namespace tallowin
