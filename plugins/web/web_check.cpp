// The web plug-in's fetch and judgement; see web_check.h.
#include "plugins/web/web_check.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdint>

#include "platform/inet/inet.h"
#include "tracelog/secret_mask.h"
#include "tracelog/tracelog.h"

namespace kaldera::plugins::web {

namespace {

// HTTP statuses from here on are errors (client or server).
constexpr long kFirstErrorStatus = 400;

std::string_view UpToNul(std::string_view text) {
    return text.substr(0, text.find('\0'));
}

std::string Lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

}  // namespace

int LeadingInt(std::string_view text) noexcept {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    long long value = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        value = std::min<long long>(value * 10 + (text[i] - '0'), static_cast<long long>(INT_MAX) + 1);
    }
    value = negative ? -value : std::min<long long>(value, INT_MAX);
    return static_cast<int>(value);
}

bool FetchPage(const std::string& url, std::chrono::steady_clock::time_point deadline,
               std::string& page) noexcept {
    try {
        page.clear();
        using std::chrono::milliseconds;
        const auto left =
            std::max(milliseconds(1),
                     std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now()));
        inet::RequestOptions options;
        options.user_agent = "Web";
        options.connect_timeout = left;
        options.total_timeout = left;
        options.max_bytes = kMaxPageBytes;
        options.max_redirects = kMaxRedirects;
        // One handle per thread that checks: a probe thread runs one check at a time and many in its
        // life, and each check still gets a connection of its own.
        thread_local inet::Session session;
        inet::FetchResult result = session.Get(url, options);
        if (!result.ok) {
            // A transfer cut short (refused, reset, past the deadline) is not the page: judging its
            // first bytes could pass a check whose server never finished answering.
            // The error text may quote the URL, and with it the credentials in it.
            WriteTraceLog("%.1023s", tracelog::MaskSecrets(result.error).c_str());
        } else if (result.http_status >= kFirstErrorStatus) {
            // An error page is not the page being watched, whatever text it holds.
            WriteTraceLog("The server answered with HTTP status %ld", result.http_status);
        } else {
            page = std::move(result.body);
        }
        return true;
    } catch (...) {
        WriteTraceLog("Monitor Web Exception \r\n");
        return false;
    }
}

bool JudgePage(std::string_view page_bytes, std::string_view flag_text) noexcept {
    try {
        const std::string_view raw_page = UpToNul(page_bytes);
        const std::string_view raw_flag = UpToNul(flag_text);
        if (raw_page.empty() || raw_flag.size() < 4) {
            return false;
        }
        const std::string page = Lower(raw_page);
        const std::string flag = Lower(raw_flag);
        const std::string_view rest = std::string_view(flag).substr(flag.find(':') + 1);
        if (flag.starts_with("size:")) {
            const long long wanted = LeadingInt(rest);
            return std::llabs(wanted - static_cast<long long>(page.size())) < 2;
        }
        if (flag.starts_with("str:")) {
            return page.find(rest) != std::string::npos;
        }
        if (flag.starts_with("sum:")) {
            std::uint64_t sum = 0;
            for (unsigned char c : page) {
                sum += c;
            }
            const long long wanted = LeadingInt(rest);
            if (std::llabs(wanted - static_cast<long long>(sum)) < 2) {
                return true;
            }
            WriteTraceLog("Check sum error:Sum = %llu", static_cast<unsigned long long>(sum));
        }
        return false;
    } catch (...) {
        return false;
    }
}

}  // namespace kaldera::plugins::web
