/*
 * Serves one HTTP reply from the event loop. The socket notifier fires when a connection waits,
 * and Answer disables it so only that one connection is served. Answer runs the before hook, reads
 * the request headers, sends the fixed body and half-closes. It then drains until the console
 * closes its end, and only then runs the after hook.
 */
#include "console/common/testing/late_gateway.h"

#include <sys/socket.h>
#include <unistd.h>

namespace watchmere::testing {

LateGateway::LateGateway(int port, std::string body, std::function<void()> beforeAnswer,
                         std::function<void()> afterAnswer)
    : listener_(port, 1),
      body_(std::move(body)),
      beforeAnswer_(std::move(beforeAnswer)),
      afterAnswer_(std::move(afterAnswer)) {
    // If binding failed no notifier exists, so Answer never runs.
    if (listener_.listening()) {
        notifier_ = std::make_unique<QSocketNotifier>(listener_.fd(), QSocketNotifier::Read);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { Answer(); });
    }
}

LateGateway::~LateGateway() = default;

void LateGateway::Answer() {
    notifier_->setEnabled(false);
    if (beforeAnswer_) {
        beforeAnswer_();
    }
    const int peer = ::accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC);
    if (peer < 0) {
        return;
    }
    const timeval wait{10, 0};  // bounded reads
    (void)::setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    std::string request;
    char buffer[1024];
    // Reads until the blank line that ends the headers, or until an error, end of stream or the
    // ten-second timeout; a request body is not read.
    while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t got = ::read(peer, buffer, sizeof buffer);
        if (got <= 0) {
            break;
        }
        request.append(buffer, static_cast<std::size_t>(got));
    }
    const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body_.size()) +
                              "\r\nConnection: close\r\n\r\n" + body_;
    (void)!::write(peer, reply.data(), reply.size());
    ::shutdown(peer, SHUT_WR);
    // The after hook runs only once the console has closed its end of the connection.
    while (::read(peer, buffer, sizeof buffer) > 0) {  // until the console has read it all
    }
    ::close(peer);
    if (afterAnswer_) {
        afterAnswer_();
    }
}

}  // namespace watchmere::testing
