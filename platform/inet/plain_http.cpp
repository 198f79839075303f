// See plain_http.h. Texts of failures are worded as libcurl words them, so a log reads the same
// whichever path fetched.
#include "platform/inet/plain_http.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <poll.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <cstring>
#include <memory>
#include <optional>

#include "platform/inet/name_cache.h"
#include "platform/net/socket.h"

namespace kaldera::inet {
namespace {

using Clock = std::chrono::steady_clock;

// libcurl's bound on the headers of one response.
constexpr std::size_t kMaxHeaderBytes = 100 * 1024;
constexpr std::size_t kReadBlock = 16 * 1024;
// A chunk-size line longer than this is not a chunk size (16 hex digits plus room for extensions).
constexpr std::size_t kMaxChunkLine = 4096;
// libcurl's text for chunk framing it cannot read.
constexpr const char* kBadChunk = "Illegal or missing hexadecimal sequence in chunked-encoding";
// A body's declared length reserves at most this much ahead of its arrival.
constexpr std::size_t kMaxReserve = 1u << 20;

char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), text.begin(),
                                                      [](char a, char b) { return Lower(a) == Lower(b); });
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && StartsWithNoCase(a, b);
}

std::string_view Trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(" \t\r") + 1 - first);
}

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

// Non-negative decimal without sign or overflow; nullopt for anything else.
std::optional<unsigned long long> Decimal(std::string_view digits) {
    if (digits.empty() || digits.size() > 18 ||
        digits.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    unsigned long long value = 0;
    for (char c : digits) {
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value;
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

// Appends `bytes` to `body` up to `limit` bytes in all (0: no limit); true once the limit is reached,
// which ends the read as a success.
bool Keep(std::string& body, std::string_view bytes, std::size_t limit) {
    if (limit != 0 && body.size() + bytes.size() >= limit) {
        body.append(bytes.substr(0, limit - body.size()));
        return true;
    }
    body.append(bytes);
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
            const ssize_t sent = net::Send(socket_.get(), data.data(), data.size());
            if (sent > 0) {
                connected = true;
                data.remove_prefix(static_cast<std::size_t>(sent));
                continue;
            }
            cause = sent < 0 ? errno : EAGAIN;
            if (cause == EAGAIN &&
                net::WaitWritable(socket_.get(), PollTimeout(connected ? deadline_ : connect_by)) ==
                    net::kWaitReady) {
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

    // Appends what arrives next to `into`: the byte count, 0 at the end of the stream, -1 on a
    // failure or the deadline (`error` says which).
    long Read(std::string& into, std::string& error) {
        const net::WaitResult wait = net::WaitReadable(socket_.get(), PollTimeout(deadline_));
        if (wait == net::kWaitTimeout) {
            error = TimedOut();
            return -1;
        }
        char block[kReadBlock];
        const ssize_t got = net::Receive(socket_.get(), block, sizeof block);
        if (got < 0) {
            error = std::string("Recv failure: ") + std::strerror(errno);
            return -1;
        }
        into.append(block, static_cast<std::size_t>(got));
        received_ += static_cast<std::size_t>(got);
        return static_cast<long>(got);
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

// The head of a response as far as the client needs it.
struct Head {
    long status = 0;
    std::optional<unsigned long long> length;
    bool chunked = false;
    std::string location;
};

// Parses the status line and headers in `text` (up to and without the blank line); false with
// `error` set for a head that is not HTTP/1.
bool ParseHead(std::string_view text, Head& head, std::string& error) {
    std::size_t line_end = text.find('\n');
    const std::string_view status_line = Trim(text.substr(0, line_end));
    // "HTTP/" digit "." digit SP three digits
    const std::optional<unsigned long long> status =
        status_line.size() >= 12 ? Decimal(status_line.substr(9, 3)) : std::nullopt;
    if (!status || status_line[6] != '.' || status_line[8] != ' ' ||
        !std::isdigit(static_cast<unsigned char>(status_line[5])) ||
        !std::isdigit(static_cast<unsigned char>(status_line[7])) ||
        (status_line.size() > 12 && status_line[12] != ' ')) {
        error = "Unsupported HTTP version in response";
        return false;
    }
    head.status = static_cast<long>(*status);
    while (line_end != std::string_view::npos) {
        const std::size_t start = line_end + 1;
        line_end = text.find('\n', start);
        const std::string_view line =
            text.substr(start, line_end == std::string_view::npos ? line_end : line_end - start);
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) {
            continue;
        }
        const std::string_view name = line.substr(0, colon);
        const std::string_view value = Trim(line.substr(colon + 1));
        if (EqualsNoCase(name, "Content-Length")) {
            const std::optional<unsigned long long> length = Decimal(value);
            if (!length || (head.length && *head.length != *length)) {
                error = "Invalid Content-Length: " + std::string(value);
                return false;
            }
            head.length = length;
        } else if (EqualsNoCase(name, "Transfer-Encoding")) {
            for (std::size_t i = 0; i + 7 <= value.size(); ++i) {
                head.chunked = head.chunked || EqualsNoCase(value.substr(i, 7), "chunked");
            }
        } else if (EqualsNoCase(name, "Location") && head.location.empty()) {
            head.location = value;
        }
    }
    return true;
}

// Reads a response's body as its head says, from `in` (bytes after the head, starting at `pos`) and
// then the connection. True when the body was read whole or up to max_bytes.
class BodyReader {
public:
    BodyReader(Connection& connection, std::string& in, std::size_t pos, std::string& body, std::size_t limit,
               std::string& error)
        : connection_(connection), in_(in), pos_(pos), body_(body), limit_(limit), error_(error) {}

    bool ToEnd() {
        if (Keep(body_, Pending(), limit_)) {
            return true;
        }
        for (;;) {
            in_.clear();
            pos_ = 0;
            const long got = connection_.Read(in_, error_);
            if (got <= 0) {
                return got == 0;
            }
            if (Keep(body_, in_, limit_)) {
                return true;
            }
        }
    }

    bool Exactly(unsigned long long length) {
        body_.reserve(static_cast<std::size_t>(std::min<unsigned long long>(length, kMaxReserve)));
        unsigned long long left = length;
        for (;;) {
            std::string_view pending = Pending();
            pending = pending.substr(
                0, static_cast<std::size_t>(std::min<unsigned long long>(left, pending.size())));
            left -= pending.size();
            if (Keep(body_, pending, limit_) || left == 0) {
                return true;
            }
            in_.clear();
            pos_ = 0;
            const long got = connection_.Read(in_, error_);
            if (got < 0) {
                return false;
            }
            if (got == 0) {
                error_ = "transfer closed with " + std::to_string(left) + " bytes remaining to read";
                return false;
            }
        }
    }

    bool Chunks() {
        for (;;) {
            std::string_view line;
            if (!Line(line)) {
                return false;
            }
            const std::size_t digits = line.find_first_not_of("0123456789abcdefABCDEF");
            const std::string_view hex = line.substr(0, digits);
            const std::string_view after = Trim(line.substr(hex.size()));
            if (hex.empty() || hex.size() > 16 || !(after.empty() || after.front() == ';')) {
                error_ = kBadChunk;
                return false;
            }
            unsigned long long size = 0;
            std::from_chars(hex.data(), hex.data() + hex.size(), size, 16);
            if (size == 0) {
                // The trailers that may follow change nothing: the connection is closed anyway.
                return true;
            }
            while (size > 0) {
                if (pos_ == in_.size() && !More()) {
                    return false;
                }
                const std::size_t take =
                    static_cast<std::size_t>(std::min<unsigned long long>(size, in_.size() - pos_));
                if (Keep(body_, std::string_view(in_).substr(pos_, take), limit_)) {
                    return true;
                }
                pos_ += take;
                size -= take;
            }
            // The CR LF that ends the chunk's data.
            if (!Line(line)) {
                return false;
            }
            if (!line.empty()) {
                error_ = kBadChunk;
                return false;
            }
        }
    }

private:
    std::string_view Pending() const { return std::string_view(in_).substr(pos_); }

    // Reads more of the stream behind what is pending; false at its end or on a failure.
    bool More() {
        in_.erase(0, pos_);
        pos_ = 0;
        const long got = connection_.Read(in_, error_);
        if (got == 0) {
            error_ = "transfer closed with outstanding read data remaining";
        }
        return got > 0;
    }

    // The next line of the chunk framing, without its CR LF (or bare LF).
    bool Line(std::string_view& line) {
        std::size_t end;
        while ((end = in_.find('\n', pos_)) == std::string::npos) {
            if (in_.size() - pos_ > kMaxChunkLine) {
                error_ = kBadChunk;
                return false;
            }
            if (!More()) {
                return false;
            }
        }
        line = std::string_view(in_).substr(pos_, end - pos_);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        pos_ = end + 1;
        return true;
    }

    Connection& connection_;
    std::string& in_;
    std::size_t pos_;
    std::string& body_;
    std::size_t limit_;
    std::string& error_;
};

// What one request on its own connection gave: false with result.error set when it failed; a
// `location` to go on to when the answer was a redirect to be followed.
bool Exchange(const PlainUrl& url, const RequestOptions& options, Clock::time_point started,
              Clock::time_point deadline, std::string& in, FetchResult& result, std::string& location) {
    const Clock::time_point connect_deadline = std::min(deadline, Clock::now() + options.connect_timeout);
    in.assign("GET ").append(url.target).append(" HTTP/1.1\r\nHost: ").append(url.authority).append("\r\n");
    if (!options.user_agent.empty()) {
        in.append("User-Agent: ").append(options.user_agent).append("\r\n");
    }
    in.append("Accept: */*\r\n\r\n");
    std::optional<Connection> connection =
        ConnectAndSend(url, in, started, connect_deadline, deadline, result.error);
    if (!connection) {
        return false;
    }
    in.clear();
    Head head;
    std::size_t body_start = 0;
    for (;;) {
        // An answer of "HTTP/1.1 100 Continue" (or any other 1xx but 101) comes before the real one.
        std::size_t end;
        for (;;) {
            if (!StartsWithNoCase(in,
                                  std::string_view("HTTP/").substr(0, std::min<std::size_t>(in.size(), 5)))) {
                result.error = "Received HTTP/0.9 when not allowed";
                return false;
            }
            end = std::min(in.find("\n\r\n"), in.find("\n\n"));
            if (end != std::string::npos) {
                break;
            }
            if (in.size() > kMaxHeaderBytes) {
                result.error = "Too large response headers: " + std::to_string(in.size()) + " > " +
                               std::to_string(kMaxHeaderBytes);
                return false;
            }
            const long got = connection->Read(in, result.error);
            if (got < 0) {
                return false;
            }
            if (got == 0) {
                result.error = in.empty() ? "Empty reply from server"
                                          : "Connection closed before the end of the headers";
                return false;
            }
        }
        body_start = end + (in.compare(end, 3, "\n\r\n") == 0 ? 3 : 2);
        head = Head{};
        if (!ParseHead(std::string_view(in).substr(0, end), head, result.error)) {
            return false;
        }
        if (head.status >= 200 || head.status < 100 || head.status == 101) {
            break;
        }
        in.erase(0, body_start);
    }
    result.http_status = head.status;
    if (head.status >= 300 && head.status < 400 && options.max_redirects > 0 && !head.location.empty()) {
        location = head.location;
        return true;
    }
    BodyReader body(*connection, in, body_start, result.body, options.max_bytes, result.error);
    if (head.status == 204 || head.status == 304 || head.status < 200) {
        return true;
    }
    if (head.chunked) {
        return body.Chunks();
    }
    return head.length ? body.Exactly(*head.length) : body.ToEnd();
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
            (std::isdigit(static_cast<unsigned char>(parsed.host.front())) &&
             inet_pton(AF_INET, parsed.host.c_str(), &unused) != 1)) {
            return std::nullopt;
        }
    }
    if (has_port) {
        const std::optional<unsigned long long> number = Decimal(port);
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
    std::string current = url_text;
    for (long followed = 0;; ++followed) {
        std::string location;
        result = FetchResult{};
        if (!Exchange(url, options, started, deadline, scratch, result, location)) {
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
