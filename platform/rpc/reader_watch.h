// The watch over readers that serve a request themselves.
//
// A lane's reader that reads a request serves it on its own thread and offers the reading meanwhile
// (Channel::ReadLoop). Handing the reading to a pool thread at once would cost a wake-up per call that
// is wasted whenever the request is quickly served (the reader then takes the reading back). So the
// offer is taken only when it is needed: at once when the serving thread is about to wait for a reply
// (a nested call, whose reply may come on that very lane: Channel::Request), and by this watch when
// the request is still being served after kReaderGrace (a long or blocked call must not hold up the
// lane's other requests for long).
//
// One thread per process scans the watched connections every kReaderGrace while offers are being
// made, and sleeps without a time-out after a quiet spell, until the next offer.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace kaldera::rpc {

class Channel;

inline constexpr auto kReaderGrace = std::chrono::milliseconds(1);

class ReaderWatch {
public:
    // The process's watch (its thread starts with the first connection watched).
    static ReaderWatch& Get();

    // Watches `channel` until it is destroyed.
    void Watch(std::weak_ptr<Channel> channel);
    // A reader has offered its reading (a sequentially consistent store): wakes the watch when it
    // sleeps without a time-out.
    void Offered() {
        if (parked_.load()) {
            Wake();
        }
    }

private:
    ReaderWatch() = default;
    void Wake();
    void Run();
    // Hands over the readings offered longer than kReaderGrace ago; true when any offer is open.
    // Called with `lock` held; releases it meanwhile.
    bool Scan(std::unique_lock<std::mutex>& lock);

    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<std::weak_ptr<Channel>> channels_;
    bool started_ = false;
    std::atomic<bool> parked_{false};
};

}  // namespace kaldera::rpc
