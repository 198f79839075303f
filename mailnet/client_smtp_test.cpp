/*
 * Tests the SMTP client against three kinds of peer: a local aiosmtpd server with configurable
 * replies, Postfix's smtp-sink with chosen rejections, and a ScriptedPeer that plays a fixed list
 * of sends, pauses, expected lines, silences and closes. The tests check each call's return code,
 * the state through the Smtp subclass, the text kept from the last refusal, and the exact lines
 * the peer received. Each test first checks its prerequisites through the KALDERA_REQUIRE macros
 * and skips or fails when they are not met.
 */
#include "mailnet/client_smtp.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "mailnet/testing/scripted_peer.h"
#include "tests/support/hostile_text.h"
#include "tests/support/peers/aiosmtpd.h"
#include "tests/support/peers/listening.h"
#include "tests/support/test_support.h"

using namespace quillet::testing;
using namespace std::chrono_literals;
using kaldera::test::AiosmtpdConfig;
using kaldera::test::AiosmtpdPeer;

namespace {

// Gives protected state to the tests.
class Smtp : public CClientSMTP {
public:
    // Exposes the protected state so tests can compare it with 100 (not connected), 101 (logged
    // on) and 102 (inside DATA).
    int State() const { return state; }
};

// Calls gethostname as LogonSERVER does, so the expected HELO line matches what the client sent.
std::string HostName() {
    char name[512] = {};
    ::gethostname(name, sizeof name - 1);
    return name;
}

// Skips when the aiosmtpd module cannot be imported, unless PeersRequired() turns its absence into
// a failure.
#define REQUIRE_AIOSMTPD()                                                       \
    KALDERA_REQUIRE_NETNS();                                                     \
    KALDERA_REQUIRE_PROGRAM("/usr/bin/python3");                                 \
    if (std::system("/usr/bin/python3 -c 'import aiosmtpd' 2>/dev/null") != 0) { \
        if (kaldera::test::PeersRequired())                                      \
            FAIL() << "python3-aiosmtpd missing";                                \
        GTEST_SKIP() << "python3-aiosmtpd missing";                              \
    }

}  // namespace

TEST(ClientSMTP, WholeDialogueAgainstAiosmtpd) {
    REQUIRE_AIOSMTPD();
    kaldera::test::TempRoot root;
    AiosmtpdPeer server(root.Path("smtp"));
    ASSERT_TRUE(server.Start()) << server.Log();

    Smtp client;
    ASSERT_EQ(client.LogonSERVER("127.0.0.1", 25), 0);
    EXPECT_EQ(client.State(), 101);
    EXPECT_EQ(client.LogonSERVER("127.0.0.1", 25), 0);  // already logged on: no new connection
    CString from("sender@example.org"), to("to@example.org"), cc("cc@example.org"), bcc("bcc@example.org");
    EXPECT_EQ(client.SendMailUserFROM(from), 0);
    EXPECT_EQ(client.SendMailUserTO(to), 0);
    EXPECT_EQ(client.SendMailUserCC(cc), 0);
    EXPECT_EQ(client.SendMailUserBCC(bcc), 0);
    EXPECT_EQ(client.SendMailMessageContentBegin(), 0);
    EXPECT_EQ(client.State(), 102);
    CString head("Subject: probe\r\nFrom: sender@example.org\r\n\r\n");
    EXPECT_EQ(client.SendMailMessageContent(&head), 0);
    std::string bulk;
    // 4000 lines of 70 letters plus CR LF make 288000 bytes, with the letters cycling from a to z.
    for (int i = 0; i < 4000; ++i) {
        bulk += std::string(70, static_cast<char>('a' + i % 26)) + "\r\n";  // larger than one send
    }
    // The caller stuffs dots, so "..dotted" goes out as is and the server stores ".dotted". The
    // body ends without CR LF.
    std::string body = "line one\r\n..dotted\r\n" + bulk + "last";
    EXPECT_EQ(client.SendMailMessageContent(body.c_str(), static_cast<int>(body.size())), 0);
    EXPECT_EQ(client.SendMailMessageContentEnd(), 0);
    EXPECT_EQ(client.State(), 101);
    EXPECT_EQ(client.SendMailMessageContentEnd(), 0);  // outside DATA: nothing sent
    EXPECT_EQ(client.LogoffSERVER(), 0);
    EXPECT_EQ(client.State(), 100);

    std::vector<std::string> lines = server.ClientLines();
    // ClientLines holds command lines only; the body and its closing dot do not appear in the
    // expected list.
    std::vector<std::string> want = {"HELO " + HostName() + "\r\n",
                                     "MAIL FROM: <sender@example.org> \r\n",
                                     "RCPT TO:<to@example.org> \r\n",
                                     "RCPT TO:<cc@example.org> \r\n",
                                     "RCPT TO:<bcc@example.org> \r\n",
                                     "DATA\r\n",
                                     "QUIT\r\n"};
    EXPECT_EQ(lines, want);
    std::vector<std::string> messages = server.Messages();
    ASSERT_EQ(messages.size(), 1u);
    // The server removes the doubled dot and keeps everything up to the CR LF before the final dot.
    EXPECT_EQ(messages[0], "Subject: probe\r\nFrom: sender@example.org\r\n\r\nline one\r\n.dotted\r\n" +
                               bulk + "last\r\n");
}

