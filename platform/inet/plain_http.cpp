// See plain_http.h. Texts of failures are worded as libcurl words them, so a log reads the same
// whichever path fetched.
#include "platform/inet/plain_http.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <memory>
#include <optional>

#include "platform/inet/ascii_text.h"
#include "platform/inet/http_answer.h"
#include "platform/inet/name_cache.h"
#include "platform/net/socket.h"

namespace kaldera::inet {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kReadBlock = 16 * 1024;

long long Milliseconds(Clock::duration duration) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
}

// Milliseconds to `deadline` for poll, rounded up so a wait never ends just before it.
int PollTimeout(Clock::time_point deadline) {
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) {
        return 0;
    }
    return static_cast<int>(
        std::min<long long>(INT_MAX, Milliseconds(left + std::chrono::microseconds(999))));
}

bool HasDotSegment(std::string_view path) {
    for (std::size_t start = 0; start <= path.size();) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string_view segment = path.substr(start, end - start);
        if (segment == "." || segment == "..") {
            return true;
        }
        start = end + 1;
    }
    return false;
}

// One TCP connection of one request, with the fetch's deadline on every wait.
class Connection {
public:
    Connection(net::SocketHandle socket, Clock::time_point started, Clock::time_point deadline)
        : socket_(std::move(socket)), started_(started), deadline_(deadline) {}

    enum class Sent { kAll, kNotConnected, kFailed };

    // Sends all of `data`. Before the first byte is taken the connection may still be coming up:
    // waits for it end at `connect_by`, and a failure then is the connection's (kNotConnected, its
    // errno in `cause`, ETIMEDOUT when it did not come up in time); later ones are the send's
    // (kFailed, `error` says why).
    Sent SendAll(std::string_view data, Clock::time_point connect_by, int& cause, std::string& error) {
        bool connected = false;
        while (!data.empty()) {
            // The time left is looked at before every send, whatever the socket would take.
            const int wait_ms = PollTimeout(connected ? deadline_ : connect_by);
            const ssize_t sent = wait_ms == 0 ? 0 : net::Send(socket_.get(), data.data(), data.size());
            if (sent > 0) {
                connected = true;
                data.remove_prefix(static_cast<std::size_t>(sent));
                continue;
            }
            cause = sent < 0 ? errno : EAGAIN;
            if (cause == EAGAIN && wait_ms != 0 &&
                net::WaitWritable(socket_.get(), wait_ms) == net::kWaitReady) {
                continue;
            }
            if (!connected) {
                cause = cause == EAGAIN ? ETIMEDOUT : cause;
                return Sent::kNotConnected;
            }
            error = cause == EAGAIN ? TimedOut() : std::string("Send failure: ") + std::strerror(cause);
            return Sent::kFailed;
        }
        return Sent::kAll;
    }

    // Reads what arrives next into `block`: the byte count, 0 at the end of the stream, -1 on a
    // failure or the deadline (`error` says which). The deadline is looked at before every read,
    // whatever the socket has queued: a peer that never stops sending still ends on time.
    long Read(char* block, std::size_t size, std::string& error) {
        for (;;) {
            const int wait_ms = PollTimeout(deadline_);
            if (wait_ms == 0 || net::WaitReadable(socket_.get(), wait_ms) == net::kWaitTimeout) {
                error = TimedOut();
                return -1;
            }
            const ssize_t got = net::Receive(socket_.get(), block, size);
            if (got >= 0) {
                received_ += static_cast<std::size_t>(got);
                return static_cast<long>(got);
            }
            if (errno != EAGAIN) {
                error = std::string("Recv failure: ") + std::strerror(errno);
                return -1;
            }
        }
    }

private:
    std::string TimedOut() const {
        return "Operation timed out after " + std::to_string(Milliseconds(Clock::now() - started_)) +
               " milliseconds with " + std::to_string(received_) + " bytes received";
    }

    net::SocketHandle socket_;
    Clock::time_point started_;
    Clock::time_point deadline_;
    std::size_t received_ = 0;
};

