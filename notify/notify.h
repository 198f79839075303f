// Notification dispatch: the notification mode and recipient list, and the pager channel.
//
// Mode: a scheme prefix (compared without regard to case) picks the channel: "http://" pager gateway
// (1), "tel://" telephone (2), "smtp://" mail (3), anything else none (0). A pager mode is a URL
// template whose first two "%s" receive the message and the recipient, percent-encoded, and whose
// "%%" stand for "%"; a mail mode is "smtp://" + server + ";" + sender.
//
// Token lists (mode and recipients): split at any of " ,;:/"; runs of separators count as one; only
// tokens longer than 2 characters are kept, in order, as written.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kaldera::notify {

enum Scheme { kSchemeNone = 0, kSchemePager = 1, kSchemeTelephone = 2, kSchemeMail = 3 };

Scheme SchemeOf(std::string_view mode);
std::vector<std::string> SplitTokens(const char* text);

// One SendNotify call.
struct NotifyRequest {
    std::string mode;
    Scheme scheme = kSchemeNone;
    std::vector<std::string> modeTokens;
    std::vector<std::string> recipientTokens;
};

// The URL of one pager call: `mode` with its first "%s" replaced by the encoded message, its second
// by the encoded recipient, and every "%%" by one "%"; any other "%" sequence is kept as written.
std::string FillPagerUrl(std::string_view mode, std::string_view message, std::string_view recipient);

// SendNotify: 1 success, 0 failure (the last recipient's outcome; 1 when there is none).
char SendNotify(const char* mode, const char* recipients, const char* message);

// The URL of a pager call as a record may show it: `mode` with its first two "%s" filled with
// kMaskedSecret ("****") unencoded and its query, where gateways take their account and key, shown as
// "?****": no message, recipient or credential of the gateway.
std::string MaskedPagerUrl(std::string_view mode);

// Fetches the URL's first 1024 bytes as "Pager_<thread id>"; 1 when read, 0 on a null URL or a
// failure (refused, time-out after 10 s to connect or 20 s in all). An answer with an HTTP error
// status is read (1). Every call that did not get the page through (a failure, an HTTP error status)
// is recorded as a warning in the event log under "Carrack" (platform/svc/event_log.h) with the
// gateway's host, the error and the URL with its query shown as "?****".
char SendPager(const char* url);

// Starts an unjoined worker that fetches `url` as SendPager does, sleeps 300 ms and returns 1 (0 only
// when no thread could be started). A failed call is recorded as SendPager records it, with `shownUrl`
// (MaskedPagerUrl of the mode) as its URL: the caller has its 1 already, the record tells that the
// page never went out.
char StartPagerThread(const std::string& url, const std::string& shownUrl);

}  // namespace kaldera::notify
