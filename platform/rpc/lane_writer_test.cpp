// The sending side of a lane on a real socket pair: nothing blocks, order is kept, and a peer that
// stops reading is found out by time or by size.
#include "platform/rpc/lane_writer.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cstdint>
#include <vector>

#include "platform/net/socket.h"

namespace kaldera::rpc {
namespace {

using Result = LaneWriter::Result;

class LaneWriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        int pair[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        ours_.Reset(pair[0]);
        peer_.Reset(pair[1]);
    }

    // Numbered bytes, so a reader can tell whether anything was lost or reordered.
    static std::vector<std::uint8_t> Chunk(std::size_t size, std::size_t* next) {
        std::vector<std::uint8_t> bytes(size);
        for (auto& byte : bytes) {
            byte = static_cast<std::uint8_t>((*next)++ * 7);
        }
        return bytes;
    }

    // Reads what the peer has now; false when a byte is not the next expected one.
    bool ReadInOrder(std::size_t* expected) {
        std::uint8_t buffer[65536];
        ssize_t got;
        while ((got = net::Receive(peer_.get(), buffer, sizeof buffer, MSG_DONTWAIT)) > 0) {
            for (ssize_t i = 0; i < got; ++i) {
                if (buffer[i] != static_cast<std::uint8_t>((*expected)++ * 7)) {
                    return false;
                }
            }
        }
        return true;
    }

    net::SocketHandle ours_, peer_;
};

TEST_F(LaneWriterTest, WhatTheSocketDoesNotTakeWaitsAndGoesOutInOrder) {
    LaneWriter writer(ours_.get());
    std::size_t next = 0, expected = 0, dropped = 0;
    EXPECT_EQ(writer.Send(Chunk(100, &next), &dropped), Result::kSent);
    // The peer reads nothing: the socket fills, the rest waits; no call blocks.
    Result result = Result::kSent;
    int sends = 0;
    while (result == Result::kSent) {
        result = writer.Send(Chunk(4096, &next), &dropped);
        ++sends;
    }
    EXPECT_EQ(result, Result::kQueued) << sends;
    EXPECT_EQ(writer.Send(Chunk(4096, &next), &dropped), Result::kWaiting);
    EXPECT_EQ(writer.Send(Chunk(10, &next), &dropped), Result::kWaiting);
    // As the peer reads, flushes hand over the rest, in order, until nothing waits.
    const auto now = LaneWriter::Clock::now();
    auto deadline = now;
    for (int round = 0; round < 1000 && result != Result::kSent; ++round) {
        ASSERT_TRUE(ReadInOrder(&expected));
        result = writer.Flush(now, &deadline, &dropped);
        ASSERT_NE(result, Result::kStalled);
    }
    EXPECT_EQ(result, Result::kSent);
    ASSERT_TRUE(ReadInOrder(&expected));
    EXPECT_EQ(expected, next);
    // Straight to the socket again.
    EXPECT_EQ(writer.Send(Chunk(10, &next), &dropped), Result::kSent);
}

TEST_F(LaneWriterTest, APeerThatStopsReadingIsFoundOutByTimeOrBySize) {
    std::size_t next = 0, dropped = 0;
    {
        // By time: the bytes have waited for the stall limit without the peer taking any.
        LaneWriter writer(ours_.get());
        Result result;
        while ((result = writer.Send(Chunk(4096, &next), &dropped)) == Result::kSent) {
        }
        ASSERT_EQ(result, Result::kQueued);
        const auto start = LaneWriter::Clock::now();
        auto deadline = start;
        EXPECT_EQ(writer.Flush(start, &deadline, &dropped), Result::kWaiting);
        EXPECT_GE(deadline, start + kSendStallLimit - std::chrono::seconds(1));
        EXPECT_EQ(writer.Flush(deadline, &deadline, &dropped), Result::kStalled);
        EXPECT_GT(dropped, 0u);
    }
    SetUp();  // a fresh, empty socket pair
    {
        // By size: more waits than a frame of the largest size.
        LaneWriter writer(ours_.get());
        const std::vector<std::uint8_t> big(1 << 20, 1);
        Result result = Result::kSent;
        std::size_t sent = 0;
        while (result == Result::kSent || result == Result::kQueued || result == Result::kWaiting) {
            result = writer.Send(big, &dropped);
            sent += big.size();
            ASSERT_LE(sent, kMaxSendBacklog + 4 * big.size());
        }
        EXPECT_EQ(result, Result::kStalled);
        EXPECT_GT(dropped, kMaxSendBacklog);
    }
    // A peer that is gone: the send fails.
    LaneWriter writer(ours_.get());
    peer_.Reset();
    EXPECT_EQ(writer.Send(Chunk(10, &next), &dropped), Result::kFailed);
}

}  // namespace
}  // namespace kaldera::rpc