TEST(ClientSMTP, RefusalsFromAiosmtpd) {
    REQUIRE_AIOSMTPD();
    // Each case holds the expected return of every call in order, against one fresh server per
    // case.
    struct Case {
        const char* name;
        AiosmtpdConfig config;
        int logon, from, to, cc, bcc, begin, end;
        const char* lastError;  // the text of the last refusal
    };
    // Builds a default config and applies one edit, so each case changes only the reply it tests.
    auto config = [](auto edit) {
        AiosmtpdConfig c;
        edit(c);
        return c;
    };
    // In "helo refused" logon gives -203 and leaves the object not connected, so every later
    // command gives -200 and End gives 0, while the kept text still comes from the HELO reply. In
    // "sender refused" the DATA refusal comes last, so its text is what remains. In the multi-line
    // case the kept text starts at the fourth character of the whole reply, so it begins with
    // "-5.1.3 bad" and holds the second line whole.
    std::vector<Case> cases = {
        {"helo refused", config([](AiosmtpdConfig& c) { c.heloReply = "501 5.5.4 go away"; }), -203, -200,
         -200, -200, -200, -200, 0, " 5.5.4 go away\r\n"},
        // The server then refuses the receivers and DATA for want of a sender.
        {"sender refused", config([](AiosmtpdConfig& c) { c.mailReply = "550 5.7.1 sender unknown"; }), 0,
         -210, -211, -212, -213, -205, 0, " Error: need RCPT command\r\n"},
        {"receiver refused",
         config([](AiosmtpdConfig& c) { c.rcptReplies["to@x.org"] = "550 5.1.1 no such user"; }), 0, 0, -211,
         0, 0, 0, 0, " 5.1.1 no such user\r\n"},
        {"cc refused, multi-line",
         config([](AiosmtpdConfig& c) { c.rcptReplies["cc@x.org"] = "553-5.1.3 bad\r\n553 5.1.3 address"; }),
         0, 0, 0, -212, 0, 0, 0, "-5.1.3 bad\r\n553 5.1.3 address\r\n"},
        {"bcc refused", config([](AiosmtpdConfig& c) { c.rcptReplies["bcc@x.org"] = "452 4.5.3 too many"; }),
         0, 0, 0, 0, -213, 0, 0, " 4.5.3 too many\r\n"},
        {"message refused", config([](AiosmtpdConfig& c) { c.messageReply = "554 5.6.0 content rejected"; }),
         0, 0, 0, 0, 0, 0, -207, " 5.6.0 content rejected\r\n"},
        {"multi-line greeting and helo", config([](AiosmtpdConfig& c) {
             // Greeting and HELO replies of several lines must both be read to their last line for
             // logon to return 0. With no refusal, the kept text stays empty.
             c.greetingLines = {"first", "second"};
             c.heloReply = "250-hello\r\n250-there\r\n250 friend";
         }),
         0, 0, 0, 0, 0, 0, 0, ""},
    };
    // Each case starts a fresh aiosmtpd in its own temporary root.
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        kaldera::test::TempRoot root;
        AiosmtpdPeer server(root.Path("smtp"), c.config);
        ASSERT_TRUE(server.Start()) << server.Log();
        Smtp client;
        CString from("s@x.org"), to("to@x.org"), cc("cc@x.org"), bcc("bcc@x.org");
        EXPECT_EQ(client.LogonSERVER("127.0.0.1", 25), c.logon);
        EXPECT_EQ(client.SendMailUserFROM(from), c.from);
        EXPECT_EQ(client.SendMailUserTO(to), c.to);
        EXPECT_EQ(client.SendMailUserCC(cc), c.cc);
        EXPECT_EQ(client.SendMailUserBCC(bcc), c.bcc);
        EXPECT_EQ(client.SendMailMessageContentBegin(), c.begin);
        // A length of 0 is passed. The call returns 0 only after DATA was opened on a logged-on
        // object, and -200 otherwise.
        EXPECT_EQ(client.SendMailMessageContent("Subject: t\r\n\r\nbody", 0),
                  c.begin == 0 && c.logon == 0 ? 0 : -200);
        EXPECT_EQ(client.SendMailMessageContentEnd(), c.end);
        CString error;
        EXPECT_EQ(client.GetLastServerErrorMessage(&error), 0);
        EXPECT_EQ(error, c.lastError);
        // A HELO refusal closes the socket and returns the object to state 100.
        if (c.logon == -203) {
            EXPECT_EQ(client.State(), 100);
        }
        if (c.end != 0) {
            EXPECT_EQ(client.State(), 102);  // a refused end leaves the object inside DATA
        }
        client.LogoffSERVER();
        std::vector<std::string> lines = server.ClientLines();
        ASSERT_FALSE(lines.empty());
        // QUIT is sent from state 101 only; from DATA the connection is closed without it.
        EXPECT_EQ(lines.back() == "QUIT\r\n", c.logon == 0 && c.end == 0) << lines.back();
    }
}

