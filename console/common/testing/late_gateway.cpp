#include "console/common/testing/late_gateway.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace watchmere::testing {

LateGateway::LateGateway(int port, std::string body, std::function<void()> beforeAnswer,
                         std::function<void()> afterAnswer)
    : body_(std::move(body)), beforeAnswer_(std::move(beforeAnswer)), afterAnswer_(std::move(afterAnswer)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 1) != 0) {
        return;
    }
    notifier_ = std::make_unique<QSocketNotifier>(listener_, QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { Answer(); });
}

LateGateway::~LateGateway() {
    notifier_.reset();
    if (listener_ >= 0) {
        ::close(listener_);
    }
}

void LateGateway::Answer() {
    notifier_->setEnabled(false);
    if (beforeAnswer_) {
        beforeAnswer_();
    }
    const int peer = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (peer < 0) {
        return;
    }
    const timeval wait{10, 0};  // bounded reads
    (void)::setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    std::string request;
    char buffer[1024];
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
    while (::read(peer, buffer, sizeof buffer) > 0) {  // until the console has read it all
    }
    ::close(peer);
    if (afterAnswer_) {
        afterAnswer_();
    }
}

}  // namespace watchmere::testing
