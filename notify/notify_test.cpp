#include "notify/notify.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <thread>

#include "notify/testing/syslog_capture.h"
#include "platform/tapi/tapi.h"
#include "tests/support/peers/aiosmtpd.h"
#include "tests/support/peers/nginx.h"
#include "tests/support/peers/scripted_modem.h"
#include "tests/support/test_support.h"

namespace kaldera::notify {
namespace {

using namespace std::chrono_literals;

TEST(NotifyTokensTest, SplitsAtSeparatorsAndKeepsLongTokens) {
    struct Case {
        const char* text;
        std::vector<std::string> tokens;
    } cases[] = {
        {"smtp://mail.example.org;monitor@example.org", {"smtp", "mail.example.org", "monitor@example.org"}},
        {"5551234, 6661234", {"5551234", "6661234"}},
        {"  ;;555//12::abc,de", {"555", "abc"}},
        {"a, bb; c", {}},
        {"", {}},
        {nullptr, {}},
        {"TEL://", {"TEL"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SplitTokens(c.text), c.tokens) << (c.text ? c.text : "(null)");
    }
}

TEST(NotifyTokensTest, SchemeIgnoresCase) {
    EXPECT_EQ(SchemeOf("HTTP://gw/?m=%s&n=%s"), kSchemePager);
    EXPECT_EQ(SchemeOf("http://Pager%s,%s"), kSchemePager);
    EXPECT_EQ(SchemeOf("TEL://"), kSchemeTelephone);
    EXPECT_EQ(SchemeOf("SmTp://mail;me@x.org"), kSchemeMail);
    EXPECT_EQ(SchemeOf("ftp://host"), kSchemeNone);
    EXPECT_EQ(SchemeOf("https://host/"), kSchemeNone);
    EXPECT_EQ(SchemeOf("mail"), kSchemeNone);
}

TEST(NotifyTokensTest, PagerUrlFillsTwoPlaceholdersLiterally) {
    struct Case {
        const char* mode;
        const char* message;
        const char* recipient;
        const char* url;
    } cases[] = {
        {"http://gw/p?cmd=11&mode=3&msg=%s&num=%s", "Down", "555",
         "http://gw/p?cmd=11&mode=3&msg=Down&num=555"},
        {"http://Pager%s,%s", "a b", "1", "http://Pagera%20b,1"},
        // Other conversions are never interpreted: no printf runs over the mode.
        {"http://gw/%d%n?m=%s&n=%s&x=%s", "%s%n", "#1", "http://gw/%d%n?m=%25s%25n&n=%231&x=%s"},
        {"http://gw/only=%s", "x&y", "9", "http://gw/only=x%26y"},
        {"http://gw/none", "x", "9", "http://gw/none"},
        // "%%" is one "%" wherever it stands; "%%s" is a "%" and an "s", not a placeholder.
        {"http://gw/?t=Alert%%20%s&n=%s&rate=100%%", "Down", "555",
         "http://gw/?t=Alert%20Down&n=555&rate=100%"},
        {"http://gw/%%s?m=%s&n=%s", "x", "9", "http://gw/%s?m=x&n=9"},
        {"http://gw/%%%s/%%%%/%s", "x", "9", "http://gw/%x/%%/9"},
        {"http://gw/?m=%s&n=%s&more=%s%%", "x", "9", "http://gw/?m=x&n=9&more=%s%"},
        // Other "%" sequences stay as written, a lone "%" at the end included.
        {"http://gw/a%20b?m=%s&n=%s&p=%", "x", "9", "http://gw/a%20b?m=x&n=9&p=%"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FillPagerUrl(c.mode, c.message, c.recipient), c.url) << c.mode;
    }
}

TEST(NotifyDispatchTest, UnknownSchemeOrNullModeFails) {
    EXPECT_EQ(SendNotify(nullptr, "5551234", "Down"), 0);
    EXPECT_EQ(SendNotify("ftp://host/%s%s", "5551234", "Down"), 0);
    EXPECT_EQ(SendNotify("Pager%s,%s", "5551234", "Down"), 0);
}

TEST(NotifyDispatchTest, NoRecipientTokensSendsNothingAndSucceeds) {
    test::TempRoot root;  // no modem configured, no server anywhere: nothing may be tried
    for (const char* mode : {"http://127.0.0.1:9/%s/%s", "TEL://", "smtp://127.0.0.1;me@example.org"}) {
        EXPECT_EQ(SendNotify(mode, "a, bb;c", "Down"), 1) << mode;
        EXPECT_EQ(SendNotify(mode, nullptr, "Down"), 1) << mode;
    }
}

class PagerNginxTest : public ::testing::Test {
protected:
    void SetUp() override {
        KALDERA_REQUIRE_NETNS();
        KALDERA_REQUIRE_PROGRAM("nginx");
        nginx_ = std::make_unique<test::NginxPeer>(
            root_.Path("nginx"), test::NginxConfig{"127.0.0.1", 80, "location / { return 200 'ok'; }"});
        ASSERT_TRUE(nginx_->Start()) << nginx_->ErrorLog();
    }
    test::TempRoot root_;
    std::unique_ptr<test::NginxPeer> nginx_;
};

TEST_F(PagerNginxTest, OneGetPerRecipientWithMessageAndNumberIntact) {
    struct Case {
        std::string message;
        std::string recipients;
        std::vector<std::string> numbers;
    } cases[] = {
        {"Down", "5551234;6661234", {"5551234", "6661234"}},
        {"web1 down & 100% lost #3 ?x=y", "+49301234", {"+49301234"}},
        {"a+b=c/d\\e\"f'g<h>", "777", {"777"}},
    };
    size_t expected = 0;
    for (const Case& c : cases) {
        EXPECT_EQ(SendNotify("HTTP://127.0.0.1/gw?cmd=11&mode=2&msg=%s&num=%s", c.recipients.c_str(),
                             c.message.c_str()),
                  1);
        expected += c.numbers.size();
    }
    const auto requests = nginx_->WaitForRequests(expected);
    ASSERT_EQ(requests.size(), expected);
    std::multiset<std::pair<std::string, std::string>> want, got;
    for (const Case& c : cases) {
        for (const auto& number : c.numbers) {
            want.insert({c.message, number});
        }
    }
    const std::string ownAgent = "Pager_" + std::to_string(::gettid());
    for (const auto& request : requests) {
        EXPECT_EQ(request.method, "GET");
        EXPECT_EQ(request.status, 200);
        EXPECT_EQ(request.uri.rfind("/gw?cmd=11&mode=2&msg=", 0), 0u) << request.uri;
        // The fetch runs on a worker thread of its own, named in the agent.
        EXPECT_EQ(request.userAgent.rfind("Pager_", 0), 0u) << request.userAgent;
        EXPECT_GT(std::atol(request.userAgent.c_str() + 6), 0);
        EXPECT_NE(request.userAgent, ownAgent);
        got.insert({test::PercentDecode(test::QueryValue(request.uri, "msg")),
                    test::PercentDecode(test::QueryValue(request.uri, "num"))});
    }
    EXPECT_EQ(got, want);
}

// A printf-style template with "%%": the gateway gets one "%", so "%%20" arrives as an encoded blank.
TEST_F(PagerNginxTest, DoublePercentReachesTheGatewayAsOne) {
    EXPECT_EQ(SendNotify("http://127.0.0.1/gw?msg=Alert%%20%s&num=%s&load=100%%25", "5551234", "web1"), 1);
    const auto requests = nginx_->WaitForRequests(1);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].uri, "/gw?msg=Alert%20web1&num=5551234&load=100%25");
    EXPECT_EQ(test::PercentDecode(test::QueryValue(requests[0].uri, "msg")), "Alert web1");
    EXPECT_EQ(test::PercentDecode(test::QueryValue(requests[0].uri, "load")), "100%");
}

TEST_F(PagerNginxTest, SendPagerReportsTheFetch) {
    EXPECT_EQ(SendPager("http://127.0.0.1/direct"), 1);
    EXPECT_EQ(SendPager(nullptr), 0);
    EXPECT_EQ(SendPager("http://127.0.0.1:81/"), 0);  // refused
    const auto requests = nginx_->WaitForRequests(1);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].userAgent, "Pager_" + std::to_string(::gettid()));
}