// Connects to one of the host's addresses by `connect_deadline`, in the resolver's order, and sends
// `request` on it. Each address gets an equal share of the time left, so one silent address does not
// use up the rest's. The first send is tried straight after connect: on a near server the connection
// is up by then and no wait is needed; otherwise it reports EAGAIN until the connection completes, or
// the reason it failed.
std::optional<Connection> ConnectAndSend(const PlainUrl& url, std::string_view request,
                                         Clock::time_point started, Clock::time_point connect_deadline,
                                         Clock::time_point deadline, std::string& error) {
    const Resolution resolution = Resolve(url.host, url.port, connect_deadline);
    if (resolution.addresses.empty()) {
        error = resolution.error;
        return std::nullopt;
    }
    int last_error = ETIMEDOUT;
    const std::size_t count = resolution.addresses.size();
    for (std::size_t i = 0; i < count && Clock::now() < connect_deadline; ++i) {
        const Address& address = resolution.addresses[i];
        const Clock::time_point share_end =
            Clock::now() + (connect_deadline - Clock::now()) / static_cast<long>(count - i);
        net::SocketHandle socket(net::OpenSocket(address.storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK));
        if (!socket.valid()) {
            last_error = errno;
            continue;
        }
        if (connect(socket.get(), reinterpret_cast<const sockaddr*>(&address.storage), address.length) != 0 &&
            errno != EINPROGRESS && errno != EINTR) {
            last_error = errno;
            continue;
        }
        Connection connection(std::move(socket), started, deadline);
        switch (connection.SendAll(request, share_end, last_error, error)) {
            case Connection::Sent::kAll:
                return connection;
            case Connection::Sent::kNotConnected:
                continue;
            case Connection::Sent::kFailed:
                return std::nullopt;
        }
    }
    error = "Failed to connect to " + url.host + " port " + std::to_string(url.port) + " after " +
            std::to_string(Milliseconds(Clock::now() - started)) +
            " ms: " + (last_error == ETIMEDOUT ? "Timeout was reached" : std::strerror(last_error));
    return std::nullopt;
}

// What one request on its own connection gave: false with result.error set when it failed; a
// `location` to go on to when the answer was a redirect to be followed. `tally` is the fetch's,
// redirects included.
bool Exchange(const PlainUrl& url, const RequestOptions& options, Clock::time_point started,
              Clock::time_point deadline, std::string& request, HeadTally& tally, FetchResult& result,
              std::string& location) {
    const Clock::time_point connect_deadline = std::min(deadline, Clock::now() + options.connect_timeout);
    request.assign("GET ")
        .append(url.target)
        .append(" HTTP/1.1\r\nHost: ")
        .append(url.authority)
        .append("\r\n");
    if (!options.user_agent.empty()) {
        request.append("User-Agent: ").append(options.user_agent).append("\r\n");
    }
    request.append("Accept: */*\r\n\r\n");
    std::optional<Connection> connection =
        ConnectAndSend(url, request, started, connect_deadline, deadline, result.error);
    if (!connection) {
        return false;
    }
    AnswerReader answer(result.body, options.max_bytes, options.max_redirects > 0, tally);
    char block[kReadBlock];
    AnswerReader::Progress progress = AnswerReader::Progress::kMore;
    while (progress == AnswerReader::Progress::kMore) {
        const long got = connection->Read(block, sizeof block, result.error);
        if (got < 0) {
            result.http_status = answer.status();
            return false;
        }
        progress =
            got == 0 ? answer.End() : answer.Feed(std::string_view(block, static_cast<std::size_t>(got)));
    }
    result.http_status = answer.status();
    if (progress == AnswerReader::Progress::kFailed) {
        result.error = answer.error();
        return false;
    }
    location = answer.redirect();
    if (!location.empty()) {
        result.body.clear();
    }
    return true;
}

std::string UrlPart(CURLU* url, CURLUPart part) {
    char* text = nullptr;
    if (curl_url_get(url, part, &text, CURLU_DEFAULT_PORT) != CURLUE_OK) {
        return {};
    }
    std::string value(text);
    curl_free(text);
    return value;
}

