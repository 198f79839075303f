/*
 * Runs InetControl against local peers: a silent server that accepts but never answers, a port
 * where nothing listens, an nginx WebServer and EndlessPeer rows that never finish an answer. Each
 * test checks the result's ok flag and error number, and most also check that StillExecuting is
 * false once OpenURL has returned. Cancellation is driven from QTimer single shots, which fire
 * only because OpenURL processes the window's events while it waits. SetUp runs
 * KALDERA_REQUIRE_NETNS before every test body.
 */
#include "console/common/inet_control.h"

#include <QTimer>
#include <chrono>
#include <string>

#include "console/common/routines_test_fixture.h"
#include "platform/inet/inet.h"
#include "tests/support/test_support.h"

namespace watchmere::testing {
namespace {

using namespace std::chrono_literals;

// The port the SilentServer binds; each test that uses it makes its own server, scoped to that
// test or block, so only one listens on it at a time.
constexpr int kSilentPort = 8481;

// One InetControl per test, with no parent; its request time-out is 60 s until a test sets it.
class InetControlTest : public ::testing::Test {
protected:
    void SetUp() override { KALDERA_REQUIRE_NETNS(); }
    InetControl inet;
};

TEST_F(InetControlTest, SilentServerTimesOutWithTheTimeoutError) {
    SilentServer silent(kSilentPort);
    ASSERT_TRUE(silent.listening());
    // The silent server never answers, so the 1 s time-out is the only way this OpenURL can
    // return.
    inet.SetRequestTimeout(1);
    const InetResult result = inet.OpenURL(QStringLiteral("http://127.0.0.1:%1/").arg(kSilentPort));
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, InetControl::kTimeoutError);
    // The flag must also be cleared when the transfer ends by time-out, not only on success.
    EXPECT_FALSE(inet.StillExecuting());
}

TEST_F(InetControlTest, CancelWhileWaitingEndsTheFetch) {
    SilentServer silent(kSilentPort);
    ASSERT_TRUE(silent.listening());
    // 600 s is far beyond the test's length: OpenURL can return in time only through the Cancel
    // below.
    inet.SetRequestTimeout(600);
    bool executing = false;
    // Runs among the window events that OpenURL processes while it waits.
    QTimer::singleShot(100ms, &inet, [this, &executing] {
        // Read before Cancel: 100 ms in, the transfer to the silent server is still waiting, so
        // this must be true.
        executing = inet.StillExecuting();
        inet.Cancel();
    });
    const InetResult result = inet.OpenURL(QStringLiteral("http://127.0.0.1:%1/").arg(kSilentPort));
    EXPECT_TRUE(executing);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, InetControl::kCancelledError);
    EXPECT_FALSE(inet.StillExecuting());
    inet.Cancel();  // nothing runs: no effect
}

TEST_F(InetControlTest, NewFetchCancelsTheWaitingOne) {
    SilentServer silent(kSilentPort);
    ASSERT_TRUE(silent.listening());
    inet.SetRequestTimeout(600);
    InetResult inner;
    // This OpenURL runs nested inside the outer one's event processing; starting it cancels the
    // outer transfer.
    QTimer::singleShot(100ms, &inet, [this, &inner] {
        // Affects only the nested OpenURL; the refused connection must give kFetchError, not this
        // 5 s time-out.
        inet.SetRequestTimeout(5);
        inner = inet.OpenURL(QStringLiteral("http://127.0.0.1:8489/"));  // nothing listens there
    });
    const InetResult outer = inet.OpenURL(QStringLiteral("http://127.0.0.1:%1/").arg(kSilentPort));
    // The outer call returns only after the nested one has, and with the cancelled error, not the
    // nested transfer's result.
    EXPECT_EQ(outer.error, InetControl::kCancelledError);
    EXPECT_EQ(inner.error, InetControl::kFetchError);
}

