/*
 * Runs a tiny whois server on a background thread. The constructor binds and listens, then starts
 * Serve. Serve handles one client at a time: it reads a single line, records it, replies with the
 * canned answer or "No match for <line>.", and closes the connection. Queries and ClearQueries
 * share the recorded lines with the test under mutex_. The destructor stops and joins the thread.
 */
#include "tests/dns/canned_whois.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace kaldera::test {

CannedWhois::CannedWhois(std::string address, std::map<std::string, std::string> answers, int port)
    : address_(std::move(address)), answers_(std::move(answers)) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, address_.c_str(), &local.sin_addr);
    // getsockname reads back the bound port, so passing port 0 gets a free port chosen by the
    // kernel and stores it in port_.
    socklen_t length = sizeof local;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 || ::listen(fd, 16) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        ::close(fd);
        // On failure no thread starts and fd_ and port_ keep their initial values.
        return;
    }
    fd_ = fd;
    port_ = ntohs(local.sin_port);
    thread_ = std::thread([this] { Serve(); });
}

CannedWhois::~CannedWhois() {
    // Serve polls with a 50 ms time-out, so it sees stop_ soon. The join comes before the close so
    // the thread never polls a closed descriptor.
    stop_ = true;
    if (thread_.joinable()) {
        thread_.join();
    }
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

std::vector<std::string> CannedWhois::Queries() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return queries_;
}

void CannedWhois::ClearQueries() {
    std::lock_guard<std::mutex> hold(mutex_);
    queries_.clear();
}

void CannedWhois::Serve() {
    while (!stop_) {
        pollfd listen{fd_, POLLIN, 0};
        if (::poll(&listen, 1, 50) != 1) {
            continue;
        }
        int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            continue;
        }
        std::string line;
        char c;
        // Reads byte by byte until a newline. It gives up after 100 idle polls (about 5 s) or when
        // the peer closes.
        for (int waited = 0; waited < 100 && line.find('\n') == std::string::npos;) {
            pollfd in{client, POLLIN, 0};
            if (::poll(&in, 1, 50) != 1) {
                ++waited;
                continue;
            }
            if (::recv(client, &c, 1, 0) != 1) {
                break;
            }
            line += c;
        }
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
            line.pop_back();
        }
        {
            std::lock_guard<std::mutex> hold(mutex_);
            queries_.push_back(line);
        }
        // The lookup needs an exact match once the trailing CR/LF is stripped: "a.test\r\n" looks
        // up "a.test".
        auto found = answers_.find(line);
        std::string answer = found != answers_.end() ? found->second : "No match for " + line + ".\n";
        for (size_t sent = 0; sent < answer.size();) {
            // MSG_NOSIGNAL stops a client that hung up from raising SIGPIPE. The loop resends
            // whatever a partial send left.
            ssize_t n = ::send(client, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) {
                break;
            }
            sent += static_cast<size_t>(n);
        }
        ::close(client);
    }
}

}  // namespace kaldera::test
