/*
 * Sends bytes on a lane socket without blocking and keeps the unsent tail in backlog_ from taken_
 * onward, under mutex_. Send writes straight to the socket only when nothing waits; otherwise it
 * appends behind the backlog, so frames keep their order. Flush is called when the socket is
 * writable. It hands over what waits, tracks last_progress_ and reports a stall by time or by
 * size. It drops the backlog on every result that ends waiting.
 */
#include "platform/rpc/lane_writer.h"

#include <sys/socket.h>

#include <cerrno>

#include "platform/net/socket.h"

namespace kaldera::rpc {

bool LaneWriter::SendNow(const std::uint8_t* data, std::size_t size, std::size_t* sent) const {
    *sent = 0;
    while (*sent < size) {
        const ssize_t n = net::Send(fd_, data + *sent, size - *sent, MSG_DONTWAIT);
        if (n > 0) {
            *sent += static_cast<std::size_t>(n);
            continue;
        }
        // A zero return or any error other than would-block counts as failure; would-block returns
        // true with *sent short of size.
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
    return true;
}

std::size_t LaneWriter::Drop() {
    const std::size_t dropped = waiting();
    // Swapping with an empty vector releases the capacity, which clear() would keep.
    std::vector<std::uint8_t>().swap(backlog_);  // a stall may have left a large buffer
    taken_ = 0;
    return dropped;
}

LaneWriter::Result LaneWriter::Send(std::span<const std::uint8_t> bytes, std::size_t* dropped) {
    std::lock_guard lock(mutex_);
    if (waiting() > 0) {
        // Behind what waits, so the peer gets the frames in order.
        if (waiting() > kMaxSendBacklog) {
            *dropped = Drop();
            return Result::kStalled;
        }
        backlog_.insert(backlog_.end(), bytes.begin(), bytes.end());
        return Result::kWaiting;
    }
    std::size_t sent = 0;
    if (!SendNow(bytes.data(), bytes.size(), &sent)) {
        return Result::kFailed;
    }
    if (sent == bytes.size()) {
        return Result::kSent;
    }
    backlog_.assign(bytes.begin() + static_cast<std::ptrdiff_t>(sent), bytes.end());
    taken_ = 0;
    // The stall clock starts when bytes begin to wait.
    last_progress_ = Clock::now();
    return Result::kQueued;
}

LaneWriter::Result LaneWriter::Flush(Clock::time_point now, Clock::time_point* deadline,
                                     std::size_t* dropped) {
    std::lock_guard lock(mutex_);
    if (waiting() == 0) {
        return Result::kSent;
    }
    std::size_t sent = 0;
    if (!SendNow(backlog_.data() + taken_, waiting(), &sent)) {
        (void)Drop();
        return Result::kFailed;
    }
    taken_ += sent;
    if (waiting() == 0) {
        (void)Drop();
        return Result::kSent;
    }
    if (sent > 0) {
        last_progress_ = now;
    } else if (now - last_progress_ >= kSendStallLimit) {
        *dropped = Drop();
        return Result::kStalled;
    }
    // Compacts once more than half is sent: with 100 bytes and taken_ 60, the 60 are erased and 40
    // remain from index 0.
    if (taken_ > backlog_.size() / 2) {
        backlog_.erase(backlog_.begin(), backlog_.begin() + static_cast<std::ptrdiff_t>(taken_));
        taken_ = 0;
    }
    *deadline = last_progress_ + kSendStallLimit;
    return Result::kWaiting;
}

}  // namespace kaldera::rpc