// Runs smtp-sink once per rejected command, then once with no rejection to check that the message
// is stored whole.
TEST(ClientSMTP, RefusalsFromPostfixSmtpSink) {
    KALDERA_REQUIRE_NETNS();
    KALDERA_REQUIRE_PROGRAM("smtp-sink");
    struct {
        const char* rejected;  // smtp-sink's -f list: hard (5xx) rejection
        int logon, from, to;
    } cases[] = {
        {"HELO", -203, -200, -200},
        {"MAIL", 0, -210, -211},  // the server refuses a receiver without a sender
        {"RCPT", 0, 0, -211},
        {"DATA", 0, 0, 0},
    };
    // With DATA rejected, logon, sender and receiver succeed and Begin gets -205. The other rows
    // stop at the first refusal, and later commands fail with -200 or with the server's own
    // refusal.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rejected);
        kaldera::test::TempRoot root;
        ::chmod(root.path().c_str(), 0777);  // smtp-sink drops to nobody before it dumps
        kaldera::test::Peer sink({"smtp-sink", "-u", "nobody", "-f", c.rejected, "-d",
                                  root.Path("dump-%H%M%S."), "127.0.0.1:25", "16"},
                                 root.Path("sink.log"));
        // Waits until the sink accepts connections on port 25 before the client tries.
        ASSERT_TRUE(kaldera::test::WaitForListening(sink, 25))
            << kaldera::test::ReadFile(root.Path("sink.log"));
        Smtp client;
        CString from("s@x.org"), to("r@x.org");
        EXPECT_EQ(client.LogonSERVER("localhost", 25), c.logon);
        EXPECT_EQ(client.SendMailUserFROM(from), c.from);
        EXPECT_EQ(client.SendMailUserTO(to), c.to);
        if (c.logon == 0 && c.from == 0 && c.to == 0) {
            EXPECT_EQ(client.SendMailMessageContentBegin(), -205);
            CString error;
            client.GetLastServerErrorMessage(&error);
            EXPECT_EQ(error.Left(4), " 5.3");  // "500 5.3.0 Error: command failed"
        }
        // Logoff returns 0 whether logon succeeded or not.
        EXPECT_EQ(client.LogoffSERVER(), 0);
    }
    // Without refusals the message arrives whole in smtp-sink's dump.
    kaldera::test::TempRoot root;
    ::chmod(root.path().c_str(), 0777);
    kaldera::test::Peer sink({"smtp-sink", "-u", "nobody", "-d", root.Path("dump-"), "127.0.0.1:25", "16"},
                             root.Path("sink.log"));
    ASSERT_TRUE(kaldera::test::WaitForListening(sink, 25));
    Smtp client;
    CString from("s@x.org"), to("r@x.org");
    ASSERT_EQ(client.LogonSERVER("127.0.0.1", 25), 0);
    ASSERT_EQ(client.SendMailUserFROM(from), 0);
    ASSERT_EQ(client.SendMailUserTO(to), 0);
    ASSERT_EQ(client.SendMailMessageContentBegin(), 0);
    // The length is 0 with a NUL-terminated text, and the dump check below expects the whole text
    // to arrive.
    ASSERT_EQ(client.SendMailMessageContent("Subject: sink\r\n\r\nhello sink", 0), 0);
    ASSERT_EQ(client.SendMailMessageContentEnd(), 0);
    EXPECT_EQ(client.LogoffSERVER(), 0);
    std::string dumped;
    // smtp-sink writes its dump after the session, so the directory is polled up to 200 times at
    // 20 ms, about four seconds.
    for (int i = 0; i < 200 && dumped.empty(); ++i) {
        for (const auto& entry : std::filesystem::directory_iterator(root.path())) {
            if (entry.path().filename().string().rfind("dump-", 0) == 0) {
                dumped = kaldera::test::ReadFile(entry.path());
            }
        }
        usleep(20000);
    }
    // smtp-sink stores lines with LF ends, and the envelope it parsed from our command texts.
    EXPECT_NE(dumped.find("X-Mail-Args: <s@x.org>"), std::string::npos) << dumped;
    EXPECT_NE(dumped.find("X-Rcpt-Args: <r@x.org>"), std::string::npos) << dumped;
    EXPECT_NE(dumped.find("Subject: sink\n\nhello sink\n"), std::string::npos) << dumped;
}

