#include "notify/telephone.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <thread>

#include "notify/testing/syslog_capture.h"
#include "platform/svc/event_log.h"
#include "tests/support/peers/iaxmodem.h"
#include "tests/support/peers/scripted_modem.h"
#include "tests/support/test_support.h"

namespace kaldera::notify {
namespace {

using namespace std::chrono_literals;

std::size_t Occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) {
        ++count;
    }
    return count;
}

// Runs `action` with standard error sent to a file, and gives what was written there.
template <class Action>
std::string StandardErrorOf(const std::string& file, Action action) {
    std::fflush(stderr);
    const int saved = ::dup(STDERR_FILENO);
    const int target = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(target, STDERR_FILENO);
    ::close(target);
    action();
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    return test::ReadFile(file);
}

void ConfigureModems(const test::TempRoot& root, const std::vector<std::string>& devices,
                     const std::string& init = "") {
    std::filesystem::create_directories(root.Path("etc/kaldera"));
    std::string conf;
    for (size_t i = 0; i < devices.size(); ++i) {
        conf += "[modem" + std::to_string(i) + "]\ndevice = " + devices[i] + "\n";
        if (!init.empty()) {
            conf += "init = " + init + "\n";
        }
    }
    test::WriteFile(tapi::DeviceListPath(), conf);
}

// The status texts are syslog records at daemon.debug under "Carrack", and nothing goes to standard
// error (which a service started on demand does not keep).
TEST(TelephoneTest, NoModemConfiguredGivesTapiErrorInTheDebuggerOutput) {
    test::TempRoot root;
    SyslogCapture capture;
    ASSERT_TRUE(capture.bound());
    const std::string errors = StandardErrorOf(root.Path("stderr"), [] { RunDial("5551234"); });
    EXPECT_EQ(errors, "");
    ASSERT_TRUE(capture.WaitFor("Call stopped...\n", 10s)) << capture.text();
    EXPECT_NE(capture.text().find("Tapi error...\n"), std::string::npos) << capture.text();
    EXPECT_EQ(capture.text().find("Dialing..."), std::string::npos);
    const std::vector<std::string> records = capture.records();
    ASSERT_FALSE(records.empty());
    const std::string tag = " Carrack[" + std::to_string(::getpid()) + "]: ";
    // The call that never went out is one warning record, without the number; every status text is
    // a debug record.
    ASSERT_TRUE(capture.WaitFor("Telephone call failed: Tapi error...\n", 10s)) << capture.text();
    for (const std::string& record : records) {
        const bool failure = record.find("Telephone call failed") != std::string::npos;
        // facility daemon (3), level warning (4) or debug (7)
        EXPECT_EQ(record.rfind(failure ? "<28>" : "<31>", 0), 0u) << record;
        EXPECT_NE(record.find(tag), std::string::npos) << record;
        EXPECT_EQ(record.find("5551234"), std::string::npos) << record;
    }
}

TEST(TelephoneTest, DialTelePhoneReturnsAtOnceWithOne) {
    test::TempRoot root;
    SyslogCapture capture;
    EXPECT_EQ(DialTelePhone("5551234"), 1);
    EXPECT_EQ(DialTelePhone(nullptr), 1);
    EXPECT_TRUE(capture.WaitFor("Tapi error...", 10s));
    // The failed dial, the worker and then the dialer's destructor each stop the call: after the third
    // stop the worker has written its last text.
    EXPECT_TRUE(test::PollUntil([&] { return Occurrences(capture.text(), "Call stopped...\n") == 3; }, 20s))
        << capture.text();
}

TEST(TelephoneTest, EmptyNumberDialsNothing) {
    test::TempRoot root;
    test::ScriptedModem modem;
    ConfigureModems(root, {modem.SlavePath()});
    SyslogCapture capture;
    TapiDialer dialer;
    EXPECT_EQ(dialer.Dial(""), -1);
    EXPECT_TRUE(modem.Commands().empty());
}

