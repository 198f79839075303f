// HTTP(S) fetches for the system's internet calls: plain http:// by a lean client of this library
// (plain_http.h), everything else over libcurl, with the same results. Every request carries a connect
// time-out and a time-out for the whole transfer, so a gateway that accepts and then stays silent
// cannot hold the calling thread for ever. Safe to use from many threads at once (a handle is used by
// one thread at a time; no signals: CURLOPT_NOSIGNAL).
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace kaldera::inet {

// The most of a page's body that the readers of whole pages keep (the web check, the console's
// fetches): the rest of a longer page is not fetched, so a page without end cannot exhaust memory.
inline constexpr std::size_t kMaxPageBytes = 16u << 20;

struct RequestOptions {
    // User-Agent header; empty sends none.
    std::string user_agent;
    std::chrono::milliseconds connect_timeout{std::chrono::seconds(10)};
    std::chrono::milliseconds total_timeout{std::chrono::seconds(20)};
    // Stop reading once this many body bytes have arrived (0: read the whole body). Stopping early
    // counts as a successful read.
    std::size_t max_bytes = 0;
    // Redirects followed (to http or https only) before the last answer counts; 0 follows none.
    long max_redirects = 0;
    // When given, the transfer is abandoned (not ok) soon after the flag turns true, at the latest
    // about a second later while the peer is silent; another thread may set it.
    const std::atomic<bool>* cancel = nullptr;
};

struct FetchResult {
    // True when the server was reached, answered, and the body (or its first max_bytes) was read.
    // An HTTP error status is an answer too: the status is in http_status.
    bool ok = false;
    long http_status = 0;
    std::string body;
    // What went wrong when !ok, in libcurl's words.
    std::string error;
};

// What a thread that fetches again and again (a probe thread) keeps between requests: the lean
// client's request buffer, and libcurl's name and TLS session caches (a share made on first use;
// each libcurl request gets a handle of its own, as a reused handle of libcurl 7.88 carries a
// pointer into freed memory from one request to the next). Each request opens its own connection
// and closes it at the end (fresh connect, no reuse), as a one-shot request does; what carries over
// is the name caches (a minute) and the TLS session cache. Not for two threads at once.
class Session {
public:
    Session();
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // GET `url` (http:// or https://; other schemes are refused) with the options.
    [[nodiscard]] FetchResult Get(const std::string& url, const RequestOptions& options);

private:
    // The request on the libcurl handle.
    [[nodiscard]] FetchResult CurlGet(const std::string& url, const RequestOptions& options);

    struct Handle;
    std::unique_ptr<Handle> handle_;
};

// One GET on a handle of its own (Session::Get on a new session).
[[nodiscard]] FetchResult Get(const std::string& url, const RequestOptions& options);

// Percent-encodes every byte outside the unreserved set (A-Z a-z 0-9 - . _ ~), so the text can stand
// as one query value.
std::string PercentEncode(std::string_view text);

}  // namespace kaldera::inet