// Each case scripts the peer's side byte by byte and checks logon, one MAIL FROM, the kept refusal
// text and the final state.
TEST(ClientSMTP, ScriptedPeerOddReplies) {
    KALDERA_REQUIRE_NETNS();
    struct Case {
        const char* name;
        std::vector<Step> script;
        int logon, from;
        const char* lastError;
    };
    // In "greeting split" the first chunk "22" ends no line, so "0 ready\r\n" continues it and the
    // reply "220 ready\r\n" gives code 220. "251 forwarded" is refused because only 250 is
    // awaited, leaving " forwarded\r\n". When the peer closes mid-reply, the reply is incomplete,
    // so logon fails even though 220 was seen, and the text after the code is kept.
    std::vector<Case> cases = {
        {"554 greeting", {Send("554 5.7.1 no service here\r\n")}, -203, -200, " 5.7.1 no service here\r\n"},
        {"greeting split across segments",
         {Send("22"), Pause(100ms), Send("0 ready\r\n"), ExpectLine(), Send("250 ok\r\n"), ExpectLine(),
          Send("250 ok\r\n"), ExpectLine(), Send("221 bye\r\n")},
         0,
         0,
         ""},
        {"reply lines split across segments, then in step",
         {Send("220-a\r\n"), Pause(100ms), Send("220-b\r"), Pause(100ms), Send("\n220 c\r\n"), ExpectLine(),
          Send("250-x\r\n250 y\r\n"), ExpectLine(), Send("251 forwarded\r\n"), ExpectLine(),
          Send("221 bye\r\n")},
         0,
         -210,
         " forwarded\r\n"},
        {"garbage greeting", {Send("\x01\x02 garbage \xff\r\n")}, -203, -200, "garbage \xff\r\n"},
        {"NUL in reply",
         {Send(std::string("220 a\0b\r\n", 9)), ExpectLine(), Send(std::string("250\0 ok\r\n", 9)),
          ExpectLine(), Send("250 ok\r\n"), ExpectLine(), Send("221 bye\r\n")},
         0,
         0,
         ""},
        {"reply line longer than every buffer",
         {Send("220-" + std::string(5000, 'g') + "\r\n220 end\r\n"), ExpectLine(),
          Send("250 " + std::string(3000, 'h') + "\r\n"), ExpectLine(), Send("250 ok\r\n"), ExpectLine(),
          Send("221 bye\r\n")},
         0,
         0,
         ""},
        {"close in the middle of a reply", {Send("220-first\r\n"), Close()}, -203, -200, "-first\r\n"},
        {"close in the middle of a line", {Send("220 rea"), Close()}, -203, -200, " rea"},
        {"bare code",
         {Send("220\r\n"), ExpectLine(), Send("250\r\n"), ExpectLine(), Send("250\r\n"), ExpectLine(),
          Send("221\r\n")},
         0,
         0,
         ""},
    };
    // A bare "220\r\n" is five bytes with CR as its fourth, so it ends the reply and matches 220.
    // A 5000-byte continuation line is read in pieces, and only its first piece decides that more
    // lines follow.
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer(25, c.script);
        ASSERT_TRUE(peer.listening());
        Smtp client;
        CString from("a@b.c");
        EXPECT_EQ(client.LogonSERVER("127.0.0.1", 25), c.logon);
        EXPECT_EQ(client.SendMailUserFROM(from), c.from);
        CString error;
        client.GetLastServerErrorMessage(&error);
        EXPECT_EQ(std::string(error.str()), std::string(c.lastError));
        // A refused MAIL FROM leaves the object logged on; only a failed logon returns it to 100.
        EXPECT_EQ(client.State(), c.logon == 0 ? 101 : 100);
        client.LogoffSERVER();
    }
}

