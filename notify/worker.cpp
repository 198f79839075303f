#include "notify/worker.h"

#include <system_error>
#include <thread>

namespace kaldera::notify {

bool StartWorker(std::function<void()> work) {
    try {
        std::thread([work = std::move(work)]() noexcept {
            try {
                work();
            } catch (...) {
                // Out of memory or the like: this one notification is lost, the host goes on.
            }
        }).detach();
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

}  // namespace kaldera::notify
