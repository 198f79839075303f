// The watch over lanes whose peer has not taken everything sent to it yet (lane_writer.h).
//
// One thread per process waits in poll until such a lane's socket is writable, then hands it what
// waits (Channel::FlushLane); a lane whose peer takes nothing for kSendStallLimit has its connection
// closed there. The thread starts with the first lane watched and sleeps without a time-out while no
// lane is watched.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

namespace kaldera::rpc {

class Channel;

class SendWatch {
public:
    // The process's watch.
    static SendWatch& Get();

    // Watches lane `lane` of `channel` until nothing waits on it any more (or its connection closed).
    void Watch(std::shared_ptr<Channel> channel, int lane);

private:
    struct Entry {
        std::shared_ptr<Channel> channel;
        int lane = 0;
        std::chrono::steady_clock::time_point deadline;
    };

    SendWatch() = default;
    void Run();

    std::mutex mutex_;
    std::vector<Entry> added_;  // handed to the thread at its next round
    int wake_fd_ = -1;          // eventfd: a lane was added (open for the life of the process)
    bool started_ = false;
};

}  // namespace kaldera::rpc
