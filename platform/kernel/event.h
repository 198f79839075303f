// Events: a signalled/not-signalled flag that threads wait for.
#pragma once

#include "platform/kernel/wait.h"

namespace kaldera::kernel {

enum class ResetMode {
    kManual,  // stays signalled until Reset; a Set releases every waiting thread
    kAuto,    // a successful wait resets it; a Set releases one waiting thread
};

class Event final : public Waitable {
public:
    explicit Event(ResetMode mode = ResetMode::kAuto, bool initially_set = false);
    ~Event();

    void Set();
    void Reset();

private:
    bool TryAcquireLocked(bool* abandoned) override;

    const ResetMode mode_;
    bool signalled_;
};

}  // namespace kaldera::kernel