// A pager call that does not get its page through (the gateway down, refusing, answering with an
// error status) leaves a warning record under "Carrack" with the gateway's host and the error, but
// neither the message nor the recipient; SendNotify still returns 1 (its callers rely on it). A call
// that gets through leaves none.
TEST(PagerFailureRecordTest, EveryFailedCallIsAWarningWithoutMessageOrRecipient) {
    KALDERA_REQUIRE_NETNS();
    KALDERA_REQUIRE_PROGRAM("nginx");
    test::TempRoot root;
    SyslogCapture capture;
    ASSERT_TRUE(capture.bound());
    test::NginxPeer nginx(
        root.Path("nginx"),
        test::NginxConfig{"127.0.0.1", 80,
                          "location /ok { return 200 'ok'; } location /fail { return 500; }"});
    ASSERT_TRUE(nginx.Start()) << nginx.ErrorLog();
    const std::string message = "SecretMessageText";
    const std::string recipient = "5550123";

    // Through: no record (SendPager records before it returns, so a record would come before those
    // of the calls below, which are all counted at the end).
    EXPECT_EQ(SendPager("http://127.0.0.1/ok?msg=SecretMessageText&num=5550123"), 1);

    struct Case {
        const char* name;
        std::string mode;
        std::string host;
        std::string error;
        std::string shown;  // the URL the record shows
    } cases[] = {
        {"down", "http://10.255.255.1/gw?msg=%s&num=%s", "10.255.255.1", "", "http://10.255.255.1/gw?****"},
        {"refuses", "http://127.0.0.1:81/gw?msg=%s&num=%s", "127.0.0.1:81", "",
         "http://127.0.0.1:81/gw?****"},
        {"answers 500", "http://user:pw1234@127.0.0.1/fail?msg=%s&num=%s", "127.0.0.1", "HTTP status 500",
         "@127.0.0.1/fail?****"},
        // The gateway's own account in the query, under names no masker knows, and the message in
        // the path.
        {"in the path", "http://127.0.0.1:81/send/%s/to/%s?acct=alice&key=pw1234", "127.0.0.1:81", "",
         "http://127.0.0.1:81/send/****/to/****?****"},
        // A URL no request can be made of (the port is out of range).
        {"bad URL", "http://127.0.0.1:99999/gw?msg=%s&num=%s", "127.0.0.1:99999", "",
         "http://127.0.0.1:99999/gw?****"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SendNotify(c.mode.c_str(), recipient.c_str(), message.c_str()), 1);
        ASSERT_TRUE(capture.WaitFor(c.shown + "\n", 30s)) << capture.text();
        const std::string head = "Pager call failed: gateway " + c.host + ", " + c.error;
        EXPECT_NE(capture.text().find(head), std::string::npos) << capture.text();
    }
    // And a direct call, whose query is not shown at all.
    EXPECT_EQ(SendPager("http://127.0.0.1:81/direct?msg=SecretMessageText&num=5550123"), 0);
    ASSERT_TRUE(capture.WaitFor(", URL http://127.0.0.1:81/direct?****\n", 30s)) << capture.text();

    int failures = 0;
    for (const std::string& record : capture.records()) {
        if (record.find("Pager call failed") == std::string::npos) {
            continue;
        }
        ++failures;
        EXPECT_EQ(record.rfind("<28>", 0), 0u) << record;  // facility daemon (3), level warning (4)
        EXPECT_NE(record.find(" Carrack["), std::string::npos) << record;
        EXPECT_EQ(record.find(message), std::string::npos) << record;
        EXPECT_EQ(record.find(recipient), std::string::npos) << record;
        EXPECT_EQ(record.find("pw1234"), std::string::npos) << record;
        // The error is named: what libcurl says, or the status.
        const size_t gateway = record.find("gateway ");
        const size_t url = record.rfind(", URL ");  // the error may hold ", URL" itself
        ASSERT_NE(url, std::string::npos) << record;
        EXPECT_GT(url - record.find(", ", gateway), 2u) << record;
    }
    EXPECT_EQ(failures, 6);
}