TEST_F(InetControlTest, FailuresOtherThanTimeOutGiveTheFetchError) {
    inet.SetRequestTimeout(5);
    // A refused connection, a scheme other than http or https, and text that is no URL: none may
    // give the time-out error.
    for (const char* url : {"http://127.0.0.1:8489/", "ftp://127.0.0.1/", "not a url"}) {
        const InetResult result = inet.OpenURL(QString::fromLatin1(url));
        EXPECT_FALSE(result.ok) << url;
        EXPECT_EQ(result.error, InetControl::kFetchError) << url;
    }
}

TEST_F(InetControlTest, AnswersAreText) {
    KALDERA_REQUIRE_PROGRAM("nginx");
    WebServer server;
    // Raw UTF-8 bytes with a CR LF ending, so the check shows the body is decoded as UTF-8 and its
    // line ending kept.
    server.nginx().WriteDocument("page.txt", "gr\xc3\xbc\xc3\x9f dich\r\n");
    ASSERT_TRUE(server.Start()) << server.nginx().ErrorLog();
    const InetResult page = inet.OpenURL(WebServer::Url("page.txt"));
    EXPECT_TRUE(page.ok);
    EXPECT_EQ(page.text, QString::fromUtf8("gr\xc3\xbc\xc3\x9f dich\r\n"));
    // An error status is an answer: its page is the text.
    const InetResult missing = inet.OpenURL(WebServer::Url("missing.txt"));
    EXPECT_TRUE(missing.ok);
    EXPECT_TRUE(missing.text.contains(QStringLiteral("404")));
}

// Peers that never give a whole answer: the fetch ends within a generous bound of its request
// time-out (the bound tells a hang, it is not a speed goal), fails, and of a page without end keeps no
// more than the web check reads.
TEST_F(InetControlTest, HostilePeersEndWithinTheRequestTimeOut) {
    // With the bound 3 * kTimeOutSec + 2, every fetch here must end within 8 s.
    constexpr int kTimeOutSec = 2;
    const std::string status = "HTTP/1.1 200 OK\r\n";
    // Each row gives EndlessPeer a head, a unit and an interval, and says whether the result
    // counts as an answer.
    const struct {
        const char* kind;
        std::string head;
        std::string unit;
        std::chrono::milliseconds every;
        bool page;  // a page cut at the limit is an answer
    } rows[] = {
        {"status line only", status, "", 1s, false},
        {"drip", status + "X-Slow: ", "x", 1s, false},
        {"endless field line", status + "X-Long: ", std::string(64 * 1024, 'x'), 0ms, false},
        {"endless 100 Continue", "", "HTTP/1.1 100 Continue\r\n\r\n", 0ms, false},
        {"endless page", status + "Connection: close\r\n\r\n", std::string(64 * 1024, 'y'), 0ms, true},
    };
    inet.SetRequestTimeout(kTimeOutSec);
    {
        // Scoped so the silent server is gone before the rows run.
        SilentServer silent(kSilentPort);
        ASSERT_TRUE(silent.listening());
        const auto start = std::chrono::steady_clock::now();
        // Only this case must end with the time-out error specifically; the rows check ok against
        // page alone.
        EXPECT_EQ(inet.OpenURL(QStringLiteral("http://127.0.0.1:%1/").arg(kSilentPort)).error,
                  InetControl::kTimeoutError);
        EXPECT_LE(std::chrono::steady_clock::now() - start, std::chrono::seconds(3 * kTimeOutSec + 2));
    }
    for (const auto& row : rows) {
        SCOPED_TRACE(row.kind);
        const kaldera::test::EndlessPeer peer(row.head, row.unit, row.every);
        ASSERT_TRUE(peer.listening());
        const auto start = std::chrono::steady_clock::now();
        const InetResult result = inet.OpenURL(QString::fromStdString(peer.Url()));
        EXPECT_LE(std::chrono::steady_clock::now() - start, std::chrono::seconds(3 * kTimeOutSec + 2));
        // Only the endless page, cut at the limit, is an answer; every other row must fail.
        EXPECT_EQ(result.ok, row.page);
        // text.size() counts UTF-16 units; the page is all 'y', so that equals its byte count.
        EXPECT_LE(static_cast<std::size_t>(result.text.size()), kaldera::inet::kMaxPageBytes);
    }
}

}  // namespace
}  // namespace watchmere::testing
