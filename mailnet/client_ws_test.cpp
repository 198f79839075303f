/*
 * Tests CClientWS against a ScriptedPeer, which plays a fixed script of sends, pauses, silences
 * and closes on a loopback port and records what it reads. Most tests create a client, connect it
 * to such a peer and then check return codes. Create, Connect and the option setters give 1 on
 * success and 0 on failure. ReceiveLine gives a byte count, 0 at the end of the stream, -2 on a
 * time-out and -1 without a socket. The waits give 0 when ready, -2 on a time-out and -1 without a
 * socket.
 */
#include "mailnet/client_ws.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <type_traits>

#include "mailnet/testing/scripted_peer.h"
#include "platform/net/socket.h"

using namespace quillet::testing;
using namespace std::chrono_literals;

namespace {

// A client connected to `peer` on 127.0.0.1.
void ConnectTo(CClientWS& client, const ScriptedPeer& peer) {
    // In a void helper, an ASSERT failure leaves only the helper, so the calling test goes on
    // running after it.
    ASSERT_TRUE(peer.listening());
    ASSERT_EQ(client.Create(AF_INET, SOCK_STREAM), 1);
    ASSERT_EQ(client.Connect("127.0.0.1", static_cast<unsigned>(peer.port())), 1);
}

}  // namespace

TEST(ClientWS, IsAddressIPFollowsTheTokenizerRule) {
    struct {
        std::string text;
        int want;
    } cases[] = {
        {"10.1.2.3", 1},
        {"10..1.2.3", 1},
        {".10.1.2.3.", 1},
        {"0.0.0.0", 1},
        {"255.255.255.255", 1},
        {"010.001.2.3", 1},
        {"10.1.2", 0},
        {"256.1.1.1", 0},
        {"1.2.3.4.5", 0},
        {"", 0},
        {"...", 0},
        {"1.2.3.a", 0},
        {"1.2.3.4 ", 0},
        {"-1.2.3.4", 0},
        {"99999999999999999999.1.1.1", 0},
        {"1.2.3." + std::string(600, '0') + "4", 0},  // 512 characters or more: refused, never overrun
        {std::string(504, '.') + "1.2.3.4", 1},       // 511 characters
        {std::string(505, '.') + "1.2.3.4", 0},       // 512 characters
    };
    CClientWS client;
    for (const auto& c : cases) {
        // substr(0, 40) keeps the failure message short for the long cases.
        EXPECT_EQ(client.IsAddressIP(c.text.c_str()), c.want) << c.text.substr(0, 40);
    }
    // A null pointer is refused with 0 rather than read.
    EXPECT_EQ(client.IsAddressIP(nullptr), 0);
}

// Every spelling of the loopback host, including a name and forms with empty fields or leading
// zeros, must leave the numeric address actually reached in `address`. The port is stored both as
// given and in network order in `peer`.
TEST(ClientWS, ConnectStoresTheAddressItReached) {
    ScriptedPeer peer(0, {Send("hi\r\n")});
    struct {
        const char* host;
    } hosts[] = {{"127.0.0.1"}, {"127..0.0.1"}, {"127.000.0.01"}, {"localhost"}};
    for (const auto& h : hosts) {
        CClientWS client;
        ASSERT_EQ(client.Create(AF_INET, SOCK_STREAM), 1);
        EXPECT_EQ(client.Connect(h.host, static_cast<unsigned>(peer.port())), 1) << h.host;
        EXPECT_STREQ(client.address, "127.0.0.1");
        EXPECT_EQ(client.port, static_cast<unsigned>(peer.port()));
        EXPECT_EQ(ntohs(client.peer.sin_port), peer.port());
        EXPECT_EQ(client.peer.sin_family, AF_INET);
    }
    CClientWS client;
    // Connect before Create fails with 0.
    EXPECT_EQ(client.Connect("127.0.0.1", 1), 0);  // no socket yet
    ASSERT_EQ(client.Create(AF_INET, SOCK_STREAM), 1);
    EXPECT_EQ(client.Connect(nullptr, 1), 0);
    // An over-long name and names under the reserved .invalid domain cannot resolve, so Connect
    // returns 0.
    EXPECT_EQ(client.Connect((std::string(4000, 'x') + ".invalid").c_str(), 25), 0);
    EXPECT_EQ(client.Connect("no-such-host.invalid", 25), 0);
}

