// Every protocol client of Quillet against peers that never give a proper answer: one that accepts and
// says nothing, one that greets and then says nothing, one that drips a byte a second, one that sends a
// line without end, and one that sends continuation lines (or a listing) without end. Through the real
// clients, each call must fail and end within a generous bound of its time-out, whether the time-out is
// the call's own (a line's wait, a DNS query's wait) or a deadline given by a probe, and what it keeps
// must stay bounded. Speed itself is measured elsewhere: the bound here only tells a hang.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "mailnet/client_pop3.h"
#include "mailnet/client_smtp.h"
#include "mailnet/client_ws.h"
#include "mailnet/dns_client.h"
#include "mailnet/dns_test_access.h"
#include "mailnet/testing/scripted_peer.h"
#include "tests/support/test_support.h"

using namespace quillet::testing;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kTimeOutSec = 2;
// Generous: the assertion is "does not hang", not a speed goal.
constexpr auto kBound = std::chrono::seconds(3 * kTimeOutSec + 2);

const std::string kFlood(64 * 1024, 'x');

// The hostile peer kinds, each as a script that opens with `lead` (a reply code) where it sends text.
std::vector<Step> Silent() {
    return {Silence()};
}
std::vector<Step> GreetingOnly(const std::string& greeting) {
    return {Send(greeting), Silence()};
}
std::vector<Step> Drip(const std::string& lead) {
    return {Send(lead), Repeat("x", 1s)};
}
std::vector<Step> EndlessLine(const std::string& lead) {
    return {Send(lead), Repeat(kFlood, 0ms)};
}

struct Row {
    const char* kind;
    std::vector<Step> script;
};

// Runs `call` (false: it failed, as it must) and checks that it failed within the bound.
void ExpectFailsInTime(const Row& row, const char* client, const std::function<bool()>& call) {
    const auto start = Clock::now();
    const bool failed = !call();
    const auto took = Clock::now() - start;
    EXPECT_TRUE(failed) << client << " against the " << row.kind << " peer";
    EXPECT_LE(took, kBound) << client << " against the " << row.kind << " peer took "
                            << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
}

// A POP3 peer that logs the client on, answers STAT, and then lists the top of a message for ever.
std::vector<Step> EndlessPop3Listing() {
    std::string lines;
    for (int i = 0; i < 16; ++i) {
        lines += "Received: " + std::string(1000, 'r') + "\r\n";
    }
    return {Send("+OK ready\r\n"), ExpectLine(),    Send("+OK\r\n"),
            ExpectLine(),          Send("+OK\r\n"), ExpectLine(),
            Send("+OK 1 100\r\n"), ExpectLine(),    Send("+OK top follows\r\n"),
            Repeat(lines, 0ms)};
}

// Logon, STAT and TOP: the steps of a POP3 check and a reader of the mailbox. True when all passed.
bool Pop3Session(CClientPOP3& client) {
    int count = 0;
    CString top;
    const bool passed = client.ConnectPOP3("127.0.0.1", "probe", "secret") == 0 &&
                        client.GetMessageNumber(&count) == 0 && client.GetMessageTop(1, 0, &top) == 0;
    EXPECT_LE(top.GetLength(), CClientPOP3::kMaxTopText);
    return passed;
}

}  // namespace

// The line reader under the SMTP, POP3 and WHOIS clients: its time-out bounds the whole line.
TEST(HostilePeers, ALineEndsWithinItsTimeOut) {
    const Row rows[] = {
        {"silent", Silent()},
        {"drip", Drip("+OK ")},
    };
    for (const Row& row : rows) {
        ScriptedPeer peer(0, row.script);
        ASSERT_TRUE(peer.listening());
        CClientWS client;
        ASSERT_EQ(client.Create(AF_INET, SOCK_STREAM), 1);
        ASSERT_EQ(client.Connect("127.0.0.1", static_cast<unsigned>(peer.port())), 1);
        ExpectFailsInTime(row, "ReceiveLine", [&] {
            char line[CClientPOP3::kReplyBufferSize];
            const int got = client.ReceiveLine(line, sizeof line, kTimeOutSec);
            return got > 0 && line[got - 1] == '\n';  // a whole line
        });
    }
}

