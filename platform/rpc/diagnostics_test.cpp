// The transport's reports: one line per event naming the peer, rate-limited for each kind of event.
#include "platform/rpc/diagnostics.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/net/socket.h"

namespace kaldera::rpc {
namespace {

std::vector<std::string> g_lines;

TEST(RpcDiagnostics, EachKindOfEventHasItsOwnBoundedBudget) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    net::SocketHandle ours(pair[0]), theirs(pair[1]);
    const std::string peer = "[pid " + std::to_string(::getpid()) + " uid " + std::to_string(::getuid()) +
                             " gid " + std::to_string(::getgid()) + "]";

    // Without a sink nothing is reported, and nothing is taken from the budget.
    for (int i = 0; i < kReportBurst; ++i) {
        ReportPeerEvent(PeerEvent::kRefused, ours.get(), {});
    }
    SetDiagnosticSink([](const char* line) { g_lines.emplace_back(line); });

    for (int i = 0; i < 5 * kReportBurst; ++i) {
        ReportPeerEvent(PeerEvent::kProtocolError, ours.get(),
                        "oversized frame (" + std::to_string(i) + " bytes)");
    }
    ASSERT_EQ(g_lines.size(), std::size_t{kReportBurst});
    EXPECT_EQ(g_lines.front(), "Closed RPC connection of peer " + peer + ": oversized frame (0 bytes)\n");
    // A burst of one kind leaves the others their own lines.
    ReportPeerEvent(PeerEvent::kRefused, ours.get(), {});
    ReportPeerEvent(PeerEvent::kStalled, ours.get(), "it stopped reading");
    ASSERT_EQ(g_lines.size(), std::size_t{kReportBurst} + 2);
    EXPECT_EQ(g_lines[kReportBurst], "Refused RPC peer " + peer + "\n");
    EXPECT_EQ(g_lines[kReportBurst + 1], "Closed RPC connection of peer " + peer + ": it stopped reading\n");
    SetDiagnosticSink(nullptr);
}

}  // namespace
}  // namespace kaldera::rpc
