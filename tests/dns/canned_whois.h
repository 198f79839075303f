// A whois server of canned registry answers, for what no real registry does on loopback: it listens on
// <address>:43, reads one query line per connection, answers with the text stored for that query (or
// "No match for <query>.") with LF line ends and closes. It records the queries it was asked.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kaldera::test {

class CannedWhois {
public:
    CannedWhois(std::string address, std::map<std::string, std::string> answers, int port = 43);
    ~CannedWhois();
    CannedWhois(const CannedWhois&) = delete;
    CannedWhois& operator=(const CannedWhois&) = delete;

    bool listening() const { return fd_ >= 0; }
    std::vector<std::string> Queries() const;
    void ClearQueries();
    // Port actually bound (for port 0).
    int port() const { return port_; }

private:
    void Serve();

    std::string address_;
    std::map<std::string, std::string> answers_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<std::string> queries_;
    std::thread thread_;
};

}  // namespace kaldera::test
