#include "tests/support/peers/xvfb.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>

namespace kaldera::test {

namespace {

// How long the server may take to tell its display number.
constexpr auto kStartLimit = std::chrono::seconds(30);

}  // namespace

XvfbPeer::XvfbPeer(const std::string& dir, const std::string& screen) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return;
    }
    // The server writes its display number to the write end, which it inherits.
    ::fcntl(fds[1], F_SETFD, 0);
    peer_ = std::make_unique<Peer>(std::vector<std::string>{"Xvfb", "-displayfd", std::to_string(fds[1]),
                                                            "-screen", "0", screen, "-nolisten", "tcp"},
                                   dir + "/xvfb.log");
    ::close(fds[1]);
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
    while (peer_->started() && std::chrono::steady_clock::now() < deadline) {
        pollfd ready{fds[0], POLLIN, 0};
        if (::poll(&ready, 1, 100) <= 0) {
            continue;
        }
        char c = 0;
        if (::read(fds[0], &c, 1) != 1 || c == '\n') {
            break;
        }
        number += c;
    }
    ::close(fds[0]);
    if (!number.empty()) {
        display_ = ":" + number;
    }
}

}  // namespace kaldera::test