TEST(ClientWS, ConnectGivesUpAfterItsTimeOut) {
    // A listener whose backlog is full leaves further connects pending; the time-out ends them.
    kaldera::net::SocketHandle full(kaldera::net::OpenSocket(AF_INET, SOCK_STREAM));
    // Binding to port 0 lets the kernel pick a port, and getsockname reads it back into `address`.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ASSERT_EQ(::bind(full.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::getsockname(full.get(), reinterpret_cast<sockaddr*>(&address), &size), 0);
    ASSERT_EQ(::listen(full.get(), 0), 0);
    // Starting at 1 means that, if every connect succeeds, the expectation below fails.
    int result = 1;
    std::vector<CClientWS> clients(8);
    // A zero backlog still queues a few connects, so up to eight clients are tried. The loop stops
    // at the first one that returns 0 after its 300 time-out.
    for (auto& client : clients) {
        ASSERT_EQ(client.Create(AF_INET, SOCK_STREAM), 1);
        client.SetConnectTimeOut(300);
        result = client.Connect("127.0.0.1", ntohs(address.sin_port));
        if (result == 0) {
            break;
        }
    }
    EXPECT_EQ(result, 0);
}

// Two lines arrive in one segment, and the third is split by pauses, so a call must return one
// line at a time and wait across segments within its 5-second limit.
TEST(ClientWS, ReceiveLineOneLinePerCall) {
    ScriptedPeer peer(0, {Send("+OK one\r\n+OK two\r\n"), Pause(100ms), Send("+O"), Pause(200ms),
                          Send("K three\r\nrest"), Close()});
    CClientWS client;
    ConnectTo(client, peer);
    char buf[64];
    // A size of 1 leaves room only for the NUL, so nothing is read.
    EXPECT_EQ(client.ReceiveLine(buf, 1, 5), 0);  // no room: nothing read
    EXPECT_EQ(client.ReceiveLine(buf, sizeof buf, 5), 9);
    EXPECT_STREQ(buf, "+OK one\r\n");
    EXPECT_EQ(client.ReceiveLine(buf, sizeof buf, 5), 9);
    EXPECT_STREQ(buf, "+OK two\r\n");
    EXPECT_EQ(client.ReceiveLine(buf, sizeof buf, 5), 11);  // split across segments
    EXPECT_STREQ(buf, "+OK three\r\n");
    // Bytes without a final newline are returned when the peer closes. After that, 0 marks the end
    // of the stream.
    EXPECT_EQ(client.ReceiveLine(buf, sizeof buf, 5), 4);  // the peer closed after "rest"
    EXPECT_STREQ(buf, "rest");
    EXPECT_EQ(client.ReceiveLine(buf, sizeof buf, 5), 0);
}

TEST(ClientWS, ReceiveLineBoundsAndOddBytes) {
    std::string longLine(300, 'x');
    ScriptedPeer peer(0, {Send(longLine + "\r\n"), Send(std::string("a\0b\r\n", 5)), Close()});
    CClientWS client;
    ConnectTo(client, peer);
    char buf[101];
    std::memset(buf, '#', sizeof buf);
    // With size 100, the 302 bytes of the long line come out as 99 + 99 + 99 + 5. buf[100] keeps
    // its '#', which shows nothing was written past size.
    EXPECT_EQ(client.ReceiveLine(buf, 100, 5), 99);  // never past size - 1 plus the NUL
    EXPECT_EQ(buf[99], '\0');
    EXPECT_EQ(buf[100], '#');
    EXPECT_EQ(client.ReceiveLine(buf, 100, 5), 99);
    EXPECT_EQ(client.ReceiveLine(buf, 100, 5), 99);
    EXPECT_EQ(client.ReceiveLine(buf, 100, 5), 5);  // "xxx\r\n"
    EXPECT_STREQ(buf, "xxx\r\n");
    EXPECT_EQ(client.ReceiveLine(buf, 100, 5), 5);  // a NUL inside the line is counted, not a stop
    // EXPECT_STREQ would stop at the NUL, so the bytes are compared as a std::string of explicit
    // length.
    EXPECT_EQ(std::string(buf, 5), std::string("a\0b\r\n", 5));
}

