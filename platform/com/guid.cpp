/*
 * Runtime text forms of GUID: printing through snprintf, and UTF-16 bridges onto the narrow
 * constexpr parser.
 */
#include "platform/com/guid.h"

#include <cstdio>

namespace kaldera::com {

std::string GuidToString(const GUID& g) {
    // 38 characters plus the terminator.
    char text[39];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2,
                  g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
                  g.Data4[7]);
    return text;
}

std::u16string GuidToU16String(const GUID& guid) {
    const std::string narrow = GuidToString(guid);
    return std::u16string(narrow.begin(), narrow.end());
}

std::optional<GUID> ParseGuid(std::u16string_view text) {
    if (text.size() != 38) {
        return std::nullopt;
    }
    char narrow[38];
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A non-ASCII unit can never be a brace, hyphen or hex digit, so it is rejected before
        // narrowing would truncate it.
        if (text[i] > 0x7F) {
            return std::nullopt;
        }
        narrow[i] = static_cast<char>(text[i]);
    }
    return ParseGuid(std::string_view(narrow, sizeof narrow));
}

}  // namespace kaldera::com
