// A real X display for tests: Xvfb with one screen of a given size (a 1024x768 screen is the size a
// window must fit), started in the foreground with -displayfd, so it picks a free display number
// itself and no two tests collide. Clients reach it through DISPLAY=display().
#pragma once

#include <memory>
#include <string>

#include "tests/support/test_support.h"

namespace kaldera::test {

class XvfbPeer {
public:
    // `dir` receives the server's log; `screen` is Xvfb's "WIDTHxHEIGHTxDEPTH".
    explicit XvfbPeer(const std::string& dir, const std::string& screen = "1024x768x24");

    bool started() const { return !display_.empty(); }
    // ":N", the value for DISPLAY; empty when the server did not come up.
    const std::string& display() const { return display_; }

private:
    std::unique_ptr<Peer> peer_;
    std::string display_;
};

}  // namespace kaldera::test
