#include "notify/notify.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <thread>

#include "notify/failure_record.h"
#include "notify/mailer.h"
#include "notify/telephone.h"
#include "notify/worker.h"
#include "platform/inet/inet.h"
#include "tracelog/secret_mask.h"

namespace kaldera::notify {

using namespace std::chrono_literals;

namespace {

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) {
        return false;
    }
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) {
            return false;
        }
    }
    return true;
}

// The mode read as a printf template with two "%s" ("%%" is a percent sign), but no printf runs over
// it: any other "%" sequence, a URL's own "%20" among them, is kept as written.
std::string FillTemplate(std::string_view mode, std::string_view message, std::string_view recipient,
                         bool encode) {
    std::string url;
    const std::string_view fills[] = {message, recipient};
    size_t filled = 0;
    for (size_t i = 0; i < mode.size(); ++i) {
        const char next = i + 1 < mode.size() ? mode[i + 1] : '\0';
        if (mode[i] == '%' && next == '%') {
            url += '%';
            ++i;
        } else if (mode[i] == '%' && next == 's' && filled < 2) {
            url += encode ? inet::PercentEncode(fills[filled]) : std::string(fills[filled]);
            ++filled;
            ++i;
        } else {
            url += mode[i];
        }
    }
    return url;
}

// The URL as a record shows it: a query becomes "?****". A gateway's own parameters there are as
// secret as the message and the recipient (an account, a password, a key, under any name).
std::string WithoutQuery(std::string_view url) {
    const size_t query = url.find('?');
    std::string shown(url.substr(0, query));
    if (query != std::string_view::npos) {
        shown += "?" + std::string(tracelog::kMaskedSecret);
    }
    return shown;
}

// The host (and port) of a URL, without a user or password.
std::string_view HostOf(std::string_view url) {
    const size_t scheme = url.find("://");
    std::string_view rest = scheme == std::string_view::npos ? url : url.substr(scheme + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    const size_t at = rest.rfind('@');
    return at == std::string_view::npos ? rest : rest.substr(at + 1);
}

// The fetch of a pager call; a call that did not get the page through is recorded (see notify.h).
bool PagerCall(const std::string& url, std::string_view shownUrl) {
    inet::RequestOptions options;
    options.user_agent = "Pager_" + std::to_string(static_cast<long>(::syscall(SYS_gettid)));
    options.max_bytes = 1024;
    options.connect_timeout = 10s;
    options.total_timeout = 20s;
    const inet::FetchResult result = inet::Get(url, options);
    if (!result.ok || result.http_status >= 400) {
        const std::string error =
            result.ok ? "HTTP status " + std::to_string(result.http_status) : result.error;
        RecordFailedNotification("Pager call failed: gateway " + std::string(HostOf(url)) + ", " + error +
                                 ", URL " + std::string(shownUrl));
    }
    return result.ok;
}

}  // namespace

Scheme SchemeOf(std::string_view mode) {
    if (StartsWithNoCase(mode, "http://")) {
        return kSchemePager;
    }
    if (StartsWithNoCase(mode, "tel://")) {
        return kSchemeTelephone;
    }
    if (StartsWithNoCase(mode, "smtp://")) {
        return kSchemeMail;
    }
    return kSchemeNone;
}

std::vector<std::string> SplitTokens(const char* text) {
    std::vector<std::string> tokens;
    if (text == nullptr) {
        return tokens;
    }
    static constexpr char kSeparators[] = " ,;:/";
    const char* p = text;
    while (*p != '\0') {
        p += std::strspn(p, kSeparators);
        const size_t length = std::strcspn(p, kSeparators);
        if (length > 2) {
            tokens.emplace_back(p, length);
        }
        p += length;
    }
    return tokens;
}

std::string FillPagerUrl(std::string_view mode, std::string_view message, std::string_view recipient) {
    return FillTemplate(mode, message, recipient, true);
}

std::string MaskedPagerUrl(std::string_view mode) {
    return WithoutQuery(FillTemplate(mode, tracelog::kMaskedSecret, tracelog::kMaskedSecret, false));
}

char SendNotify(const char* mode, const char* recipients, const char* message) {
    if (mode == nullptr) {
        return 0;
    }
    NotifyRequest request;
    request.mode = mode;
    request.scheme = SchemeOf(request.mode);
    request.modeTokens = SplitTokens(mode);
    if (request.scheme == kSchemeNone) {
        return 0;
    }
    request.recipientTokens = SplitTokens(recipients);
    const std::string text = message != nullptr ? message : "";
    char result = 1;
    for (const std::string& recipient : request.recipientTokens) {
        switch (request.scheme) {
            case kSchemePager:
                result = StartPagerThread(FillPagerUrl(request.mode, text, recipient),
                                          MaskedPagerUrl(request.mode));
                break;
            case kSchemeTelephone:
                // One call with the whole list as given, however many tokens it holds.
                return DialTelePhone(recipients);
            case kSchemeMail:
                result = request.modeTokens.size() >= 3
                             ? SendTextMail(request.modeTokens[1].c_str(), request.modeTokens[2].c_str(),
                                            recipient.c_str(), message, " ")
                             : 0;
                break;
            case kSchemeNone:
                break;
        }
    }
    return result;
}

char SendPager(const char* url) {
    if (url == nullptr) {
        return 0;
    }
    // The message and the recipient are somewhere in the query, which is not shown.
    return PagerCall(url, WithoutQuery(url)) ? 1 : 0;
}

char StartPagerThread(const std::string& url, const std::string& shownUrl) {
    if (!StartWorker([url, shownUrl] { (void)PagerCall(url, shownUrl); })) {
        return 0;
    }
    std::this_thread::sleep_for(300ms);
    return 1;
}

}  // namespace kaldera::notify
