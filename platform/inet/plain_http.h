// A lean HTTP/1.1 GET over plain TCP for the common case of the system's fetches (an http:// URL with
// no credentials, no proxy configured): one connection per request, a request line and three headers
// as libcurl sends them, the answer read by its length, its chunks or to the end of the stream. It
// gives the same results as the libcurl path for those URLs (ok, status, body, max_bytes, redirects,
// time-outs) at a fraction of the cost per request; whatever it does not handle stays libcurl's.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/inet/inet.h"

namespace kaldera::inet {

struct PlainUrl {
    // Without brackets for an IPv6 literal.
    std::string host;
    unsigned short port = 80;
    // The Host header: the host as written (brackets kept) and ":port" for a port other than 80.
    std::string authority;
    // Path and query, never empty ("/" at least); no fragment.
    std::string target;
};

// The parts of an http:// URL that this client fetches itself, or nullopt for every other URL:
// another scheme, credentials, a host that is neither a plain name nor an IP literal, a port out of
// range, dot segments or bytes outside printable ASCII (libcurl normalises or encodes those).
[[nodiscard]] std::optional<PlainUrl> ParsePlainUrl(std::string_view url);

struct PlainOutcome {
    FetchResult result;
    // Set when an answer redirected to a URL this client does not fetch (https, credentials, ...):
    // `result` is then empty and the rest of the fetch, with `redirects_left` more redirects, is
    // libcurl's.
    std::string handover_url;
    long redirects_left = 0;
};

// GETs `url` (already parsed from `url_text`) as RequestOptions say; `options.cancel` is not looked
// at (cancellable requests go to libcurl). `scratch` is a buffer the caller keeps between requests.
[[nodiscard]] PlainOutcome PlainGet(const std::string& url_text, PlainUrl url, const RequestOptions& options,
                                    std::string& scratch);

}  // namespace kaldera::inet
