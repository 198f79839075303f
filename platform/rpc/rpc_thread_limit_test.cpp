// The transport when threads run out: a connection that no thread can serve is closed and reported,
// a call task that no new thread can take waits in the pool, and the process goes on. The test process
// runs under a thread ceiling of its own (a pids cgroup, or RLIMIT_NPROC), so the machine is never
// short of threads; its clients are bare sockets, which need no thread.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "platform/net/socket.h"
#include "platform/rpc/diagnostics.h"
#include "platform/rpc/message.h"
#include "platform/rpc/rpc_test_fixture.h"
#include "platform/rpc/thread_pool.h"
#include "platform/rpc/wire.h"
#include "tests/support/thread_ceiling.h"

namespace kaldera::rpc::test {
namespace {

std::mutex g_reports_mutex;
std::vector<std::string> g_reports;

std::vector<std::string> Reports() {
    std::lock_guard lock(g_reports_mutex);
    return g_reports;
}

class RpcThreadLimitTest : public ::testing::Test {
protected:
    void SetUp() override { KALDERA_REQUIRE_THREAD_CEILING(ceiling_); }

    kaldera::test::TempRoot root_;
    std::unique_ptr<kaldera::test::ThreadCeiling> ceiling_;
};

// A client whose connection gets no thread, for its Hello or for its reader, is closed and reported;
// the connection is not left counted as served (the server could never end for want of clients), and
// once threads can start the next client is served.
TEST_F(RpcThreadLimitTest, AConnectionThatNoThreadCanServeIsClosedAndReported) {
    SetDiagnosticSink([](const char* line) {
        std::lock_guard lock(g_reports_mutex);
        g_reports.emplace_back(line);
    });
    std::unique_ptr<LocalServer> server;
    ASSERT_EQ(LocalServer::Start(kTestAppId, &server), S_OK);
    const std::string path = AppIdSocketPath(kTestAppId);
    const std::string closed = "Closed RPC connection of peer [pid " + std::to_string(::getpid()) + " uid " +
                               std::to_string(::getuid()) + " gid " + std::to_string(::getgid()) +
                               "]: no thread could be started to serve it: " + std::strerror(EAGAIN) + "\n";
    // 0: no thread for the connection's Hello; 1: one for its Hello, none for its reader.
    for (const long threads : {0L, 1L}) {
        SCOPED_TRACE(threads);
        ASSERT_TRUE(ceiling_->Allow(threads)) << ceiling_->what();
        int error = 0;
        net::SocketHandle client = ConnectUnix(path, &error);
        ASSERT_TRUE(client.valid()) << std::strerror(error);
        ByteWriter hello;
        hello.Begin(FrameType::kHello, 0);
        WriteHello(hello, HelloMessage{});
        hello.Finish();
        (void)SendAll(client.get(), hello.bytes().data(), hello.bytes().size());
        char buffer[256];
        while (net::Receive(client.get(), buffer, sizeof buffer) > 0) {
        }
        EXPECT_TRUE(PollUntil([&] { return Reports().size() == static_cast<std::size_t>(threads + 1); }));
        EXPECT_EQ(Reports().back(), closed);
        EXPECT_EQ(ServedConnectionCount(), 0u);
    }
    ceiling_->Lift();
    int error = 0;
    std::shared_ptr<Channel> channel;
    EXPECT_EQ(Channel::Connect(ConnectUnix(path, &error), &channel), S_OK);
    EXPECT_TRUE(channel && channel->alive());
    EXPECT_EQ(ServedConnectionCount(), 1u);
    EXPECT_EQ(Reports().size(), 2u);
    SetDiagnosticSink(nullptr);
}

// A server that cannot start the thread that accepts its connections is not started: the caller gets
// the error, the AppID is not served and its socket is gone; once threads can start, it starts.
TEST_F(RpcThreadLimitTest, AServerWithoutAnAcceptingThreadIsNotStarted) {
    std::unique_ptr<LocalServer> server;
    ASSERT_TRUE(ceiling_->Allow(0)) << ceiling_->what();
    EXPECT_EQ(LocalServer::Start(kTestAppId, &server), com::HresultFromWin32(EAGAIN));
    EXPECT_EQ(server, nullptr);
    EXPECT_FALSE(ServesAppId(kTestAppId));
    EXPECT_NE(::access(AppIdSocketPath(kTestAppId).c_str(), F_OK), 0);
    ceiling_->Lift();
    EXPECT_EQ(LocalServer::Start(kTestAppId, &server), S_OK);
    EXPECT_TRUE(ServesAppId(kTestAppId));
}

// A task posted when the pool needs a new thread and none can start waits in the pool; the pool's
// count of threads stays true, so the next post that can start one does, and both tasks run.
TEST_F(RpcThreadLimitTest, ATaskWithoutAThreadWaitsForOne) {
    auto* pool = new ThreadPool(0, 8);  // never destroyed: its threads are detached
    std::atomic<int> ran{0};
    ASSERT_TRUE(ceiling_->Allow(0)) << ceiling_->what();
    pool->Post([&] { ++ran; });
    EXPECT_EQ(ran, 0);
    ceiling_->Lift();
    pool->Post([&] { ++ran; });
    EXPECT_TRUE(PollUntil([&] { return ran == 2; }));
}

}  // namespace
}  // namespace kaldera::rpc::test
