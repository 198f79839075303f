#include "platform/inet/inet.h"

#include <curl/curl.h>

#include <cstdlib>
#include <memory>
#include <mutex>

#include "platform/inet/plain_http.h"

namespace kaldera::inet {
namespace {

void GlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Sink {
    std::string* body;
    std::size_t max_bytes;
    bool stopped = false;
};

size_t Write(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    const size_t length = size * count;
    size_t take = length;
    if (sink->max_bytes != 0 && sink->body->size() + take >= sink->max_bytes) {
        take = sink->max_bytes - sink->body->size();
        sink->stopped = true;
    }
    sink->body->append(data, take);
    // Returning less than was offered ends the transfer: that is how the read stops early.
    return sink->stopped ? 0 : length;
}

// Progress callback: a non-zero return aborts the transfer. libcurl calls it about once a second
// even while nothing arrives, which bounds how long a cancelled transfer lingers.
int Progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* cancel = static_cast<const std::atomic<bool>*>(user);
    return cancel->load() ? 1 : 0;
}

// Whether libcurl would send an http:// request through a proxy named in the environment (it reads
// http_proxy in lower case only, then all_proxy in either case). Such requests stay libcurl's, and
// so does the no_proxy list that may exempt them.
bool ProxyFromEnvironment() {
    for (const char* name : {"http_proxy", "all_proxy", "ALL_PROXY"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') {
            return true;
        }
    }
    return false;
}

}  // namespace

struct Session::Handle {
    // The name and TLS session caches of the session's libcurl requests; made on first use.
    CURLSH* share = nullptr;
    // The plain-HTTP client's request buffer, kept between requests.
    std::string scratch;
};

Session::Session() : handle_(std::make_unique<Handle>()) {}

Session::~Session() {
    if (handle_->share != nullptr) {
        curl_share_cleanup(handle_->share);
    }
}

FetchResult Session::Get(const std::string& url, const RequestOptions& options) {
    // Plain http:// without credentials, proxy or cancel flag: the lean client, which answers as
    // libcurl would at a fraction of its cost. A redirect to anything else hands the rest to libcurl.
    if (options.cancel == nullptr && !ProxyFromEnvironment()) {
        if (std::optional<PlainUrl> plain = ParsePlainUrl(url)) {
            const auto started = std::chrono::steady_clock::now();
            PlainOutcome outcome = PlainGet(url, std::move(*plain), options, handle_->scratch);
            if (outcome.handover_url.empty()) {
                return std::move(outcome.result);
            }
            RequestOptions rest = options;
            rest.max_redirects = outcome.redirects_left;
            const auto left = options.total_timeout - std::chrono::duration_cast<std::chrono::milliseconds>(
                                                          std::chrono::steady_clock::now() - started);
            rest.total_timeout = std::max(std::chrono::milliseconds(1), left);
            rest.connect_timeout = std::min(rest.connect_timeout, rest.total_timeout);
            return CurlGet(outcome.handover_url, rest);
        }
    }
    return CurlGet(url, options);
}

FetchResult Session::CurlGet(const std::string& url, const RequestOptions& options) {
    FetchResult result;
    GlobalInit();
    if (handle_->share == nullptr && (handle_->share = curl_share_init()) != nullptr) {
        curl_share_setopt(handle_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_share_setopt(handle_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }
    // A handle of its own for every request: a reused one keeps a pointer to the last field line
    // it stored, freed when its next request starts, and libcurl 7.88 follows it when that
    // request's first field is a folded line (a server could have it write freed memory).
    const std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), &curl_easy_cleanup);
    if (handle == nullptr || handle_->share == nullptr) {
        result.error = "curl_easy_init failed";
        return result;
    }
    CURL* h = handle.get();
    char error[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(h, CURLOPT_SHARE, handle_->share);
    Sink sink{&result.body, options.max_bytes};
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    // Each request its own connection, closed at its end: what a one-shot handle does.
    curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options.total_timeout.count()));
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Write);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    if (options.max_redirects > 0) {
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(h, CURLOPT_MAXREDIRS, options.max_redirects);
        curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    }
    if (options.cancel != nullptr) {
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &Progress);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(options.cancel));
    }
    if (!options.user_agent.empty()) {
        curl_easy_setopt(h, CURLOPT_USERAGENT, options.user_agent.c_str());
    }
    const CURLcode code = curl_easy_perform(h);
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &result.http_status);
    if (code == CURLE_OK || (code == CURLE_WRITE_ERROR && sink.stopped)) {
        result.ok = true;
    } else {
        result.error = error[0] != '\0' ? error : curl_easy_strerror(code);
    }
    return result;
}

FetchResult Get(const std::string& url, const RequestOptions& options) {
    Session session;
    return session.Get(url, options);
}

std::string PercentEncode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (unsigned char c : text) {
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
    }
    return out;
}

}  // namespace kaldera::inet