TEST(TelephoneTest, DisconnectReasonTexts) {
    EXPECT_STREQ(DisconnectText(0x1), "Remote Party Disconnected");
    EXPECT_STREQ(DisconnectText(0x4), "Remote Party rejected call");
    EXPECT_STREQ(DisconnectText(0x1000), "Disconnected: No Dial Tone");
    EXPECT_STREQ(DisconnectText(0x3), "Disconnected: LINECALLSTATE; Bad Reason");
}

// The scripted modem's result codes against the texts of the call (the result codes that the modem
// pair below cannot produce on demand are here).
TEST(TelephoneScriptedTest, ResultCodesGiveTheirTexts) {
    struct Case {
        const char* result;
        const char* text;
    } cases[] = {
        {"BUSY", "Disconnected: Busy"},
        {"NO DIALTONE", "Disconnected: No Dial Tone"},
        {"NO ANSWER", "Disconnected: No Answer"},
        {"NO CARRIER", "Disconnected: No Answer"},
        {"ERROR", "Disconnected: Unknown reason"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result);
        test::TempRoot root;
        test::ScriptedModem modem;
        modem.SetReply("ATD", {c.result});
        ConfigureModems(root, {modem.SlavePath()});
        SyslogCapture capture;
        const auto start = std::chrono::steady_clock::now();
        RunDial("555 1234");
        const auto took = std::chrono::steady_clock::now() - start;
        const std::string text = capture.text();
        EXPECT_NE(text.find("Tapi initialized...\n"), std::string::npos) << text;
        EXPECT_NE(text.find(std::string(c.text) + "\n"), std::string::npos) << text;
        // The call that did not connect is recorded with what ended it.
        EXPECT_NE(text.find("Telephone call failed: " + std::string(c.text) + "\n"), std::string::npos)
            << text;
        EXPECT_NE(text.find("Line is idle...\n"), std::string::npos) << text;
        EXPECT_NE(text.find("Line Closed...\n"), std::string::npos) << text;
        // The idle state ended the wait: the 15 s ring budget was not used up.
        EXPECT_LT(took, 14s);
        const auto commands = modem.Commands();
        EXPECT_EQ(std::count(commands.begin(), commands.end(), "ATDT5551234"), 1);
    }
}

