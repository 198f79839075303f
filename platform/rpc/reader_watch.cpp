#include "platform/rpc/reader_watch.h"

#include "platform/rpc/channel.h"
#include "platform/rpc/thread_pool.h"

namespace kaldera::rpc {

namespace {
// Scans without an offer seen before the watch sleeps without a time-out.
constexpr int kQuietScans = 50;
}  // namespace

ReaderWatch& ReaderWatch::Get() {
    // Never destroyed: its thread runs for the whole process.
    static auto* watch = new ReaderWatch();
    return *watch;
}

void ReaderWatch::Watch(std::weak_ptr<Channel> channel) {
    std::lock_guard lock(mutex_);
    channels_.push_back(std::move(channel));
    if (!started_) {
        // Without a thread now, the next connection watched tries again; meanwhile readings are
        // handed over only by the callers that wait for replies.
        started_ = StartDetachedThread([this] { Run(); });
    }
}

void ReaderWatch::Wake() {
    {
        std::lock_guard lock(mutex_);
        parked_.store(false);
    }
    wake_.notify_one();
}

bool ReaderWatch::Scan(std::unique_lock<std::mutex>& lock) {
    std::vector<std::shared_ptr<Channel>> alive;
    std::erase_if(channels_, [&](const std::weak_ptr<Channel>& weak) {
        auto channel = weak.lock();
        if (!channel) {
            return true;
        }
        alive.push_back(std::move(channel));
        return false;
    });
    lock.unlock();
    bool open = false;
    for (const auto& channel : alive) {
        open = channel->HandOverStalledReading(kReaderGrace) || open;
    }
    alive.clear();  // a connection may end here: outside the lock
    lock.lock();
    return open;
}

void ReaderWatch::Run() {
    int quiet = 0;
    std::unique_lock lock(mutex_);
    for (;;) {
        quiet = Scan(lock) ? 0 : quiet + 1;
        if (quiet < kQuietScans) {
            wake_.wait_for(lock, kReaderGrace);
            continue;
        }
        // Quiet: sleep until a reader offers again. The flag is raised before one more look, and a
        // reader raises its offer before it looks at the flag (both sequentially consistent), so an
        // offer is either seen by that look or wakes this thread.
        parked_.store(true);
        if (Scan(lock)) {
            parked_.store(false);
            quiet = 0;
            continue;
        }
        wake_.wait(lock, [this] { return !parked_.load(); });
        quiet = 0;
    }
}

}  // namespace kaldera::rpc
