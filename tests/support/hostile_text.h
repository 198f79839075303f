// Line-injection inputs for the clients' tests: texts that, sent as written inside a protocol line
// (an SMTP command or header, a POP3 command, an HTTP request line, a modem command), would end that
// line early and start one of the sender's own. Each is a line break of one kind followed by
// kInjectedMarker; a client given `value + suffix` must refuse it, or send it with its breaks made
// harmless, so that no line the peer receives begins with the marker.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace kaldera::test {

inline constexpr std::string_view kInjectedMarker = "INJECTED";

struct HostileSuffix {
    const char* name;
    std::string text;  // may hold a NUL: use it as a std::string
};

inline std::vector<HostileSuffix> HostileLineSuffixes() {
    const std::string marker(kInjectedMarker);
    return {
        {"CR LF", "\r\n" + marker},
        {"LF", "\n" + marker},
        {"bare CR", "\r" + marker},
        {"CR LF twice", "\r\n\r\n" + marker},
        {"end of data", "\r\n.\r\n" + marker},
        {"bare CR end of data", "\r.\r\n" + marker},
        {"NUL then CR LF", std::string("\0\r\n", 3) + marker},
    };
}

// True when some line of `received` (split at CR and at LF) begins with kInjectedMarker.
inline bool MarkerStartsALine(std::string_view received) {
    for (std::size_t start = 0; start <= received.size();) {
        const std::size_t end = std::min(received.find_first_of("\r\n", start), received.size());
        if (received.substr(start, end - start).starts_with(kInjectedMarker)) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

}  // namespace kaldera::test
