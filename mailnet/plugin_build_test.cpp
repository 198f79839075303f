// The client classes as the POP3 and SMTP plug-ins compile them (QUILLET_PLUGIN_BUILD): the POP3
// client sends "STAT\r\n" and "QUIT\r\n" and writes its failure lines to the plug-in's trace log.
#include <gtest/gtest.h>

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
