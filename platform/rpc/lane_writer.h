// The sending side of one socket of a connection (a lane).
//
// A frame goes straight to the socket when nothing waits before it and the socket takes it whole;
// whatever the socket does not take at once waits here, in order, and goes out as the peer reads
// (the send watch calls Flush when the socket is writable: send_watch.h). So no thread ever blocks in
// a send: a peer that sends requests and never reads the replies cannot pin the threads that serve
// it, nor hold the lane's lock.
//
// A peer that takes nothing for kSendStallLimit while bytes wait for it, or lets more than
// kMaxSendBacklog bytes pile up, has stalled: its connection is to be closed (and only that one).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "platform/rpc/wire.h"

namespace kaldera::rpc {

inline constexpr auto kSendStallLimit = std::chrono::seconds(10);
// Room for one frame of the largest size behind what waits already.
inline constexpr std::size_t kMaxSendBacklog = kMaxFrameBody;

class LaneWriter {
public:
    using Clock = std::chrono::steady_clock;

    enum class Result {
        kSent,     // everything went out; nothing waits
        kQueued,   // bytes wait now and did not before: the lane needs watching
        kWaiting,  // bytes wait, as they did before
        kFailed,   // the socket failed (the peer is gone); nothing waits any more
        kStalled,  // the peer stalled (see above); nothing waits any more
    };

    // `fd` is the lane's socket, owned by the caller, which outlives this writer.
    explicit LaneWriter(int fd) : fd_(fd) {}
    LaneWriter(const LaneWriter&) = delete;
    LaneWriter& operator=(const LaneWriter&) = delete;

    // Sends the bytes of one or more whole frames, or queues what the socket does not take. On
    // kStalled, *dropped gets the number of bytes that were waiting.
    [[nodiscard]] Result Send(std::span<const std::uint8_t> bytes, std::size_t* dropped);
    // Hands the socket what waits: kSent when nothing waits any more, else kWaiting with *deadline set
    // to when the peer will count as stalled if it takes nothing until then; or kFailed, or kStalled
    // (with *dropped as above).
    [[nodiscard]] Result Flush(Clock::time_point now, Clock::time_point* deadline, std::size_t* dropped);

private:
    // Sends from `data` without blocking; false on a socket error. *sent gets what the socket took.
    bool SendNow(const std::uint8_t* data, std::size_t size, std::size_t* sent) const;
    // Drops what waits and gives its size. Needs mutex_.
    std::size_t Drop();
    std::size_t waiting() const { return backlog_.size() - taken_; }

    const int fd_;
    std::mutex mutex_;
    std::vector<std::uint8_t> backlog_;  // [taken_, size) waits to be sent
    std::size_t taken_ = 0;
    Clock::time_point last_progress_{};  // when the socket last took bytes (or they began to wait)
};

}  // namespace kaldera::rpc
