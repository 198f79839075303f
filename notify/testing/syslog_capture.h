// Test helper of the notification library: the records that reach the syslog socket of the current
// root (the event log and the debugger output, platform/svc/event_log.h).
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/svc/event_log.h"
#include "tests/support/test_support.h"

namespace kaldera::notify {

// Collects the records of the syslog socket of the current root, while it lives:
// text() holds each record's message followed by "\n", records() the datagrams as they came.
class SyslogCapture {
public:
    SyslogCapture() : sink_(svc::SyslogSocketPath()), reader_([this] { Read(); }) {}
    ~SyslogCapture() {
        stop_ = true;
        reader_.join();
    }
    bool bound() const { return sink_.bound(); }
    std::string text() const {
        std::lock_guard lock(mutex_);
        return text_;
    }
    std::vector<std::string> records() const {
        std::lock_guard lock(mutex_);
        return records_;
    }
    bool WaitFor(const std::string& pattern, std::chrono::milliseconds timeout) const {
        return test::PollUntil([&] { return text().find(pattern) != std::string::npos; }, timeout);
    }

private:
    void Read() {
        while (!stop_) {
            if (std::optional<std::string> record = sink_.Next(std::chrono::milliseconds(50))) {
                std::lock_guard lock(mutex_);
                text_ += test::SyslogMessage(*record) + "\n";
                records_.push_back(std::move(*record));
            }
        }
    }

    test::DatagramSink sink_;
    mutable std::mutex mutex_;
    std::string text_;
    std::vector<std::string> records_;
    std::atomic<bool> stop_{false};
    std::thread reader_;
};

}  // namespace kaldera::notify
