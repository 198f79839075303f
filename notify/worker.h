// The unjoined worker threads of the pager and telephone channels.
#pragma once

#include <functional>

namespace kaldera::notify {

// Runs `work` on a new thread that nobody joins. Nothing thrown by `work` leaves that thread (an
// exception escaping a thread would end the host process): the worker just ends. False when no thread
// could be started; `work` then does not run.
[[nodiscard]] bool StartWorker(std::function<void()> work);

}  // namespace kaldera::notify