TEST(TelephoneScriptedTest, ConnectedCallIsHungUp) {
    test::TempRoot root;
    test::ScriptedModem modem;
    modem.SetReply("ATD", {"CONNECT 9600"});
    ConfigureModems(root, {modem.SlavePath()});
    SyslogCapture capture;
    RunDial("5551234");
    const std::string text = capture.text();
    EXPECT_NE(text.find("Hey I am connected!\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("Telephone call failed"), std::string::npos) << text;
    const auto commands = modem.Commands();
    ASSERT_GE(commands.size(), 2u);
    EXPECT_EQ(commands[commands.size() - 2], "+++");
    EXPECT_EQ(commands.back(), "ATH0");
}

// Two calls at once: each dialer gets the events of its own call (the second finds the first modem
// locked and takes the next one).
TEST(TelephoneScriptedTest, OverlappingCallsKeepTheirOwnState) {
    test::TempRoot root;
    test::ScriptedModem first, second;
    first.SetReply("ATD", {"BUSY"});
    second.SetReply("ATD", {"NO ANSWER"});
    ConfigureModems(root, {first.SlavePath(), second.SlavePath()});
    SyslogCapture capture;
    std::thread a([] { RunDial("111"); });
    std::thread b([] { RunDial("222"); });
    a.join();
    b.join();
    const std::string text = capture.text();
    EXPECT_NE(text.find("Disconnected: Busy\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Disconnected: No Answer\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("Unknown device ID"), std::string::npos) << text;
    const auto one = first.Commands();
    const auto two = second.Commands();
    EXPECT_EQ(
        std::count_if(one.begin(), one.end(), [](const std::string& c) { return c.rfind("ATDT", 0) == 0; }),
        1);
    EXPECT_EQ(
        std::count_if(two.begin(), two.end(), [](const std::string& c) { return c.rfind("ATDT", 0) == 0; }),
        1);
}

// The real modem pair: iaxmodem instances calling each other over IAX2 on loopback.
class TelephoneIaxModemTest : public ::testing::Test {
protected:
    void SetUp() override {
        KALDERA_REQUIRE_NETNS();
        KALDERA_REQUIRE_PROGRAM("iaxmodem");
        KALDERA_REQUIRE_PROGRAM("unshare");
        pair_ = std::make_unique<test::IaxModemPair>(root_.Path("iax"));
        ASSERT_TRUE(pair_->Start()) << pair_->CallerLog() << pair_->CalleeLog();
        // Fax class 1 on both sides: the pair's modulations reach CONNECT there.
        ConfigureModems(root_, {pair_->CallerDevice()}, "ATZ|AT+FCLASS=1");
        callee_ = std::make_unique<test::ModemTerminal>(pair_->CalleeDevice());
        ASSERT_TRUE(callee_->IsOpen());
        ASSERT_TRUE(callee_->Command("ATZ"));
        ASSERT_TRUE(callee_->Command("AT+VCID=1"));
        ASSERT_TRUE(callee_->Command("AT+FCLASS=1"));
    }
    // The callee refuses calls for 5 s after it last hung up (ATZ does).
    void LetCalleeSettle() { std::this_thread::sleep_for(6s); }

    test::TempRoot root_;
    std::unique_ptr<test::IaxModemPair> pair_;
    std::unique_ptr<test::ModemTerminal> callee_;
};

TEST_F(TelephoneIaxModemTest, CalleeSeesNumberAndRingAndCallerHangsUpInBudget) {
    LetCalleeSettle();
    SyslogCapture capture;
    std::atomic<bool> done{false};
    std::thread dial([&done] {
        RunDial("5551234");
        done = true;
    });
    // The callee is read all along, so that nothing of the call stays buffered for later.
    while (!done) {
        callee_->ReadFor(100ms);
    }
    dial.join();  // within 3 s of dialling, 15 s of ringing and the status texts
    EXPECT_NE(callee_->Transcript().find("NDID=5551234"), std::string::npos) << callee_->Transcript();
    EXPECT_NE(callee_->Transcript().find("RING"), std::string::npos) << callee_->Transcript();
    const std::string text = capture.text();
    EXPECT_NE(text.find("Dialing...\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Line Closed...\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Telephone call failed: no answer before the call was ended\n"), std::string::npos)
        << text;
    // Hung up: no more rings (they come every 5 s while a call is offered).
    const std::string after = callee_->ReadFor(8s);
    EXPECT_EQ(after.find("RING"), std::string::npos) << after;
}

TEST_F(TelephoneIaxModemTest, AnsweredCallConnects) {
    LetCalleeSettle();
    SyslogCapture capture;
    std::thread dial([] { RunDial("5551234"); });
    ASSERT_TRUE(callee_->WaitFor("RING", 10s)) << callee_->Transcript();
    callee_->Write("ATA\r");
    EXPECT_TRUE(callee_->WaitFor("CONNECT", 20s)) << callee_->Transcript();
    dial.join();
    const std::string text = capture.text();
    EXPECT_NE(text.find("Hey I am connected!\n"), std::string::npos) << text << pair_->CallerLog();
    EXPECT_EQ(text.find("Telephone call failed"), std::string::npos) << text;
}

TEST_F(TelephoneIaxModemTest, CalleeOffHookGivesNoDialTone) {
    LetCalleeSettle();
    ASSERT_TRUE(callee_->Command("ATH1"));
    SyslogCapture capture;
    RunDial("5551234");
    const std::string text = capture.text();
    EXPECT_NE(text.find("Disconnected: No Dial Tone\n"), std::string::npos) << text << pair_->CallerLog();
    EXPECT_NE(text.find("Line is idle...\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Telephone call failed: Disconnected: No Dial Tone\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace kaldera::notify
