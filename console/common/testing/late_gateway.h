// A gateway on loopback that answers one HTTP request from inside the window's event loop, with a
// hook before the answer and one after the console has read it all: tests use it to make something
// happen (a form deleted, the window closed) while a fetch of the console waits.
#pragma once

#include <QSocketNotifier>
#include <functional>
#include <memory>
#include <string>

#include "tests/support/test_support.h"

namespace watchmere::testing {

class LateGateway {
public:
    // Listens on 127.0.0.1:port; `body` is the answer's text. listening() tells whether it could bind.
    LateGateway(int port, std::string body, std::function<void()> beforeAnswer,
                std::function<void()> afterAnswer);
    ~LateGateway();
    LateGateway(const LateGateway&) = delete;
    LateGateway& operator=(const LateGateway&) = delete;

    bool listening() const { return listener_.listening(); }

private:
    void Answer();

    kaldera::test::LoopbackListener listener_;
    std::string body_;
    std::function<void()> beforeAnswer_;
    std::function<void()> afterAnswer_;
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace watchmere::testing