TEST(ClientWS, ReceiveLineKeepsBytesTakenBeforeATimeOut) {
    ScriptedPeer peer(0, {Send("+OK par"), Silence()});
    CClientWS client;
    ConnectTo(client, peer);
    char buf[64];
    // The first part arrives; the wait for the rest times out: the part is returned, not lost.
    EXPECT_EQ(client.ReceiveLine(buf, sizeof buf, 1), 7);
    EXPECT_STREQ(buf, "+OK par");
    EXPECT_EQ(client.ReceiveLine(buf, sizeof buf, 1), -2);
    client.Close();
    EXPECT_EQ(client.ReceiveLine(buf, sizeof buf, 1), -1);  // no socket
}

// The WaitForReceive calls make sure the data or the close has arrived before IsConnected looks.
// Only the orderly close and the missing socket give 0.
TEST(ClientWS, IsConnectedTellsClosedFromIdle) {
    ScriptedPeer idle(0, {Silence()});
    CClientWS a;
    ConnectTo(a, idle);
    EXPECT_EQ(a.IsConnected(), 1);
    ScriptedPeer talking(0, {Send("data")});
    CClientWS b;
    ConnectTo(b, talking);
    ASSERT_EQ(b.WaitForReceive(5, 0), 0);
    EXPECT_EQ(b.IsConnected(), 1);  // data waiting
    ScriptedPeer closing(0, {Close()});
    CClientWS c;
    ConnectTo(c, closing);
    ASSERT_EQ(c.WaitForReceive(5, 0), 0);
    EXPECT_EQ(c.IsConnected(), 0);  // orderly close by the peer
    c.Close();
    EXPECT_EQ(c.IsConnected(), 0);  // no socket
    // The idle client still reads as connected after all the checks on the other clients.
    EXPECT_EQ(a.IsConnected(), 1);
}

TEST(ClientWS, WaitsAndDataWaiting) {
    ScriptedPeer peer(0, {ExpectLine(), Send("abc\r\ndef")});
    CClientWS client;
    // Before any socket exists, both waits return -1 and IsDataWaiting returns 0.
    EXPECT_EQ(client.WaitForReceive(0, 0), -1);
    EXPECT_EQ(client.WaitForSend(0, 0), -1);
    EXPECT_EQ(client.IsDataWaiting(), 0);
    ConnectTo(client, peer);
    // The peer sends nothing until it has read a line, so this 200000 wait times out with -2.
    EXPECT_EQ(client.WaitForReceive(0, 200000), -2);
    EXPECT_EQ(client.WaitForSend(5, 0), 0);     // writable at once, though nothing can be read
    EXPECT_EQ(client.Send("go\r\n", 0, 0), 4);  // len 0: the text up to its NUL
    ASSERT_EQ(client.WaitForReceive(5, 0), 0);
    // The client polls for up to about one second for the reply, then waits a little longer so
    // that all of it has arrived.
    for (int i = 0; i < 100 && client.IsDataWaiting() == 0; ++i) {
        usleep(10000);
    }
    usleep(100000);
    EXPECT_EQ(client.IsDataWaiting(), 1);
    // ClearReceiveBuffer drops everything waiting, so the next check reports 0.
    client.ClearReceiveBuffer();
    EXPECT_EQ(client.IsDataWaiting(), 0);
    EXPECT_EQ(peer.Lines(), std::vector<std::string>{"go\r\n"});
}

