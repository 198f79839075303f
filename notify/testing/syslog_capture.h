// Test helper of the notification library: the records that reach the syslog socket of the current
// root (the event log and the debugger output, platform/svc/event_log.h).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/svc/event_log.h"
#include "tests/support/test_support.h"

namespace kaldera::notify {

// Collects the records of the syslog socket of the current root, while it lives:
// text() holds each record's message followed by "\n", records() the datagrams as they came. A record
// is sent synchronously, so both include every record sent before they are called: they first take
// what is still queued on the socket. A reader keeps the queue short meanwhile (the kernel holds only a
// few datagrams for a reader that does not read).
class SyslogCapture {
public:
    SyslogCapture() : sink_(svc::SyslogSocketPath()), reader_([this] { Read(); }) {}
    ~SyslogCapture() {
        stop_ = true;
        reader_.join();
    }
    // False outside a test's own root (KALDERA_ROOT unset): the socket would be the machine's
    // /dev/log, which tests running side by side would share with each other and with a syslog daemon.
    bool bound() const {
        const char* root = std::getenv("KALDERA_ROOT");
        return root != nullptr && *root != '\0' && sink_.bound();
    }
    std::string text() {
        std::lock_guard lock(mutex_);
        TakeQueued();
        return text_;
    }
    std::vector<std::string> records() {
        std::lock_guard lock(mutex_);
        TakeQueued();
        return records_;
    }
    bool WaitFor(const std::string& pattern, std::chrono::milliseconds timeout) {
        return test::PollUntil([&] { return text().find(pattern) != std::string::npos; }, timeout);
    }

private:
    void Read() {
        while (!stop_) {
            {
                std::lock_guard lock(mutex_);
                TakeQueued();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    // Under mutex_: every record queued on the socket now, in the order sent.
    void TakeQueued() {
        while (std::optional<std::string> record = sink_.Next(std::chrono::milliseconds(0))) {
            text_ += test::SyslogMessage(*record) + "\n";
            records_.push_back(std::move(*record));
        }
    }

    test::DatagramSink sink_;
    std::mutex mutex_;
    std::string text_;
    std::vector<std::string> records_;
    std::atomic<bool> stop_{false};
    std::thread reader_;
};

}  // namespace kaldera::notify
