/*
 * Exercises the socket helpers over real loopback connections: descriptor ownership and
 * close-on-exec, connecting with a time-out, waiting, sending and receiving, refused and stalled
 * connects, name resolution, and the blocking and time-out options. Listener supplies a bound,
 * listening server socket whose address holds the port the kernel picked.
 */
#include "platform/net/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

using namespace kaldera::net;

namespace {

// A listening socket on 127.0.0.1 with an ephemeral port.
struct Listener {
    SocketHandle fd{OpenSocket(AF_INET, SOCK_STREAM)};
    sockaddr_in address{};
    explicit Listener(int backlog = 4) {
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 in the zeroed address lets the kernel pick a free port at bind; getsockname then
        // writes that port back into address, which the tests connect to.
        EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        socklen_t size = sizeof address;
        EXPECT_EQ(::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &size), 0);
        EXPECT_EQ(::listen(fd.get(), backlog), 0);
    }
};

}  // namespace

TEST(Net, DescriptorsAreCloseOnExecAndOwnedOnce) {
    SocketHandle a(OpenSocket(AF_INET, SOCK_STREAM));
    ASSERT_TRUE(a.valid());
    EXPECT_TRUE(::fcntl(a.get(), F_GETFD) & FD_CLOEXEC);
    int raw = a.get();
    SocketHandle b(std::move(a));
    EXPECT_FALSE(a.valid());
    b.Reset();
    // Reset closed the descriptor, so fcntl on the old number fails; the move emptied a, so its
    // destructor closes nothing.
    EXPECT_EQ(::fcntl(raw, F_GETFD), -1);  // closed exactly by the one owner
}

TEST(Net, ConnectWaitSendReceive) {
    Listener listener;
    SocketHandle client(OpenSocket(AF_INET, SOCK_STREAM));
    ASSERT_EQ(ConnectWithTimeout(client.get(), reinterpret_cast<sockaddr*>(&listener.address),
                                 sizeof listener.address, 5000),
              0);
    EXPECT_FALSE(::fcntl(client.get(), F_GETFL) & O_NONBLOCK);  // blocking mode restored
    SocketHandle server(::accept4(listener.fd.get(), nullptr, nullptr, SOCK_CLOEXEC));
    ASSERT_TRUE(server.valid());

    // Nothing has been sent yet, so the 50 ms wait ends with kWaitTimeout.
    EXPECT_EQ(WaitReadable(client.get(), 50), kWaitTimeout);
    EXPECT_EQ(Send(server.get(), "hello", 5), 5);
    EXPECT_EQ(WaitReadable(client.get(), 5000), kWaitReady);
    EXPECT_EQ(BytesReadable(client.get()), 5);
    char buffer[8] = {};
    EXPECT_EQ(Receive(client.get(), buffer, sizeof buffer), 5);

    // A closed peer gives EPIPE, never SIGPIPE (which would end this test program).
    server.Reset();
    ssize_t sent = 0;
    // The first sends after the peer closed can still succeed, because they only queue data until
    // the peer's reset arrives. Up to 50 tries, 10 ms apart (about half a second), give a later
    // send the chance to fail.
    for (int i = 0; i < 50 && sent >= 0; ++i) {
        sent = Send(client.get(), "x", 1);
        usleep(10000);
    }
    EXPECT_EQ(sent, -1);
    // Which errno appears depends on whether the reset was seen before the failing send.
    EXPECT_EQ(errno == EPIPE || errno == ECONNRESET, true);
    EXPECT_EQ(WaitReadable(-1, 0), kWaitError);
    EXPECT_EQ(BytesReadable(-1), -1);
}

TEST(Net, ConnectRefusedAndTimedOut) {
    Listener closed;
    // The port stays in network byte order. Closing the listener then leaves nothing listening on
    // it, so a connect there is refused.
    int port = closed.address.sin_port;
    closed.fd.Reset();
    sockaddr_in refused{};
    refused.sin_family = AF_INET;
    refused.sin_port = static_cast<in_port_t>(port);
    refused.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    SocketHandle client(OpenSocket(AF_INET, SOCK_STREAM));
    EXPECT_EQ(ConnectWithTimeout(client.get(), reinterpret_cast<sockaddr*>(&refused), sizeof refused, 5000),
              ECONNREFUSED);

    // A listener whose backlog is full leaves further connects pending (SYNs dropped): the time-out
    // ends them.
    Listener full(0);
    std::vector<SocketHandle> fillers;
    int result = 0;
    // With a backlog of 0 the first connects may still complete. The loop adds clients until one
    // connect does not return 0, stopping after 8 tries at most.
    for (int i = 0; i < 8 && result == 0; ++i) {
        fillers.emplace_back(OpenSocket(AF_INET, SOCK_STREAM));
        result = ConnectWithTimeout(fillers.back().get(), reinterpret_cast<sockaddr*>(&full.address),
                                    sizeof full.address, 300);
    }
    EXPECT_EQ(result, ETIMEDOUT);
}

TEST(Net, ResolvesNamesAndDottedText) {
    EXPECT_EQ(ResolveIPv4("127.0.0.1").value_or(""), "127.0.0.1");
    EXPECT_EQ(ResolveIPv4("localhost").value_or(""), "127.0.0.1");
    EXPECT_FALSE(ResolveIPv4("").has_value());
    EXPECT_FALSE(ResolveIPv4(std::string(300, 'a') + ".invalid").has_value());
}

TEST(Net, ModesAndOptions) {
    SocketHandle fd(OpenSocket(AF_INET, SOCK_STREAM));
    EXPECT_TRUE(SetNonBlocking(fd.get(), true));
    EXPECT_TRUE(::fcntl(fd.get(), F_GETFL) & O_NONBLOCK);
    EXPECT_TRUE(SetNonBlocking(fd.get(), false));
    EXPECT_FALSE(::fcntl(fd.get(), F_GETFL) & O_NONBLOCK);
    EXPECT_TRUE(SetTimeoutOption(fd.get(), SO_RCVTIMEO, 1500));
    timeval tv{};
    socklen_t size = sizeof tv;
    ASSERT_EQ(::getsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, &size), 0);
    EXPECT_EQ(tv.tv_sec, 1);
    // 1500 ms is stored as 1 s and 500000 µs.
    EXPECT_EQ(tv.tv_usec, 500000);
    EXPECT_FALSE(SetNonBlocking(-1, true));
}