size_t ThreadCount() {
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        ++count;
    }
    return count;
}

// A gateway that accepts connections but never answers: every call ends by its time-out, and each is
// a failure record as any other failed call is.
TEST(PagerSilentGatewayTest, TimesOutWithoutPilingUpThreads) {
    KALDERA_REQUIRE_NETNS();
    test::TempRoot root;  // the event log's socket under it, not the machine's /dev/log
    const kaldera::test::LoopbackListener silent(80, 64);
    ASSERT_TRUE(silent.listening());
    SyslogCapture capture;
    ASSERT_TRUE(capture.bound());
    // A sanitizer runtime may start a helper thread of its own with the first thread: let it, first.
    std::thread([] {}).join();
    const size_t before = ThreadCount();
    EXPECT_EQ(SendNotify("http://127.0.0.1/gw?msg=%s&num=%s", "5550101;5550102;5550103;5550104",
                         "SilentGatewayText"),
              1);
    EXPECT_GE(ThreadCount(), before);                    // the workers are still waiting
    EXPECT_EQ(SendPager("http://127.0.0.1/direct"), 0);  // ends by the total time-out
    // Every worker ends by the same time-out.
    for (int i = 0; i < 600 && ThreadCount() > before; ++i) {
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(ThreadCount(), before);
    int timedOut = 0;
    for (const std::string& record : capture.records()) {
        if (record.find("Pager call failed: gateway 127.0.0.1, ") == std::string::npos) {
            continue;
        }
        ++timedOut;
        EXPECT_EQ(record.rfind("<28>", 0), 0u) << record;
        EXPECT_NE(record.find("timed out"), std::string::npos) << record;
        EXPECT_EQ(record.find("SilentGatewayText"), std::string::npos) << record;
        EXPECT_EQ(record.find("555010"), std::string::npos) << record;
    }
    EXPECT_EQ(timedOut, 5) << capture.text();
}

TEST(NotifyMailDispatchTest, MailModeSendsPerRecipientAndReturnsTheLastOutcome) {
    KALDERA_REQUIRE_NETNS();
    KALDERA_REQUIRE_PROGRAM("/usr/bin/python3");
    test::TempRoot root;
    test::AiosmtpdPeer server(root.Path("smtp"));
    ASSERT_TRUE(server.Start()) << server.Log();
    // A valid address, then a word without '@': the first mail goes, the second fails, result 0.
    EXPECT_EQ(SendNotify("SMTP://127.0.0.1;monitor@example.org", "ops@example.org, nobody", "web1 down"), 0);
    ASSERT_EQ(server.Messages().size(), 1u);
    EXPECT_NE(server.Messages()[0].find("Subject: web1 down\r\n"), std::string::npos);
    EXPECT_EQ(SendNotify("smtp://127.0.0.1;monitor@example.org", "nobody, ops@example.org", "up"), 1);
    EXPECT_EQ(server.Messages().size(), 2u);
    // A mode without a sender: nothing is sent.
    EXPECT_EQ(SendNotify("smtp://127.0.0.1", "ops@example.org", "Down"), 0);
    EXPECT_EQ(server.Messages().size(), 2u);
}

TEST(NotifyTelephoneDispatchTest, TelephoneDialsOnceWithTheWholeList) {
    test::TempRoot root;
    test::ScriptedModem modem;
    modem.SetReply("ATD", {"BUSY"});
    std::filesystem::create_directories(root.Path("etc/kaldera"));
    test::WriteFile(tapi::DeviceListPath(), "[modem0]\ndevice=" + modem.SlavePath() + "\n");
    EXPECT_EQ(SendNotify("TEL://", "5551234, 6661234", "Down"), 1);
    // The worker ends after the busy call; the line (and its lock) is then released.
    const std::string lock =
        tapi::LockDirectory() + "/LCK.." + std::filesystem::path(modem.SlavePath()).filename().string();
    auto dialled = [&] {
        const auto commands = modem.Commands();
        return std::count(commands.begin(), commands.end(), "ATDT5551234,6661234");
    };
    for (int i = 0; i < 300 && (dialled() == 0 || std::filesystem::exists(lock)); ++i) {
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(dialled(), 1);
    EXPECT_FALSE(std::filesystem::exists(lock));
}

}  // namespace
}  // namespace kaldera::notify
