// Test helper: another process that holds a named mutex until told to let go, or is killed holding it.
#pragma once

#include <sys/types.h>

#include <string>

#include "platform/base/wintypes.h"

namespace kaldera::kernel::testing {

class MutexHolder {
public:
    // Starts kaldera_kernel_helper, which opens or creates `name` (under the current KALDERA_ROOT) and
    // waits for it without limit.
    explicit MutexHolder(const std::string& name);
    ~MutexHolder();
    MutexHolder(const MutexHolder&) = delete;
    MutexHolder& operator=(const MutexHolder&) = delete;

    // Blocks until the helper owns the mutex; gives the helper's wait result (WAIT_FAILED when the
    // helper could not start or failed).
    [[nodiscard]] DWORD WaitHeld();
    // Tells the helper to release and exit; true when it did so cleanly.
    [[nodiscard]] bool Release();
    // Ends the helper with SIGKILL while it holds the mutex, and reaps it.
    void Kill();
    [[nodiscard]] bool Running() const;

private:
    pid_t pid_ = -1;
    int to_child_ = -1;
    int from_child_ = -1;
};

}  // namespace kaldera::kernel::testing
