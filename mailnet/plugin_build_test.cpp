// The client classes as the POP3 and SMTP plug-ins compile them (QUILLET_PLUGIN_BUILD): the POP3
// client sends "STAT\r\n" and "QUIT\r\n" and writes its failure lines to the plug-in's trace log.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "mailnet/client_pop3.h"
#include "mailnet/client_smtp.h"
#include "mailnet/testing/scripted_peer.h"
#include "tests/support/test_support.h"
#include "tracelog/tracelog.h"

using namespace quillet::testing;

TEST(PluginBuild, Pop3TextsAndTraceLog) {
    KALDERA_REQUIRE_NETNS();
    kaldera::test::TempRoot root;
    const std::string traceLog = root.Path("plugin.log");
    ASSERT_GT(SetTraceLogFileName(traceLog.c_str()), 0);
    ScriptedPeer peer(110,
                      {Send("+OK ready\r\n"), ExpectLine(), Send("+OK\r\n"), ExpectLine(), Send("+OK\r\n"),
                       ExpectLine(), Send("+OK 2\r\n"), ExpectLine(), Send("+OK bye\r\n")});
    CClientPOP3 client;
    ASSERT_EQ(client.ConnectPOP3("127.0.0.1", "alice", "pw"), 0);
    int count = 0;
    EXPECT_EQ(client.GetMessageNumber(&count), -111);  // no size in the reply
    EXPECT_EQ(count, 2);
    EXPECT_EQ(client.ClosePOP3(), 0);
    std::vector<std::string> want = {"USER alice\r\n", "PASS pw\r\n", "STAT\r\n", "QUIT\r\n"};
    EXPECT_EQ(peer.Lines(), want);
    EXPECT_NE(kaldera::test::ReadFile(traceLog).find(
                  "   POP3:: GetMessageNumber(), User = alice. Response = +OK 2\r\n"),
              std::string::npos)
        << kaldera::test::ReadFile(traceLog);
}

TEST(PluginBuild, SmtpClientIsTheSame) {
    KALDERA_REQUIRE_NETNS();
    ScriptedPeer peer(25,
                      {Send("220 hi\r\n"), ExpectLine(), Send("250 ok\r\n"), ExpectLine(), Send("250 ok\r\n"),
                       ExpectLine(), Send("550 5.1.1 unknown\r\n"), ExpectLine(), Send("221 bye\r\n")});
    CClientSMTP client;
    CString from("a@b.c"), to("x@y.z");
    ASSERT_EQ(client.LogonSERVER("127.0.0.1", 25), 0);
    EXPECT_EQ(client.SendMailUserFROM(from), 0);
    EXPECT_EQ(client.SendMailUserTO(to), -211);
    EXPECT_EQ(client.LogoffSERVER(), 0);
    EXPECT_EQ(peer.Lines().back(), "QUIT\r\n");
}

// The plug-in's copy keeps the password out of its trace log as the library does, its saves cut
// short are errors in the same way, and the trace log it creates is not world-readable.
TEST(PluginBuild, Pop3LogsNoPasswordAndReportsACutSave) {
    KALDERA_REQUIRE_NETNS();
    kaldera::test::TempRoot root;
    const std::string traceLog = root.Path("plugin.log");
    ASSERT_GT(SetTraceLogFileName(traceLog.c_str()), 0);
    const mode_t previous = ::umask(0);
    {
        ScriptedPeer echo(110, {Send("+OK\r\n"), ExpectLine(), Send("+OK\r\n"), ExpectLine(),
                                Send("-ERR unknown: PASS Sesame-4711\r\n")});
        CClientPOP3 client;
        EXPECT_EQ(client.ConnectPOP3("127.0.0.1", "alice", "Sesame-4711"), -107);
        client.AbortClosePOP3();
    }
    ::umask(previous);
    {
        ScriptedPeer cut(110, {Send("+OK\r\n"), ExpectLine(), Send("+OK\r\n"), ExpectLine(), Send("+OK\r\n"),
                               ExpectLine(), Send("+OK 20 octets\r\nSubject: cut\r\n"), Close()});
        CClientPOP3 client;
        ASSERT_EQ(client.ConnectPOP3("127.0.0.1", "alice", "pw"), 0);
        // The plug-in's copy keeps an earlier file as it was, too.
        const std::string file = root.Path("cut.eml");
        kaldera::test::WriteFile(file, "+OK 9 octets\r\nearlier\r\n");
        EXPECT_EQ(client.SaveMessage(1, file.c_str(), 0), CClientPOP3::kMessageCut);
        EXPECT_EQ(kaldera::test::ReadFile(file), "+OK 9 octets\r\nearlier\r\n");
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root.path()), {}), 2);  // and the log
        client.AbortClosePOP3();
    }
    const std::string text = kaldera::test::ReadFile(traceLog);
    EXPECT_EQ(text.find("Sesame-4711"), std::string::npos) << text;
    EXPECT_NE(text.find("POP3:: ConnectPOP3(), Fail. User = alice, p_code = **** invalid\r\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("POP3:: SaveMessage(), Fail. User = alice, Closed before the end of the message"),
              std::string::npos)
        << text;
    EXPECT_EQ(std::filesystem::status(traceLog).permissions(), std::filesystem::perms::owner_read |
                                                                   std::filesystem::perms::owner_write |
                                                                   std::filesystem::perms::group_read);
}
