// Shared by the POP3 and SMTP reply-reader fuzz targets: the fuzz input plays the server. It is cut
// into replies at each "\xff\xfe"; a thread answers each command line of the client with the next
// reply (or sends it anyway when no command comes within a moment, as the rest of a message), then
// ends its side of the stream. The client end of the socket pair is handed to the client under test,
// whose deadline bounds every input.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace quillet::fuzz {

class ReplyPeer {
public:
    static constexpr size_t kMaxInput = 64 * 1024;
    static constexpr size_t kMaxReplies = 16;

    ReplyPeer(const uint8_t* data, size_t size) {
        std::string_view input(reinterpret_cast<const char*>(data), size < kMaxInput ? size : kMaxInput);
        while (replies_.size() < kMaxReplies) {
            size_t cut = input.find("\xff\xfe");
            replies_.emplace_back(input.substr(0, cut));
            if (cut == std::string_view::npos) {
                break;
            }
            input.remove_prefix(cut + 2);
        }
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
            return;
        }
        client_ = pair[0];
        server_ = pair[1];
        thread_ = std::thread([this] { Serve(); });
    }
    ~ReplyPeer() {
        if (thread_.joinable()) {
            thread_.join();
        }
        if (server_ >= 0) {
            ::close(server_);
        }
    }
    ReplyPeer(const ReplyPeer&) = delete;
    ReplyPeer& operator=(const ReplyPeer&) = delete;

    // The client's end; the caller's client takes it over (and closes it).
    int TakeClient() {
        int fd = client_;
        client_ = -1;
        return fd;
    }

private:
    // True when a whole command line arrived within `ms`.
    bool AwaitCommand(int ms) {
        char c;
        for (;;) {
            pollfd entry{server_, POLLIN, 0};
            if (::poll(&entry, 1, ms) <= 0 || ::recv(server_, &c, 1, 0) != 1) {
                return false;
            }
            if (c == '\n') {
                return true;
            }
        }
    }
    void Serve() {
        for (const std::string& reply : replies_) {
            // Each reply answers the client's next command, or, when none comes within a moment, goes
            // out as more of the current answer (the lines of a message).
            AwaitCommand(100);
            if (!reply.empty() && ::send(server_, reply.data(), reply.size(), MSG_NOSIGNAL) < 0) {
                break;
            }
        }
        ::shutdown(server_, SHUT_WR);
        // Take whatever else the client sends until it closes (its QUIT), so it never blocks on us.
        char sink[512];
        for (;;) {
            pollfd entry{server_, POLLIN, 0};
            if (::poll(&entry, 1, 3000) <= 0 || ::recv(server_, sink, sizeof sink, 0) <= 0) {
                break;
            }
        }
    }

    std::vector<std::string> replies_;
    int client_ = -1;
    int server_ = -1;
    std::thread thread_;
};

}  // namespace quillet::fuzz