// The peer never answers, so logon waits out the whole 20-second reply budget, and this test takes
// that long.
TEST(ClientSMTP, SilentServerTimesOutAfterTwentySeconds) {
    KALDERA_REQUIRE_NETNS();
    ScriptedPeer peer(25, {Silence()});
    Smtp client;
    EXPECT_EQ(client.LogonSERVER("127.0.0.1", 25), -203);  // GetResponse's -214 is not passed on
    EXPECT_EQ(client.State(), 100);
}

TEST(ClientSMTP, SilenceAfterACommandWithinADeadline) {
    KALDERA_REQUIRE_NETNS();
    ScriptedPeer peer(25, {Send("220 hi\r\n"), ExpectLine(), Send("250 ok\r\n"), ExpectLine(), Silence()});
    Smtp client;
    ASSERT_EQ(client.LogonSERVER("127.0.0.1", 25), 0);
    // From here every network wait ends 500 ms from now, well inside the 20-second reply budget.
    client.SetDeadline(CClientWS::Clock::now() + 500ms);
    CString from("a@b.c");
    // The deadline ends the wait for MAIL FROM's reply, which is reported as that command's -210.
    EXPECT_EQ(client.SendMailUserFROM(from), -210);
    EXPECT_EQ(client.LogoffSERVER(), 0);  // its QUIT waits no longer than the deadline either
}

TEST(ClientSMTP, LineBreaksInAddressesAreRefusedUnsent) {
    KALDERA_REQUIRE_NETNS();
    ScriptedPeer peer(25, {Send("220 hi\r\n"), ExpectLine(), Send("250 ok\r\n"), ExpectLine(),
                           Send("250 ok\r\n"), ExpectLine(), Send("221 bye\r\n")});
    Smtp client;
    ASSERT_EQ(client.LogonSERVER("127.0.0.1", 25), 0);
    // One address hides a second command after CR LF, and the other a bare LF. Each is refused
    // before anything is written.
    CString evil("a@b.c>\r\nRCPT TO:<victim@x.org"), lf("a@b.c\nDATA"), good("a@b.c");
    EXPECT_EQ(client.SendMailUserFROM(evil), -210);
    EXPECT_EQ(client.SendMailUserTO(lf), -211);
    EXPECT_EQ(client.SendMailUserCC(lf), -212);
    EXPECT_EQ(client.SendMailUserBCC(lf), -213);
    EXPECT_EQ(client.SendMailUserFROM(good), 0);
    client.LogoffSERVER();
    std::vector<std::string> lines = peer.Lines();
    // Only HELO, the good MAIL FROM and QUIT reach the peer.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], "MAIL FROM: <a@b.c> \r\n");
    // Nothing of the first address reaches the wire, its injected receiver included.
    EXPECT_EQ(peer.Received().find("victim"), std::string::npos);
}

