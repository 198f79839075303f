#include "mailnet/whois_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <type_traits>
#include <vector>

#include "mailnet/testing/scripted_peer.h"
#include "mailnet/testing/wait_counter.h"
#include "tests/support/test_support.h"

using namespace quillet::testing;
using namespace std::chrono_literals;

namespace {

// Each client owns its socket: copies (which would close it twice) do not compile; moves hand it over.
static_assert(!std::is_copy_constructible_v<CClientWHOIS> && !std::is_copy_assignable_v<CClientWHOIS>);
static_assert(!std::is_copy_constructible_v<CClientFINGER> && !std::is_copy_assignable_v<CClientFINGER>);
static_assert(std::is_move_constructible_v<CClientWHOIS> && std::is_move_constructible_v<CClientFINGER>);

class TextQuery : public ::testing::Test {
protected:
    void SetUp() override { KALDERA_REQUIRE_NETNS(); }
};

// One test body for both clients: they differ in port and codes only.
template <typename Client>
struct Driver;

template <>
struct Driver<CClientWHOIS> {
    static constexpr int kPort = 43;
    static constexpr int kEmpty = -600;
    static constexpr int kConnect = -506;
    static int Connect(CClientWHOIS& c, const char* s) { return c.ConnectWHOIS(s); }
    static int Query(CClientWHOIS& c, const char* q, CString* a) { return c.QueryWHOIS(q, a); }
    static int Close(CClientWHOIS& c) { return c.CloseWHOIS(); }
};

template <>
struct Driver<CClientFINGER> {
    static constexpr int kPort = 79;
    static constexpr int kEmpty = -500;
    static constexpr int kConnect = -502;
    static int Connect(CClientFINGER& c, const char* s) { return c.ConnectFINGER(s); }
    static int Query(CClientFINGER& c, const char* q, CString* a) { return c.QueryFINGER(q, a); }
    static int Close(CClientFINGER& c) { return c.CloseFINGER(); }
};

template <typename Client>
void ExerciseClient() {
    using D = Driver<Client>;
    {
        // Bare line feeds, an empty line, a line longer than the 512-byte buffer, then a close.
        const std::string longLine(700, 'L');
        ScriptedPeer peer(D::kPort, {ExpectLine(), Send("first\n\nsecond\r\n" + longLine + "\n"), Close()});
        Client client;
        ASSERT_EQ(D::Connect(client, "127.0.0.1"), 0);
        CString answer = "stale";
        ASSERT_EQ(D::Query(client, "query", &answer), 0);
        EXPECT_EQ(answer,
                  "first\r\nsecond\r\n" + std::string(511, 'L') + "\r\n" + std::string(189, 'L') + "\r\n");
        ASSERT_EQ(peer.Lines().size(), 1u);
        EXPECT_EQ(peer.Lines()[0], "query\r\n");
        EXPECT_EQ(D::Close(client), 0);
    }
    {
        // A null answer and a query holding a line end are refused before anything is sent; a
        // reconnect closes the first connection.
        ScriptedPeer peer(D::kPort, {ExpectLine(), Send("ok\n"), Close()});
        Client client;
        ASSERT_EQ(D::Connect(client, "127.0.0.1"), 0);
        EXPECT_EQ(D::Query(client, "x", nullptr), -504);
        CString answer;
        EXPECT_EQ(D::Query(client, "x\r\nsecond", &answer), -505);
        ASSERT_EQ(D::Connect(client, "127.0.0.1"), 0);
        ASSERT_EQ(D::Query(client, "y", &answer), 0);
        EXPECT_EQ(answer, "ok\r\n");
        EXPECT_EQ(peer.Connections(), 2);
        EXPECT_EQ(peer.Received(), "y\r\n");  // nothing of the refused queries
    }
    Client client;
    EXPECT_EQ(D::Connect(client, ""), D::kEmpty);
    EXPECT_EQ(D::Connect(client, "127.0.0.9"), D::kConnect);
    CString answer;
    EXPECT_EQ(D::Query(client, "closed", &answer), -505);  // a closed client fails on the send
}

// A server that goes silent holds a query for one wait, not two, whether it stopped after a whole line
// or in the middle of one: the waits that ran out are counted (a one-second wait keeps it short). The
// server's text is there before the query starts, so no wait runs out for a slow server.
template <typename Client>
void SilenceHoldsForOneWait() {
    using D = Driver<Client>;
    struct OneSecond : Client {
        OneSecond() { this->timeOut = 1; }
        bool TextArrived() { return this->socket.WaitForReceive(30, 0) == 0; }
    };
    const struct {
        const char* sent;
        const char* answer;
    } cases[] = {
        {"whole line\r\n", "whole line\r\n"},
        {"first\r\npart of a li", "first\r\npart of a li\r\n"},
        {"part of a li", "part of a li\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sent);
        ScriptedPeer peer(D::kPort, {Send(c.sent), Silence()});
        OneSecond client;
        ASSERT_EQ(D::Connect(client, "127.0.0.1"), 0);
        ASSERT_TRUE(client.TextArrived());
        CString answer;
        const int before = quillet::testing::TimedOutWaits();
        ASSERT_EQ(D::Query(client, "query", &answer), 0);
        EXPECT_EQ(quillet::testing::TimedOutWaits() - before, 1);
        EXPECT_EQ(answer, c.answer);
        EXPECT_EQ(D::Close(client), 0);
    }
}

TEST_F(TextQuery, Whois) {
    ExerciseClient<CClientWHOIS>();
    SilenceHoldsForOneWait<CClientWHOIS>();
}

TEST_F(TextQuery, Finger) {
    ExerciseClient<CClientFINGER>();
    SilenceHoldsForOneWait<CClientFINGER>();
}

TEST_F(TextQuery, MovingHandsTheConnectionOver) {
    ScriptedPeer peer(43, {ExpectLine(), Send("moved\n"), Close()});
    CClientWHOIS first;
    ASSERT_EQ(first.ConnectWHOIS("127.0.0.1"), 0);
    CClientWHOIS second(std::move(first));
    CString answer;
    ASSERT_EQ(second.QueryWHOIS("q", &answer), 0);
    EXPECT_EQ(answer, "moved\r\n");
}

}  // namespace
