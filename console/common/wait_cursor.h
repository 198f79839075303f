// The hourglass pointer for the length of a blocking call: set on construction, restored on
// destruction or by an earlier Restore().
#pragma once

#include <QApplication>

namespace watchmere {

class WaitCursor {
public:
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { Restore(); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;

    void Restore() {
        if (active_) {
            active_ = false;
            QApplication::restoreOverrideCursor();
        }
    }

private:
    bool active_ = true;
};

}  // namespace watchmere