// Every kind of line break in an address, in each of the four envelope commands: the command is
// refused with its own code and nothing of it is sent, so the peer sees HELO and QUIT only.
TEST(ClientSMTP, HostileAddressesAddNoCommand) {
    KALDERA_REQUIRE_NETNS();
    ScriptedPeer peer(
        25, {Send("220 hi\r\n"), ExpectLine(), Send("250 ok\r\n"), ExpectLine(), Send("221 bye\r\n")});
    using Sender = int (CClientSMTP::*)(CString&);
    const struct {
        const char* name;
        Sender send;
        int refused;
    } commands[] = {
        {"FROM", &CClientSMTP::SendMailUserFROM, -210},
        {"TO", &CClientSMTP::SendMailUserTO, -211},
        {"CC", &CClientSMTP::SendMailUserCC, -212},
        {"BCC", &CClientSMTP::SendMailUserBCC, -213},
    };
    // Counts sessions; each leaves two lines at the peer, HELO and QUIT.
    int sessions = 0;
    for (const auto& suffix : kaldera::test::HostileLineSuffixes()) {
        for (const auto& command : commands) {
            SCOPED_TRACE(std::string(suffix.name) + " in " + command.name);
            Smtp client;
            ASSERT_EQ(client.LogonSERVER("127.0.0.1", 25), 0);
            CString address(std::string("a@b.c") + suffix.text);
            EXPECT_EQ((client.*command.send)(address), command.refused);
            EXPECT_EQ(client.LogoffSERVER(), 0);
            ++sessions;
        }
    }
    // Waits up to two seconds for the peer to record every session's lines.
    for (int i = 0; i < 200 && peer.Lines().size() < static_cast<size_t>(2 * sessions); ++i) {
        usleep(10000);
    }
    const std::vector<std::string> lines = peer.Lines();
    ASSERT_EQ(lines.size(), static_cast<size_t>(2 * sessions));
    for (size_t i = 0; i < lines.size(); i += 2) {
        EXPECT_EQ(lines[i], "HELO " + HostName() + "\r\n");
        EXPECT_EQ(lines[i + 1], "QUIT\r\n");
    }
    EXPECT_EQ(peer.Received().find(kaldera::test::kInjectedMarker), std::string::npos) << peer.Received();
}

// Without a connection every command is refused with -200, while End and logoff report 0 because
// there is nothing to do.
TEST(ClientSMTP, StateRulesWithoutAServer) {
    KALDERA_REQUIRE_NETNS();
    Smtp client;
    CString address("a@b.c");
    EXPECT_EQ(client.SendMailUserFROM(address), -200);
    EXPECT_EQ(client.SendMailUserTO(address), -200);
    EXPECT_EQ(client.SendMailMessageContentBegin(), -200);
    EXPECT_EQ(client.SendMailMessageContent(static_cast<CString*>(nullptr)), -200);
    EXPECT_EQ(client.SendMailMessageContentEnd(), 0);
    EXPECT_EQ(client.LogoffSERVER(), 0);
    // Three kinds of connection failure, a closed port, an unresolvable name and a
    // 100000-character name, all end as -202 and leave the state at 100.
    EXPECT_EQ(client.LogonSERVER("127.0.0.1", 25), -202);  // nothing listens
    EXPECT_EQ(client.LogonSERVER("no-such-host.invalid", 25), -202);
    EXPECT_EQ(client.LogonSERVER(CString(std::string(100000, 'h')), 25), -202);
    EXPECT_EQ(client.State(), 100);
}

TEST(ClientSMTP, LogoffFromDataClosesWithoutQuit) {
    KALDERA_REQUIRE_NETNS();
    ScriptedPeer peer(
        25, {Send("220 hi\r\n"), ExpectLine(), Send("250 ok\r\n"), ExpectLine(), Send("354 go\r\n")});
    {
        Smtp client;
        ASSERT_EQ(client.LogonSERVER("127.0.0.1", 25), 0);
        ASSERT_EQ(client.SendMailMessageContentBegin(), 0);
        // The length is 0 with "partial", and the check below expects that text on the wire right
        // after the DATA line.
        EXPECT_EQ(client.SendMailMessageContent("partial", 0), 0);
    }  // the destructor logs off
    // Polls up to a second for the body to reach the peer.
    for (int i = 0; i < 100 && peer.Received().find("partial") == std::string::npos; ++i) {
        usleep(10000);
    }
    // Logoff from state 102 closes the socket without QUIT.
    EXPECT_EQ(peer.Received().find("QUIT"), std::string::npos);
    EXPECT_NE(peer.Received().find("DATA\r\npartial"), std::string::npos);
}