TEST(HostilePeers, SmtpDialogueEndsByItsDeadline) {
    std::string continuation;
    for (int i = 0; i < 1000; ++i) {
        continuation += "220-still greeting\r\n";
    }
    const Row rows[] = {
        {"silent", Silent()},
        {"greeting only", GreetingOnly("220 hostile ESMTP\r\n")},
        {"drip", Drip("220 ")},
        {"endless line", EndlessLine("220 ")},
        {"endless continuation", {Repeat(continuation, 0ms)}},
    };
    for (const Row& row : rows) {
        ScriptedPeer peer(0, row.script);
        ASSERT_TRUE(peer.listening());
        ExpectFailsInTime(row, "CClientSMTP", [&] {
            CClientSMTP client;
            client.SetDeadline(Clock::now() + std::chrono::seconds(kTimeOutSec));
            CString from("probe@example.org");
            CString to("postmaster@example.org");
            return client.LogonSERVER("127.0.0.1", static_cast<unsigned>(peer.port())) == 0 &&
                   client.SendMailUserFROM(from) == 0 && client.SendMailUserTO(to) == 0;
        });
    }
}

TEST(HostilePeers, Pop3SessionEndsByItsDeadlineOrItsSizeLimit) {
    KALDERA_REQUIRE_NETNS();  // port 110
    const Row rows[] = {
        {"silent", Silent()},
        {"greeting only", GreetingOnly("+OK hostile\r\n")},
        {"drip", Drip("+OK ")},
        {"endless line", EndlessLine("+OK ")},
        {"endless listing", EndlessPop3Listing()},
    };
    for (const Row& row : rows) {
        ScriptedPeer peer(static_cast<int>(CClientPOP3::kPort), row.script);
        ASSERT_TRUE(peer.listening());
        ExpectFailsInTime(row, "CClientPOP3", [&] {
            CClientPOP3 client;
            client.SetDeadline(Clock::now() + std::chrono::seconds(kTimeOutSec));
            return Pop3Session(client);
        });
    }
    // Without a deadline, a listing without end stops at the size limit.
    const Row listing{"endless listing, no deadline", EndlessPop3Listing()};
    ScriptedPeer peer(static_cast<int>(CClientPOP3::kPort), listing.script);
    ASSERT_TRUE(peer.listening());
    CClientPOP3 client;
    ExpectFailsInTime(listing, "CClientPOP3", [&] { return Pop3Session(client); });
}

TEST(HostilePeers, DnsQueryEndsWithinItsTimeOutOrDeadline) {
    KALDERA_REQUIRE_NETNS();  // port 53
    const Row rows[] = {
        {"silent", Silent()},
        {"length only", GreetingOnly(std::string("\x00\x40", 2))},
        {"drip", Drip("\xff\xff")},
        {"endless", EndlessLine("\xff\xff")},
    };
    for (const bool deadline : {false, true}) {
        for (const Row& row : rows) {
            ScriptedPeer peer(53, row.script);
            ASSERT_TRUE(peer.listening());
            ExpectFailsInTime(row, deadline ? "CClientDNS with a deadline" : "CClientDNS", [&] {
                CClientDNS client;
                if (deadline) {
                    client.SetDeadline(Clock::now() + std::chrono::seconds(kTimeOutSec));
                }
                if (client.ConnectDNS("127.0.0.1") != 0) {
                    return false;
                }
                CClientDNSTestAccess::SetTimeOut(client, deadline ? 60 : kTimeOutSec);
                return client.QueryDNS("example.org", 15, 1, 1) == 0;
            });
        }
    }
}