// `location` resolved against `base` as libcurl resolves a redirect, nullopt when it cannot be read.
// Credentials written in the location go only to the scheme, host and port of `base`: libcurl, too,
// sends none to another place it is redirected to.
std::optional<std::string> Redirected(const std::string& base, const std::string& location) {
    using Url = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;
    const Url from(curl_url(), &curl_url_cleanup);
    const Url to(curl_url(), &curl_url_cleanup);
    if (from == nullptr || to == nullptr ||
        curl_url_set(from.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK ||
        curl_url_set(to.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK ||
        curl_url_set(to.get(), CURLUPART_URL, location.c_str(), CURLU_URLENCODE | CURLU_ALLOW_SPACE) !=
            CURLUE_OK) {
        return std::nullopt;
    }
    for (const CURLUPart part : {CURLUPART_SCHEME, CURLUPART_HOST, CURLUPART_PORT}) {
        if (UrlPart(from.get(), part) != UrlPart(to.get(), part)) {
            curl_url_set(to.get(), CURLUPART_USER, nullptr, 0);
            curl_url_set(to.get(), CURLUPART_PASSWORD, nullptr, 0);
            break;
        }
    }
    std::string resolved = UrlPart(to.get(), CURLUPART_URL);
    if (resolved.empty()) {
        return std::nullopt;
    }
    return resolved;
}

}  // namespace

std::optional<PlainUrl> ParsePlainUrl(std::string_view url) {
    constexpr std::string_view kScheme = "http://";
    if (!StartsWithNoCase(url, kScheme) ||
        std::any_of(url.begin(), url.end(), [](char c) { return c <= ' ' || c >= '\x7f'; })) {
        return std::nullopt;
    }
    const std::string_view rest = url.substr(kScheme.size());
    const std::size_t authority_end = std::min(rest.find_first_of("/?#"), rest.size());
    const std::string_view authority = rest.substr(0, authority_end);
    std::string_view tail = rest.substr(authority_end);
    tail = tail.substr(0, tail.find('#'));

    PlainUrl parsed;
    std::string_view host_as_written;
    std::string_view port;
    bool has_port = false;
    if (authority.starts_with('[')) {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos) {
            return std::nullopt;
        }
        host_as_written = authority.substr(0, close + 1);
        parsed.host = authority.substr(1, close - 1);
        in6_addr unused;
        if (inet_pton(AF_INET6, parsed.host.c_str(), &unused) != 1) {
            return std::nullopt;  // zone identifiers and the like
        }
        const std::string_view after = authority.substr(close + 1);
        if (!after.empty() && after.front() != ':') {
            return std::nullopt;
        }
        has_port = !after.empty();
        port = has_port ? after.substr(1) : after;
    } else {
        const std::size_t colon = authority.find(':');
        host_as_written = authority.substr(0, colon);
        parsed.host = host_as_written;
        has_port = colon != std::string_view::npos;
        port = has_port ? authority.substr(colon + 1) : std::string_view();
        in_addr unused;
        if (parsed.host.empty() ||
            parsed.host.find_first_not_of(
                "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-_") != std::string::npos ||
            // Numeric forms other than a dotted quad ("127.1", "0x7f.1") are libcurl's to normalise.
            (IsDigit(parsed.host.front()) && inet_pton(AF_INET, parsed.host.c_str(), &unused) != 1)) {
            return std::nullopt;
        }
    }
    if (has_port) {
        const std::optional<std::uint64_t> number = ParseUnsigned(port, 10);
        if (!number || *number == 0 || *number > 65535) {
            return std::nullopt;
        }
        parsed.port = static_cast<unsigned short>(*number);
    }
    parsed.authority = host_as_written;
    if (parsed.port != 80) {
        parsed.authority += ':' + std::to_string(parsed.port);
    }
    if (HasDotSegment(tail.substr(0, tail.find('?')))) {
        return std::nullopt;
    }
    parsed.target = tail.empty() || tail.front() == '?' ? "/" + std::string(tail) : std::string(tail);
    return parsed;
}

PlainOutcome PlainGet(const std::string& url_text, PlainUrl url, const RequestOptions& options,
                      std::string& scratch) {
    PlainOutcome outcome;
    FetchResult& result = outcome.result;
    const Clock::time_point started = Clock::now();
    const Clock::time_point deadline = started + options.total_timeout;
    HeadTally tally;
    std::string current = url_text;
    for (long followed = 0;; ++followed) {
        std::string location;
        result = FetchResult{};
        if (!Exchange(url, options, started, deadline, scratch, tally, result, location)) {
            return outcome;
        }
        if (location.empty()) {
            result.ok = true;
            return outcome;
        }
        if (followed == options.max_redirects) {
            result.error = "Maximum (" + std::to_string(options.max_redirects) + ") redirects followed";
            return outcome;
        }
        std::optional<std::string> next = Redirected(current, location);
        if (!next) {
            result.error = "The redirect's location could not be read: " + location;
            return outcome;
        }
        current = std::move(*next);
        std::optional<PlainUrl> parsed = ParsePlainUrl(current);
        if (!parsed) {
            outcome.result = FetchResult{};
            outcome.handover_url = current;
            outcome.redirects_left = options.max_redirects - followed - 1;
            return outcome;
        }
        url = std::move(*parsed);
    }
}

}  // namespace kaldera::inet