TEST(ClientSMTP, BodyToAServerThatLeftIsNotSent) {
    KALDERA_REQUIRE_NETNS();
    ScriptedPeer peer(25, {Send("220 hi\r\n"), ExpectLine(), Send("250 ok\r\n"), ExpectLine(),
                           Send("354 go\r\n"), Close()});
    Smtp client;
    ASSERT_EQ(client.LogonSERVER("127.0.0.1", 25), 0);
    ASSERT_EQ(client.SendMailMessageContentBegin(), 0);
    const std::string chunk(4096, 'z');
    int result = 0;
    // The peer closes after 354. Chunks of 4096 bytes are sent until one send fails, since sends
    // made before the close is noticed can still succeed.
    for (int i = 0; i < 200 && result == 0; ++i) {
        result = client.SendMailMessageContent(chunk.c_str(), static_cast<int>(chunk.size()));
        usleep(2000);
    }
    EXPECT_EQ(result, -206);
    // End fails because the dot line cannot be sent or answered, and the object stays inside DATA.
    EXPECT_EQ(client.SendMailMessageContentEnd(), -207);
    EXPECT_EQ(client.State(), 102);
    // Logoff from DATA sends no QUIT and still returns 0.
    EXPECT_EQ(client.LogoffSERVER(), 0);
}

TEST(ClientSMTP, MovingHandsTheSessionOver) {
    KALDERA_REQUIRE_NETNS();
    ScriptedPeer peer(25, {Send("220 hi\r\n"), ExpectLine(), Send("250 ok\r\n"), ExpectLine(),
                           Send("250 ok\r\n"), ExpectLine(), Send("221 bye\r\n")});
    Smtp target;
    CString address("a@b.c");
    {
        Smtp source;
        ASSERT_EQ(source.LogonSERVER("127.0.0.1", 25), 0);
        Smtp moved(std::move(source));
        EXPECT_EQ(source.State(), 100);  // the source holds nothing: no command, no QUIT from it
        EXPECT_EQ(source.SendMailUserFROM(address), -200);
        EXPECT_EQ(moved.State(), 101);
        // Move assignment onto the not-connected target logs nothing off, and the moved-from
        // object is left at 100.
        target = std::move(moved);
        EXPECT_EQ(moved.State(), 100);
    }
    EXPECT_EQ(target.SendMailUserFROM(address), 0);
    EXPECT_EQ(target.LogoffSERVER(), 0);
    // Waits up to a second for the three lines; a QUIT from a moved-from object would make four.
    for (int i = 0; i < 100 && peer.Lines().size() < 3; ++i) {
        usleep(10000);
    }
    std::vector<std::string> lines = peer.Lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], "MAIL FROM: <a@b.c> \r\n");
    EXPECT_EQ(lines[2], "QUIT\r\n");
}

TEST(ClientSMTP, AReplyThatNeverComesKeepsTheLastRefusal) {
    KALDERA_REQUIRE_NETNS();
    ScriptedPeer peer(25, {Send("220 hi\r\n"), ExpectLine(), Send("250 ok\r\n"), ExpectLine(),
                           Send("550 5.1.1 no such user\r\n"), ExpectLine(), Close()});
    Smtp client;
    ASSERT_EQ(client.LogonSERVER("127.0.0.1", 25), 0);
    CString address("a@b.c");
    // The 550 refusal is kept as the last error text.
    EXPECT_EQ(client.SendMailUserTO(address), -211);
    CString text;
    EXPECT_EQ(client.GetLastServerErrorMessage(&text), 0);
    EXPECT_EQ(text, " 5.1.1 no such user\r\n");
    EXPECT_EQ(client.SendMailUserTO(address), -211);  // the server closed without a word
    EXPECT_EQ(client.GetLastServerErrorMessage(&text), 0);
    // The close brought no reply, so GetResponse left the stored refusal untouched.
    EXPECT_EQ(text, " 5.1.1 no such user\r\n");
}
