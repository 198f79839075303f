/*
 * Runs one detached thread per process that flushes stalled lanes through Channel::FlushLane.
 * Watch queues an entry under mutex_, starts the thread on first use and writes the eventfd; each
 * round Run takes the queued entries, polls the eventfd and every lane for writability, and
 * flushes the lanes that are writable or overdue.
 */
#include "platform/rpc/send_watch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <iterator>
#include <thread>

#include "platform/rpc/channel.h"
#include "platform/rpc/lane_writer.h"
#include "platform/rpc/thread_pool.h"

namespace kaldera::rpc {

SendWatch& SendWatch::Get() {
    // Never destroyed: its thread runs for the whole process.
    static auto* watch = new SendWatch();
    return *watch;
}

void SendWatch::Watch(std::shared_ptr<Channel> channel, int lane) {
    {
        std::lock_guard lock(mutex_);
        added_.push_back({std::move(channel), lane, std::chrono::steady_clock::now() + kSendStallLimit});
        if (!started_) {
            // The eventfd stays open even if the thread fails to start, so a later Watch reuses
            // it.
            if (wake_fd_ < 0) {
                wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
            }
            // Without a thread now, the next lane watched tries again.
            started_ = StartDetachedThread([this] { Run(); });
        }
    }
    // The write happens after unlocking; repeated writes add to the eventfd counter, which one
    // read in Run clears.
    const std::uint64_t one = 1;
    (void)!::write(wake_fd_, &one, sizeof one);
}

void SendWatch::Run() {
    std::vector<Entry> watched;
    std::vector<pollfd> fds;
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            std::move(added_.begin(), added_.end(), std::back_inserter(watched));
            added_.clear();
        }
        auto now = std::chrono::steady_clock::now();
        int timeout = -1;
        fds.assign(1, pollfd{wake_fd_, POLLIN, 0});
        for (const Entry& entry : watched) {
            fds.push_back({entry.channel->LaneSocket(entry.lane), POLLOUT, 0});
            // Rounded up, so the deadline has passed when poll returns.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(entry.deadline - now).count();
            // Each wait is the time to that lane's deadline, 0 if already past, at most 60 s; e.g.
            // 12.3 ms left gives 13. With no lanes the timeout stays -1 and poll waits for the
            // eventfd alone.
            const int wait = static_cast<int>(std::clamp<std::int64_t>(left, 0, 60'000));
            timeout = timeout < 0 ? wait : std::min(timeout, wait);
        }
        if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));  // out of memory: try again
            continue;
        }
        if (fds[0].revents != 0) {
            std::uint64_t count;
            (void)!::read(wake_fd_, &count, sizeof count);
        }
        now = std::chrono::steady_clock::now();
        for (std::size_t i = 0; i < watched.size(); ++i) {
            Entry& entry = watched[i];
            // Any revents, errors included, or a passed deadline calls FlushLane; a true result
            // ends the watch, and the entry is dropped below.
            if ((fds[i + 1].revents != 0 || now >= entry.deadline) &&
                entry.channel->FlushLane(entry.lane, now, &entry.deadline)) {
                entry.channel.reset();  // a connection may end here, its last reference gone
            }
        }
        std::erase_if(watched, [](const Entry& entry) { return !entry.channel; });
    }
}

}  // namespace kaldera::rpc
