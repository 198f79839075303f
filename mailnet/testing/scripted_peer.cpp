/*
 * Implements the step builders and the server behind the scripted peer. The constructor binds a
 * loopback listener, reads back the port the kernel gave and starts one thread running Serve.
 * Serve accepts one connection at a time and hands it to Play, which walks the script and returns
 * when the script ends, the client leaves or stop_ is set. Every wait in both polls with a 50 ms
 * time-out or sleeps 5 ms, so the destructor's stop_ ends any step. lines_ and received_ are
 * shared with the test thread under mutex_.
 */
#include "mailnet/testing/scripted_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace quillet::testing {

Step Send(std::string bytes) {
    return Step{Step::kSend, std::move(bytes), {}};
}
Step ExpectLine() {
    return Step{Step::kExpectLine, {}, {}};
}
Step Pause(std::chrono::milliseconds pause) {
    return Step{Step::kPause, {}, pause};
}
Step Close() {
    return Step{Step::kClose, {}, {}};
}
Step Silence() {
    return Step{Step::kSilence, {}, {}};
}
Step Repeat(std::string bytes, std::chrono::milliseconds every) {
    return Step{Step::kRepeat, std::move(bytes), every};
}

ScriptedPeer::ScriptedPeer(int port, std::vector<Step> script) : script_(std::move(script)) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Lets a fixed port be bound again while an earlier connection on it is still in TIME_WAIT.
    int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // On any failure listen_fd_ is -1, port_ stays 0 and no thread starts, so listening() reports
    // false.
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listen_fd_, 8) != 0 ||
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        ::close(listen_fd_);
        listen_fd_ = -1;
        return;
    }
    // With port 0 the kernel picked a free port, and getsockname is the only way to learn it.
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
}

ScriptedPeer::~ScriptedPeer() {
    // Set before the join: Serve and Play leave their loops only once they see it.
    stop_ = true;
    if (thread_.joinable()) {
        thread_.join();
    }
    // Closed only after the join, so Serve never polls a closed descriptor.
    if (listen_fd_ >= 0) {
        ::close(listen_fd_);
    }
}

std::vector<std::string> ScriptedPeer::Lines() const {
    std::lock_guard guard(mutex_);
    return lines_;
}

std::string ScriptedPeer::Received() const {
    std::lock_guard guard(mutex_);
    return received_;
}

void ScriptedPeer::Serve() {
    while (!stop_) {
        pollfd entry{listen_fd_, POLLIN, 0};
        // A time-out or an interrupted poll just re-checks stop_.
        if (::poll(&entry, 1, 50) <= 0) {
            continue;
        }
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        // Counted before Play, so a connection still being played is already included.
        ++connections_;
        Play(fd);
        ::close(fd);
    }
}

void ScriptedPeer::Play(int fd) {
    // Reads one byte at a time while waiting for a line, so nothing after the line is taken from the
    // client's later commands; polls so that the destructor can end any step.
    auto readByte = [&](char* c) -> int {
        while (!stop_) {
            pollfd entry{fd, POLLIN, 0};
            int ready = ::poll(&entry, 1, 50);
            if (ready < 0 && errno != EINTR) {
                return -1;
            }
            if (ready > 0) {
                ssize_t got = ::recv(fd, c, 1, 0);
                if (got == 1) {
                    std::lock_guard guard(mutex_);
                    received_ += *c;
                }
                // 1 is a byte; 0 means the client closed; negative is an error, and callers loop
                // only while 1.
                return static_cast<int>(got);
            }
        }
        // Reached only when stop_ was set during the wait.
        return -1;
    };
    // Sends all of `bytes`, waiting while the client's buffers are full; false when the client is gone
    // or the peer is being destroyed.
    auto sendAll = [&](const std::string& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            if (stop_) {
                return false;
            }
            pollfd entry{fd, POLLOUT, 0};
            if (::poll(&entry, 1, 50) <= 0) {
                continue;
            }
            // MSG_NOSIGNAL turns a vanished client into an error instead of SIGPIPE; MSG_DONTWAIT
            // keeps a full buffer from blocking past stop_. A partial send just advances done.
            ssize_t sent = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent < 0 && (errno == EAGAIN || errno == EINTR)) {
                continue;
            }
            if (sent <= 0) {
                return false;
            }
            done += static_cast<size_t>(sent);
        }
        return true;
    };
    auto pause = [&](std::chrono::milliseconds length) {
        auto until = std::chrono::steady_clock::now() + length;
        while (!stop_ && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    };
    for (const Step& step : script_) {
        switch (step.kind) {
            case Step::kSend:
                if (!sendAll(step.bytes)) {
                    return;
                }
                break;
            case Step::kRepeat:
                // Ends only when sendAll fails, either because the client is gone or because stop_
                // is set; a zero pause sends back to back.
                while (sendAll(step.bytes)) {
                    pause(step.pause);
                }
                return;
            case Step::kExpectLine: {
                std::string line;
                char c;
                while (readByte(&c) == 1) {
                    line += c;
                    if (c == '\n') {
                        break;
                    }
                }
                std::lock_guard guard(mutex_);
                lines_.push_back(line);
                // A line without LF means readByte stopped early; the partial, possibly empty,
                // line is still recorded before the connection is dropped.
                if (line.empty() || line.back() != '\n') {
                    return;  // the client closed
                }
                break;
            }
            case Step::kPause:
                pause(step.pause);
                break;
            case Step::kClose:
                // Serve closes fd once Play returns.
                return;
            case Step::kSilence: {
                char c;
                while (readByte(&c) == 1) {
                }
                return;
            }
        }
    }
    // Script done: keep the connection until the client closes it, recording what it sends.
    char c;
    // Ends on the client's close, an error or stop_.
    while (readByte(&c) == 1) {
    }
}

}  // namespace quillet::testing