TEST(ClientWS, OwnsItsSocketOnce) {
    static_assert(!std::is_copy_constructible_v<CClientWS>);
    static_assert(!std::is_copy_assignable_v<CClientWS>);
    // The peer serves one connection at a time: it takes the next only once the previous one closed.
    ScriptedPeer peer(0, {Silence()});
    CClientWS first;
    ConnectTo(first, peer);
    // The peer takes a second connection only after the first has closed, so reaching two
    // connections proves that the second Create closed the old socket.
    ASSERT_EQ(first.Create(AF_INET, SOCK_STREAM), 1);  // a second Create closes the first socket
    ASSERT_EQ(first.Connect("127.0.0.1", static_cast<unsigned>(peer.port())), 1);
    for (int i = 0; i < 500 && peer.Connections() < 2; ++i) {
        usleep(10000);
    }
    EXPECT_EQ(peer.Connections(), 2);
    int fd = first.socket;
    // The move leaves `first` holding INVALID_SOCKET, so its Close cannot reach the descriptor now
    // held by `second`.
    CClientWS second(std::move(first));
    EXPECT_EQ(first.socket, INVALID_SOCKET);
    EXPECT_EQ(second.socket, fd);
    first.Close();  // the moved-from object closes nothing
    CClientWS third;
    // Move assignment also moves `started`. Only the Send from `third` reaching the peer shows the
    // descriptor survived both Closes of moved-from objects.
    third = std::move(second);
    EXPECT_EQ(third.socket, fd);
    EXPECT_EQ(third.started, 1);
    EXPECT_EQ(second.started, 0);
    second.Close();
    EXPECT_EQ(third.Send("still open", 0, 0), 10);
    for (int i = 0; i < 500 && peer.Received().find("still open") == std::string::npos; ++i) {
        usleep(10000);
    }
    EXPECT_NE(peer.Received().find("still open"), std::string::npos);
}

TEST(ClientWS, SendToAClosedPeerIsAnErrorNotASignal) {
    ScriptedPeer peer(0, {Close()});
    CClientWS client;
    ConnectTo(client, peer);
    ASSERT_EQ(client.WaitForReceive(5, 0), 0);
    int result = 0;
    // Early sends can still be buffered after the peer's close. Sending is repeated, 5 ms apart
    // and up to 100 times, until the error shows.
    for (int i = 0; i < 100 && result >= 0; ++i) {
        result = client.Send("x", 1, 0);
        usleep(5000);
    }
    EXPECT_EQ(result, -1);  // and the test program is still alive: no SIGPIPE
}

TEST(ClientWS, DeadlineCapsEveryWait) {
    ScriptedPeer peer(0, {Silence()});
    CClientWS client;
    ConnectTo(client, peer);
    // The deadline is an absolute time point that caps each later wait, whatever limit the call
    // itself asks for.
    client.SetDeadline(CClientWS::Clock::now() + 300ms);
    char buf[16];
    EXPECT_EQ(client.ReceiveLine(buf, sizeof buf, 60), -2);  // not 60 s
    // Once the deadline has passed, a plain Receive reports -1 with errno set to ETIMEDOUT instead
    // of blocking.
    EXPECT_EQ(client.Receive(buf, sizeof buf, 0), -1);       // would block for ever otherwise
    EXPECT_EQ(errno, ETIMEDOUT);
    EXPECT_EQ(client.WaitForReceive(60, 0), -2);
    client.ClearDeadline();
    // With the cap cleared, the short wait still times out, because the peer stays silent.
    EXPECT_EQ(client.WaitForReceive(0, 1000), -2);
}

TEST(ClientWS, SocketOptions) {
    CClientWS client;
    // Option setters called before Create return 0, because there is no socket to set options on.
    EXPECT_EQ(client.SetBlockingMode(1), 0);
    EXPECT_EQ(client.SetReceiveTimeOut(100), 0);
    ASSERT_EQ(client.Create(AF_INET, SOCK_STREAM), 1);
    EXPECT_EQ(client.started, 1);
    EXPECT_EQ(client.wsaData.version, 0x0101);
    EXPECT_EQ(client.SetBlockingMode(1), 1);
    EXPECT_EQ(client.SetBlockingMode(0), 1);
    EXPECT_EQ(client.SetReceiveTimeOut(100), 1);
    EXPECT_EQ(client.SetSendTimeOut(100), 1);
    // Close resets both `started` and the socket, and a new Create then works on the same object.
    client.Close();
    EXPECT_EQ(client.started, 0);
    EXPECT_EQ(client.socket, INVALID_SOCKET);
    EXPECT_EQ(client.Create(AF_INET, SOCK_STREAM), 1);  // again after Close
}
