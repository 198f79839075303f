#include "platform/inet/inet.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/peers/nginx.h"
#include "tests/support/test_support.h"

namespace kaldera::inet {
namespace {

using namespace std::chrono_literals;

class InetNginxTest : public ::testing::Test {
protected:
    void SetUp() override {
        KALDERA_REQUIRE_NETNS();
        KALDERA_REQUIRE_PROGRAM("nginx");
        nginx_ = std::make_unique<test::NginxPeer>(root_.Path("nginx"));
        nginx_->WriteDocument("big.txt", std::string(5000, 'x'));
        ASSERT_TRUE(nginx_->Start()) << nginx_->ErrorLog();
    }
    test::TempRoot root_;
    std::unique_ptr<test::NginxPeer> nginx_;
};

TEST_F(InetNginxTest, SendsUserAgentAndReadsBody) {
    RequestOptions options;
    options.user_agent = "Probe_7";
    FetchResult result = Get("http://127.0.0.1/big.txt", options);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.http_status, 200);
    EXPECT_EQ(result.body.size(), 5000u);
    auto requests = nginx_->WaitForRequests(1);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].uri, "/big.txt");
    EXPECT_EQ(requests[0].userAgent, "Probe_7");
}

TEST_F(InetNginxTest, StopsReadingAtMaxBytes) {
    RequestOptions options;
    options.max_bytes = 1024;
    FetchResult result = Get("http://127.0.0.1/big.txt", options);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.body.size(), 1024u);
}

TEST_F(InetNginxTest, HttpErrorStatusIsAnAnswer) {
    FetchResult result = Get("http://127.0.0.1/missing", {});
    EXPECT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.http_status, 404);
}

// One session for many requests, as a probe thread makes them: every request opens a connection of
// its own (nginx numbers them), a refused or a silent server before does not keep the next request
// from its answer, the silent one still ends at its time-out, and no option of a request carries
// over to the next (max_bytes, user agent).
TEST_F(InetNginxTest, SessionOpensAConnectionPerRequestWhateverCameBefore) {
    const kaldera::test::LoopbackListener silent(8084);
    ASSERT_TRUE(silent.listening());
    Session session;
    RequestOptions first;
    first.user_agent = "First";
    first.max_bytes = 1024;
    FetchResult result = session.Get("http://127.0.0.1/big.txt", first);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.body.size(), 1024u);

    EXPECT_FALSE(session.Get("http://127.0.0.1:8082/", {}).ok);  // nothing listens
    result = session.Get("http://127.0.0.1/big.txt", {});
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.body.size(), 5000u);

    RequestOptions quick;
    quick.total_timeout = 300ms;
    result = session.Get("http://127.0.0.1:8084/", quick);
    EXPECT_FALSE(result.ok);
    EXPECT_NE(result.error.find("timed out"), std::string::npos) << result.error;
    result = session.Get("http://127.0.0.1/big.txt", {});
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.http_status, 200);
    result = session.Get("http://127.0.0.1/big.txt", {});
    ASSERT_TRUE(result.ok) << result.error;

    const std::vector<test::NginxRequest> requests = nginx_->WaitForRequests(4);
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].userAgent, "First");
    for (std::size_t i = 1; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].userAgent, "-") << i;  // none sent
        EXPECT_NE(requests[i].connection, requests[i - 1].connection) << i;
    }
}

// A listener that accepts connections in the kernel but never answers: the total time-out must end
// the request.
TEST(InetTest, SilentServerTimesOut) {
    KALDERA_REQUIRE_NETNS();
    const kaldera::test::LoopbackListener silent(8081);
    ASSERT_TRUE(silent.listening());
    RequestOptions options;
    options.total_timeout = 1s;
    FetchResult result = Get("http://127.0.0.1:8081/x", options);
    EXPECT_FALSE(result.ok);
    EXPECT_FALSE(result.error.empty());
}

// A cancel set by another thread while the server is silent abandons the request long before its
// time-out of ten minutes would.
TEST(InetTest, CancelAbandonsSilentRequest) {
    KALDERA_REQUIRE_NETNS();
    const kaldera::test::LoopbackListener silent(8083);
    ASSERT_TRUE(silent.listening());
    std::atomic<bool> cancel{false};
    RequestOptions options;
    options.total_timeout = 600s;
    options.cancel = &cancel;
    std::thread canceller([&cancel] {
        std::this_thread::sleep_for(200ms);
        cancel = true;
    });
    FetchResult result = Get("http://127.0.0.1:8083/x", options);
    canceller.join();
    EXPECT_FALSE(result.ok);
}

TEST(InetTest, RefusedAndForeignSchemesFail) {
    KALDERA_REQUIRE_NETNS();
    EXPECT_FALSE(Get("http://127.0.0.1:8082/", {}).ok);  // nothing listens
    EXPECT_FALSE(Get("ftp://127.0.0.1/", {}).ok);
    EXPECT_FALSE(Get("file:///etc/passwd", {}).ok);
}

TEST(InetTest, PercentEncodeKeepsOnlyUnreserved) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"Down", "Down"}, {"a b&c#d%e", "a%20b%26c%23d%25e"}, {"x=1+2/3?", "x%3D1%2B2%2F3%3F"},
        {"-._~", "-._~"}, {"\xc3\xa9\r\n", "%C3%A9%0D%0A"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PercentEncode(c.in), c.out) << c.in;
    }
}

}  // namespace
}  // namespace kaldera::inet
