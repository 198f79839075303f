// The plain-HTTP client against a loopback server that answers from a script: each answer is fetched
// once on the lean path and once on libcurl's (a cancel flag that never turns routes a request to
// libcurl), and both must agree on success, status and body, and send the same request.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/inet/inet.h"
#include "platform/inet/plain_http.h"
#include "tests/support/hostile_text.h"
#include "tests/support/test_support.h"

namespace kaldera::inet {
namespace {

using namespace std::chrono_literals;

// A loopback server answering each connection from a table keyed by the request's target ("{PORT}" in
// an answer becomes the server's port); after its answer a connection is closed, held open (as a
// keep-alive server does) or reset.
class ScriptedHttpPeer {
public:
    enum class End { kClose, kHold, kReset };
    struct Reply {
        std::string bytes;
        End end = End::kHold;
    };

    explicit ScriptedHttpPeer(std::map<std::string, Reply> replies)
        : replies_(std::move(replies)), thread_([this] { Serve(); }) {}
    ~ScriptedHttpPeer() {
        stop_ = true;
        thread_.join();
        for (int fd : held_) {
            close(fd);
        }
    }

    int port() const { return listener_.port(); }
    std::string Url(const std::string& target) const {
        return "http://127.0.0.1:" + std::to_string(port()) + target;
    }
    // The heads of the requests received so far, in order.
    std::vector<std::string> requests() const {
        const std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    void Serve() {
        while (!stop_) {
            const int fd = listener_.Accept(20);
            if (fd < 0) {
                continue;
            }
            std::string head;
            char block[4096];
            while (head.find("\r\n\r\n") == std::string::npos) {
                pollfd readable{fd, POLLIN, 0};
                const ssize_t got = poll(&readable, 1, 5000) == 1 ? recv(fd, block, sizeof block, 0) : -1;
                if (got <= 0) {
                    break;
                }
                head.append(block, static_cast<std::size_t>(got));
            }
            const std::size_t space = head.find(' ');
            const std::string target = head.substr(space + 1, head.find(' ', space + 1) - space - 1);
            {
                const std::lock_guard lock(mutex_);
                requests_.push_back(head);
            }
            const auto found = replies_.find(target);
            Reply reply =
                found != replies_.end() ? found->second : Reply{"HTTP/1.1 404 No\r\n\r\n", End::kClose};
            if (const std::size_t at = reply.bytes.find("{PORT}"); at != std::string::npos) {
                reply.bytes.replace(at, 6, std::to_string(port()));
            }
            (void)!send(fd, reply.bytes.data(), reply.bytes.size(), MSG_NOSIGNAL);
            if (reply.end == End::kHold) {
                held_.push_back(fd);
                continue;
            }
            if (reply.end == End::kReset) {
                const linger abort{1, 0};
                setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
            }
            close(fd);
        }
    }

    const std::map<std::string, Reply> replies_;
    test::LoopbackListener listener_{0, 64};
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
    std::vector<int> held_;
    std::thread thread_;
};

using End = ScriptedHttpPeer::End;

struct Case {
    const char* name;
    std::string reply;
    End end;
    bool ok;
    long status;
    std::string body;
    std::size_t max_bytes = 0;
    // libcurl's success is the other one: where it takes what the RFCs call broken, or refuses an
    // HTTP/1.2 answer, the lean client keeps the RFC's answer.
    bool libcurl_differs = false;
};

std::string Chunked(const std::string& chunks) {
    return "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + chunks;
}

// `count` interim heads of `size` bytes each, then a page.
std::string InterimHeads(std::size_t count, std::size_t size) {
    const std::string head = "HTTP/1.1 102 Processing\r\nX: " + std::string(size - 32, 'p') + "\r\n\r\n";
    std::string heads;
    for (std::size_t i = 0; i < count; ++i) {
        heads += head;
    }
    return heads + "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
}

// Answers of every shape the client reads, and the ways an answer can fall short. Held connections
// show that a complete answer is not waited out to the end of the stream.
std::vector<Case> Cases() {
    const std::string big(5000, 'b');
    const std::string ok = "HTTP/1.1 200 OK\r\n";
    const std::string two = "Content-Length: 2\r\n\r\nok";
    return {
        {"length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", End::kHold, true, 200, "hello"},
        {"chunked", Chunked("5;ext=1\r\nhello\r\n6\r\n world\r\n0\r\nTrailer: x\r\n\r\n"), End::kHold, true,
         200, "hello world"},
        {"to-end", "HTTP/1.0 200 OK\r\nServer: old\r\n\r\nuntil the end", End::kClose, true, 200,
         "until the end"},
        {"bare-lf", "HTTP/1.1 200 OK\nContent-Length: 2\n\nok", End::kHold, true, 200, "ok"},
        {"continue", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",
         End::kHold, true, 200, "ok"},
        {"no-content", "HTTP/1.1 204 No Content\r\n\r\n", End::kHold, true, 204, ""},
        {"error-status", "HTTP/1.1 503 Busy\r\nContent-Length: 4\r\n\r\ndown", End::kHold, true, 503, "down"},
        {"limit-length", "HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n" + big, End::kHold, true, 200,
         big.substr(0, 1024), 1024},
        {"limit-chunked", Chunked("1388\r\n" + big + "\r\n0\r\n\r\n"), End::kHold, true, 200,
         big.substr(0, 1024), 1024},
        {"short-length", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly this", End::kClose, false, 200,
         ""},
        {"cut-chunk", Chunked("10\r\nabc"), End::kClose, false, 200, ""},
        {"no-last-chunk", Chunked("3\r\nabc\r\n"), End::kClose, false, 200, ""},
        {"bad-chunk-size", Chunked("zz\r\nabc\r\n0\r\n\r\n"), End::kHold, false, 200, ""},
        {"reset", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npart", End::kReset, false, 200, ""},
        {"bad-length", "HTTP/1.1 200 OK\r\nContent-Length: 12abc\r\n\r\nhello", End::kClose, false, 0, ""},
        {"http-0.9", "<html>no status line</html>\r\n\r\n", End::kClose, false, 0, ""},
        {"empty", "", End::kClose, false, 0, ""},
        {"huge-head", "HTTP/1.1 200 OK\r\nX-Big: " + std::string(200 * 1024, 'h') + "\r\n\r\nx", End::kClose,
         false, 0, ""},
        // Every byte of every head counts against one limit, interim heads included.
        {"heads-116k", InterimHeads(58, 2000), End::kHold, true, 200, "ok"},
        {"heads-320k", InterimHeads(160, 2000), End::kHold, false, 0, ""},
        // Status codes are three digits from 100 up.
        {"status-000", "HTTP/1.1 000 Zero\r\n" + two, End::kHold, false, 0, ""},
        {"status-099", "HTTP/1.1 099 Low\r\n" + two, End::kHold, false, 0, ""},
        {"status-2000", "HTTP/1.1 2000 OK\r\n" + two, End::kHold, false, 0, ""},
        // Chunk sizes that overflow are refused, not read as a long page.
        {"chunk-size-overflow", Chunked("FFFFFFFFFFFFFFFF\r\n" + big + "\r\n0\r\n\r\n"), End::kClose, false,
         0, ""},
        {"chunk-size-2^63", Chunked("8000000000000000\r\n" + big), End::kClose, false, 0, ""},
        // Chunks only where chunked is the coding, as a whole word; other codings are not judged as
        // the page.
        {"coding-chunked-gzip", ok + "Transfer-Encoding: chunked, gzip\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
         End::kClose, false, 0, ""},
        {"coding-xchunkedx", ok + "Transfer-Encoding: xchunkedx\r\n\r\n5\r\nhello\r\n0\r\n\r\n", End::kClose,
         false, 0, ""},
        {"coding-chunked-foo-no-body", ok + "Transfer-Encoding: chunked, foo\r\n\r\n", End::kClose, false, 0,
         ""},
        {"coding-chunked-identity",
         ok + "Transfer-Encoding: chunked, identity\r\n\r\n5\r\nhello\r\n0\r\n\r\n", End::kHold, true, 200,
         "hello"},
        // Field lines: no NUL, a colon before the first CR, no folded first field.
        {"nul-in-field", ok + "X-A: a" + std::string(1, '\0') + "b\r\n" + two, End::kHold, false, 0, ""},
        {"field-without-colon", ok + "No colon\r\n" + two, End::kHold, false, 0, ""},
        {"colon-after-cr", ok + "X\rA: b\r\n" + two, End::kHold, false, 0, ""},
        {"folded-first-field", ok + " X: y\r\n" + two, End::kHold, false, 0, ""},
        {"folded-field", ok + "X: y\r\n  more\r\n" + two, End::kHold, true, 200, "ok"},
        // A list of the same length is that length.
        {"length-6-6", ok + "Content-Length: 6, 6\r\n\r\nsix by", End::kHold, true, 200, "six by"},
        // The stream ending inside the trailers is a cut answer; trailer lines are fields.
        {"close-in-trailers", Chunked("2\r\nok\r\n0\r\nTrailer: x"), End::kClose, false, 0, ""},
        {"trailer-without-colon", Chunked("2\r\nok\r\n0\r\nno colon\r\n\r\n"), End::kHold, false, 0, ""},
        // Deliberately not libcurl's answer: RFC 9112 reads HTTP/1.2 as 1.1; RFC 9110 refuses a signed
        // length and two different ones; RFC 9112 calls a head cut short incomplete and a status line
        // without an HTTP/1 version broken.
        {"http-1.2", "HTTP/1.2 200 OK\r\n" + two, End::kHold, true, 200, "ok", 0, true},
        {"length-plus", ok + "Content-Length: +5\r\n\r\nhello", End::kHold, false, 0, "", 0, true},
        {"length-6-7", ok + "Content-Length: 6, 7\r\n\r\nsix by", End::kHold, false, 0, "", 0, true},
        {"close-in-head", ok + "Server: x\r\n", End::kClose, false, 0, "", 0, true},
        {"http-2", "HTTP/2 200\r\n" + two, End::kHold, false, 0, "", 0, true},
    };
}

// One GET through libcurl or on the lean path, on `session` or else on a session of its own.
FetchResult Fetch(const std::string& url, RequestOptions options, bool through_libcurl,
                  Session* session = nullptr) {
    static const std::atomic<bool> never{false};
    options.cancel = through_libcurl ? &never : nullptr;
    Session own;
    return (session != nullptr ? *session : own).Get(url, options);
}

TEST(PlainHttpTest, AnswersAsLibcurlDoes) {
    KALDERA_REQUIRE_NETNS();
    std::map<std::string, ScriptedHttpPeer::Reply> replies;
    for (const Case& c : Cases()) {
        replies["/" + std::string(c.name)] = {c.reply, c.end};
    }
    const ScriptedHttpPeer peer(replies);
    for (const Case& c : Cases()) {
        RequestOptions options;
        options.max_bytes = c.max_bytes;
        options.total_timeout = 5s;
        for (const bool through_libcurl : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (through_libcurl ? " (libcurl)" : " (plain)"));
            const FetchResult result = Fetch(peer.Url("/" + std::string(c.name)), options, through_libcurl);
            const bool differs = through_libcurl && c.libcurl_differs;
            EXPECT_EQ(result.ok, c.ok != differs) << result.error;
            EXPECT_EQ(result.ok, result.error.empty()) << result.error;
            if (c.ok && !differs) {
                EXPECT_EQ(result.http_status, c.status);
                EXPECT_EQ(result.body, c.body);
            }
        }
    }
    // Both paths sent the same bytes for each case.
    const std::vector<std::string> requests = peer.requests();
    ASSERT_EQ(requests.size(), 2 * Cases().size());
    for (std::size_t i = 0; i < requests.size(); i += 2) {
        EXPECT_EQ(requests[i], requests[i + 1]);
    }
}

// A session's requests carry nothing of one another's answers: after an answer with field lines, a
// first field line folded onto nothing is refused as it is on a new session, on both paths (a reused
// libcurl 7.88 handle folds it onto the last answer's field, in memory freed since).
TEST(PlainHttpTest, SessionCarriesNothingFromOneAnswerToTheNext) {
    KALDERA_REQUIRE_NETNS();
    const ScriptedHttpPeer peer(
        {{"/fields", {"HTTP/1.1 200 OK\r\nX: y\r\nContent-Length: 2\r\n\r\nok", End::kHold}},
         {"/folded", {"HTTP/1.1 200 OK\r\n X: y\r\nContent-Length: 2\r\n\r\nok", End::kHold}}});
    for (const bool through_libcurl : {false, true}) {
        SCOPED_TRACE(through_libcurl ? "libcurl" : "plain");
        Session session;
        for (int round = 0; round < 2; ++round) {
            const FetchResult fields = Fetch(peer.Url("/fields"), {}, through_libcurl, &session);
            ASSERT_TRUE(fields.ok) << fields.error;
            const FetchResult folded = Fetch(peer.Url("/folded"), {}, through_libcurl, &session);
            EXPECT_FALSE(folded.ok) << folded.body;
        }
    }
}

// A URL with a line break, a blank or a tab in its path or query, on both paths: the fetch is refused
// or the bytes are sent encoded, so every request the server gets has one request line of three
// parts and no line of the URL's own.
TEST(PlainHttpTest, HostileUrlsAddNoRequestLine) {
    KALDERA_REQUIRE_NETNS();
    const ScriptedHttpPeer peer({});
    std::vector<test::HostileSuffix> suffixes = test::HostileLineSuffixes();
    const std::string marker(test::kInjectedMarker);
    suffixes.push_back({"blank", " " + marker + " HTTP/1.1"});
    suffixes.push_back({"tab", "\t" + marker});
    RequestOptions options;
    options.total_timeout = 5s;
    for (const auto& suffix : suffixes) {
        for (const char* at : {"/a", "/a?q="}) {
            for (const bool through_libcurl : {false, true}) {
                SCOPED_TRACE(std::string(suffix.name) + " after " + at +
                             (through_libcurl ? " (libcurl)" : ""));
                const FetchResult result = Fetch(peer.Url(at + suffix.text), options, through_libcurl);
                EXPECT_TRUE(result.ok || !result.error.empty());
            }
        }
    }
    for (const std::string& head : peer.requests()) {
        const std::string line = head.substr(0, head.find("\r\n"));
        EXPECT_TRUE(line.starts_with("GET /a")) << head;
        EXPECT_EQ(std::count(line.begin(), line.end(), ' '), 2) << head;
        EXPECT_FALSE(test::MarkerStartsALine(head)) << head;
    }
}

// A server that answers the head and then stays silent: the fetch ends at its total time-out and
// says so; so does one that never answers at all.
TEST(PlainHttpTest, SilentServerEndsAtTheTimeOut) {
    KALDERA_REQUIRE_NETNS();
    const ScriptedHttpPeer peer({{"/half", {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", End::kHold}},
                                 {"/mute", {"", End::kHold}}});
    RequestOptions options;
    options.total_timeout = 300ms;
    for (const char* target : {"/half", "/mute"}) {
        const FetchResult result = Fetch(peer.Url(target), options, false);
        EXPECT_FALSE(result.ok) << target;
        EXPECT_NE(result.error.find("timed out"), std::string::npos) << result.error;
    }
}

using test::EndlessPeer;

// A server that never stops sending, in whatever part of the answer, as fast as the client takes it
// or a little at a time: the fetch ends, at the limit of the heads' size while it floods heads, at
// the total time-out otherwise, and fails, on both paths.
TEST(PlainHttpTest, EndlessAnswersEnd) {
    KALDERA_REQUIRE_NETNS();
    const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    const struct {
        const char* name;
        std::string head;
        std::string unit;
        const char* error;
        std::chrono::milliseconds every{};  // between units; 0: as fast as the client takes them
    } cases[] = {
        {"interim heads", "", "HTTP/1.1 100 Continue\r\n\r\n", "Too large response headers"},
        {"field lines", "HTTP/1.1 200 OK\r\n", "X: y\r\n", "Too large response headers"},
        {"body to the end", "HTTP/1.1 200 OK\r\n\r\n", std::string(16384, 'b'), "timed out"},
        {"chunk data", chunked + "7FFFFFFFFFFFFFFF\r\n", std::string(16384, 'b'), "timed out"},
        {"trailer lines", chunked + "0\r\n", "T: x\r\n", "timed out"},
        {"interim heads dripped", "", "HTTP/1.1 100 Continue\r\n\r\n", "timed out", 10ms},
        {"interim head dripped byte by byte", "HTTP/1.1 100 Continue\r\nX-Drip: ", "d", "timed out", 10ms},
        {"field line dripped byte by byte", "HTTP/1.1 200 OK\r\nX-Drip: ", "d", "timed out", 10ms},
    };
    RequestOptions options;
    options.total_timeout = 500ms;
    for (const auto& c : cases) {
        const EndlessPeer peer(c.head, c.unit, c.every);
        for (const bool through_libcurl : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (through_libcurl ? " (libcurl)" : " (plain)"));
            const FetchResult result = Fetch(peer.Url(), options, through_libcurl);
            EXPECT_FALSE(result.ok);
            EXPECT_NE(result.error.find(c.error), std::string::npos) << result.error;
        }
    }
}

// A server whose queue of connections is full drops further SYNs: the connection never comes up and
// the fetch ends at the connect time-out, on both paths.
TEST(PlainHttpTest, ConnectionThatNeverComesUpEndsAtTheConnectTimeOut) {
    KALDERA_REQUIRE_NETNS();
    const test::LoopbackListener full(0, 0);
    std::vector<int> queued;
    for (int i = 0; i < 2; ++i) {  // a backlog of 0 still queues one, and one more is in flight
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<unsigned short>(full.port()));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        (void)!connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        queued.push_back(fd);
    }
    std::this_thread::sleep_for(50ms);
    RequestOptions options;
    options.connect_timeout = 300ms;
    for (const bool through_libcurl : {false, true}) {
        const FetchResult result =
            Fetch("http://127.0.0.1:" + std::to_string(full.port()) + "/", options, through_libcurl);
        EXPECT_FALSE(result.ok);
        // libcurl words it one way or the other depending on which of its steps the time-out meets.
        EXPECT_TRUE(result.error.find("Timeout was reached") != std::string::npos ||
                    result.error.find("Connection timeout after") != std::string::npos)
            << result.error;
    }
    for (int fd : queued) {
        close(fd);
    }
}

TEST(PlainHttpTest, SendsTheRequestLibcurlSends) {
    KALDERA_REQUIRE_NETNS();
    const ScriptedHttpPeer peer({{"/p?q=1", {"HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nx", End::kHold}}});
    RequestOptions options;
    options.user_agent = "Web";
    ASSERT_TRUE(Fetch(peer.Url("/p?q=1#part"), options, false).ok);
    EXPECT_EQ(peer.requests().at(0), "GET /p?q=1 HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(peer.port()) +
                                         "\r\nUser-Agent: Web\r\nAccept: */*\r\n\r\n");
}

// Redirects: relative locations resolve against the page, the count is bounded, without following
// the redirect itself is the answer, and a redirect to what the lean client does not fetch (https,
// credentials) is carried on by libcurl.
TEST(PlainHttpTest, FollowsRedirectsAsLibcurlDoes) {
    KALDERA_REQUIRE_NETNS();
    const std::string moved = "HTTP/1.1 302 Found\r\nContent-Length: 5\r\nLocation: ";
    const ScriptedHttpPeer elsewhere(
        {{"/final", {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nthere", End::kHold}}});
    const ScriptedHttpPeer peer({
        {"/dir/a", {moved + "b?x=1\r\n\r\nmoved", End::kHold}},
        {"/dir/b?x=1", {moved + "/final\r\n\r\nmoved", End::kClose}},
        {"/final", {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nfinal", End::kHold}},
        {"/loop", {moved + "/loop\r\n\r\nmoved", End::kHold}},
        {"/tls", {moved + "https://127.0.0.1:1/\r\n\r\nmoved", End::kHold}},
        {"/credentials",
         {moved + "http://user:secret@127.0.0.1:" + std::to_string(elsewhere.port()) + "/final\r\n\r\nmoved",
          End::kHold}},
        {"/here", {moved + "http://user:secret@127.0.0.1:{PORT}/final\r\n\r\nmoved", End::kHold}},
    });
    for (const bool through_libcurl : {false, true}) {
        SCOPED_TRACE(through_libcurl ? "libcurl" : "plain");
        RequestOptions follow;
        follow.max_redirects = 10;
        FetchResult result = Fetch(peer.Url("/dir/a"), follow, through_libcurl);
        ASSERT_TRUE(result.ok) << result.error;
        EXPECT_EQ(result.http_status, 200);
        EXPECT_EQ(result.body, "final");

        result = Fetch(peer.Url("/dir/a"), {}, through_libcurl);
        ASSERT_TRUE(result.ok) << result.error;
        EXPECT_EQ(result.http_status, 302);
        EXPECT_EQ(result.body, "moved");

        follow.max_redirects = 3;
        result = Fetch(peer.Url("/loop"), follow, through_libcurl);
        EXPECT_FALSE(result.ok);
        EXPECT_NE(result.error.find("Maximum (3) redirects followed"), std::string::npos) << result.error;

        result = Fetch(peer.Url("/tls"), follow, through_libcurl);
        EXPECT_FALSE(result.ok);
        EXPECT_NE(result.error.find("port 1"), std::string::npos) << result.error;

        // Credentials in a location go to where the page was, not to another server.
        result = Fetch(peer.Url("/credentials"), follow, through_libcurl);
        ASSERT_TRUE(result.ok) << result.error;
        EXPECT_EQ(result.body, "there");
        result = Fetch(peer.Url("/here"), follow, through_libcurl);
        ASSERT_TRUE(result.ok) << result.error;
        EXPECT_EQ(result.body, "final");
    }
    // /dir/a, /dir/b?x=1, /final, /dir/a, 4 x /loop, /tls, /credentials, /here, /final: the same on
    // both paths.
    const std::vector<std::string> requests = peer.requests();
    ASSERT_EQ(requests.size(), 24u);
    for (std::size_t i = 0; i < 12; ++i) {
        EXPECT_EQ(requests[i], requests[i + 12]) << i;
    }
    const std::vector<std::string> there = elsewhere.requests();
    ASSERT_EQ(there.size(), 2u);
    EXPECT_EQ(there[0], there[1]);
    EXPECT_EQ(there[0].find("Authorization"), std::string::npos) << there[0];
}

// The body of a redirect that is followed is read before the redirect is, as libcurl reads it: by
// its framing and kept nowhere. Where the connection ends after the answer (HTTP/1.0 without
// keep-alive, "Connection: close", no length and no chunks) the first byte of the body ends it;
// otherwise its chunks must be whole and well formed, and a length is waited for (a stream that ends
// short of it is no failure). Both paths must give the expected success.
TEST(PlainHttpTest, FollowedRedirectBodiesAreReadAsLibcurlReadsThem) {
    KALDERA_REQUIRE_NETNS();
    const std::string moved = " 302 Moved\r\nLocation: /landing\r\n";
    const std::string chunked = "Transfer-Encoding: chunked\r\n\r\n";
    const struct {
        const char* name;
        std::string reply;
        End end;
        bool ok;
    } cases[] = {
        {"chunks-whole", "HTTP/1.1" + moved + chunked + "5\r\nmoved\r\n0\r\n\r\n", End::kHold, true},
        {"chunks-bad-size", "HTTP/1.1" + moved + chunked + "zz\r\n", End::kHold, false},
        {"chunks-size-overflow", "HTTP/1.1" + moved + chunked + "FFFFFFFFFFFFFFFF\r\nx", End::kHold, false},
        {"chunks-bad-end", "HTTP/1.1" + moved + chunked + "5\r\nmovedXX", End::kHold, false},
        {"chunks-trailer-without-colon", "HTTP/1.1" + moved + chunked + "0\r\nno colon\r\n\r\n", End::kHold,
         false},
        {"chunks-cut", "HTTP/1.1" + moved + chunked + "5\r\nmov", End::kClose, false},
        {"chunks-none", "HTTP/1.1" + moved + chunked, End::kClose, false},
        {"chunks-unfinished", "HTTP/1.1" + moved + chunked + "5\r\nmoved\r\n", End::kHold, false},
        {"chunks-bad-http-1.0", "HTTP/1.0" + moved + chunked + "zz\r\n", End::kHold, true},
        {"chunks-bad-connection-close",
         "HTTP/1.1" + moved + "Connection: keep-alive, close\r\n" + chunked + "zz", End::kHold, true},
        {"chunks-bad-1.0-keep-alive", "HTTP/1.0" + moved + "Connection: keep-alive\r\n" + chunked + "zz",
         End::kHold, false},
        {"chunks-none-http-1.0", "HTTP/1.0" + moved + chunked, End::kClose, false},
        {"chunks-bad-1.0-keep-alive-after-cr",
         "HTTP/1.0" + moved + "Connection: x\rkeep-alive\r\n" + chunked + "zz", End::kHold, true},
        {"length-whole", "HTTP/1.1" + moved + "Content-Length: 5\r\n\r\nmoved", End::kHold, true},
        {"length-zero", "HTTP/1.1" + moved + "Content-Length: 0\r\n\r\n", End::kHold, true},
        {"length-short-closed", "HTTP/1.1" + moved + "Content-Length: 10\r\n\r\nab", End::kClose, true},
        {"length-short-held", "HTTP/1.1" + moved + "Content-Length: 10\r\n\r\nab", End::kHold, false},
        {"length-short-reset", "HTTP/1.1" + moved + "Content-Length: 10\r\n\r\nab", End::kReset, false},
        {"length-short-http-1.0", "HTTP/1.0" + moved + "Content-Length: 10\r\n\r\nab", End::kHold, true},
        {"length-none-yet-http-1.0", "HTTP/1.0" + moved + "Content-Length: 10\r\n\r\n", End::kHold, false},
        {"to-end-with-a-byte", "HTTP/1.1" + moved + "\r\nmoved", End::kHold, true},
        {"to-end-without-bytes", "HTTP/1.1" + moved + "\r\n", End::kHold, false},
        {"to-end-without-bytes-closed", "HTTP/1.1" + moved + "\r\n", End::kClose, true},
        {"coding-without-chunks",
         "HTTP/1.1" + moved + "Transfer-Encoding: gzip\r\nContent-Length: 9\r\n\r\nab", End::kHold, true},
    };
    std::map<std::string, ScriptedHttpPeer::Reply> replies{
        {"/landing", {"HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\nlanding", End::kHold}}};
    for (const auto& c : cases) {
        replies["/" + std::string(c.name)] = {c.reply, c.end};
    }
    const ScriptedHttpPeer peer(replies);
    RequestOptions options;
    options.max_redirects = 5;
    options.total_timeout = 1s;
    for (const auto& c : cases) {
        for (const bool through_libcurl : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (through_libcurl ? " (libcurl)" : " (plain)"));
            const FetchResult result = Fetch(peer.Url("/" + std::string(c.name)), options, through_libcurl);
            EXPECT_EQ(result.ok, c.ok) << result.error;
            if (c.ok) {
                EXPECT_EQ(result.body, "landing");
            }
        }
    }
}

// A proxy named in the environment still carries the request (the lean client leaves it to libcurl).
TEST(PlainHttpTest, ProxyFromTheEnvironmentIsUsed) {
    KALDERA_REQUIRE_NETNS();
    const ScriptedHttpPeer proxy({{"http://example.invalid/x",
                                   {"HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nvia proxy", End::kHold}}});
    const test::ScopedEnv env("http_proxy", "http://127.0.0.1:" + std::to_string(proxy.port()));
    const FetchResult result = Fetch("http://example.invalid/x", {}, false);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.body, "via proxy");
}

TEST(PlainHttpTest, NamesAreResolved) {
    KALDERA_REQUIRE_NETNS();
    const ScriptedHttpPeer peer({{"/x", {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", End::kHold}}});
    for (int round = 0; round < 2; ++round) {  // the second from the cache
        const FetchResult result = Fetch("http://localhost:" + std::to_string(peer.port()) + "/x", {}, false);
        ASSERT_TRUE(result.ok) << result.error;
        EXPECT_EQ(result.body, "ok");
    }
    const FetchResult result = Fetch("http://no-such-host.invalid/", {}, false);
    EXPECT_FALSE(result.ok);
    EXPECT_NE(result.error.find("Could not resolve host: no-such-host.invalid"), std::string::npos)
        << result.error;
}

TEST(PlainHttpTest, RefusedConnectionFails) {
    KALDERA_REQUIRE_NETNS();
    const FetchResult result = Fetch("http://127.0.0.1:1/", {}, false);
    EXPECT_FALSE(result.ok);
    EXPECT_NE(result.error.find("Failed to connect to 127.0.0.1 port 1"), std::string::npos) << result.error;
}

// Which URLs the lean client takes, and their parts; all others stay libcurl's.
TEST(PlainHttpTest, ParsesOnlyPlainUrls) {
    struct Parsed {
        const char* url;
        const char* host;
        unsigned short port;
        const char* authority;
        const char* target;
    } parsed[] = {
        {"http://127.0.0.1/", "127.0.0.1", 80, "127.0.0.1", "/"},
        {"HTTP://Web-1.example:8080?q", "Web-1.example", 8080, "Web-1.example:8080", "/?q"},
        {"http://[::1]:80/a/b.html#top", "::1", 80, "[::1]", "/a/b.html"},
        {"http://h:0081/x?y=/../", "h", 81, "h:81", "/x?y=/../"},
    };
    for (const Parsed& p : parsed) {
        const std::optional<PlainUrl> url = ParsePlainUrl(p.url);
        ASSERT_TRUE(url) << p.url;
        EXPECT_EQ(url->host, p.host);
        EXPECT_EQ(url->port, p.port);
        EXPECT_EQ(url->authority, p.authority);
        EXPECT_EQ(url->target, p.target);
    }
    for (const char* url :
         {"https://h/", "ftp://h/", "http://u:p@h/", "http://h:/", "http://h:0/", "http://h:70000/",
          "http:///x", "http://h/a/../b", "http://h/./b", "http://h/a b", "http://h/\xc3\xa9",
          "http://[fe80::1%25eth0]/", "http://[::1/", "http://127.1/", "http://h\x01/"}) {
        EXPECT_FALSE(ParsePlainUrl(url)) << url;
    }
}

}  // namespace
}  // namespace kaldera::inet
