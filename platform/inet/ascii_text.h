// Byte-wise text helpers of the HTTP client, independent of the locale: ASCII case folding, digits,
// and unsigned numbers read with an overflow check (platform/base/integer_text.h).
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/base/integer_text.h"

namespace kaldera::inet {

inline char AsciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

inline bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(),
                      [](char a, char b) { return AsciiLower(a) == AsciiLower(b); });
}

inline bool EqualsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && StartsWithNoCase(a, b);
}

inline bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

inline bool IsHexDigit(char c) {
    return IsDigit(c) || (AsciiLower(c) >= 'a' && AsciiLower(c) <= 'f');
}

// `digits` (nothing else: no sign, no blanks) in `base` (10 or 16); nullopt when empty, when a byte
// is no digit of the base, or above 2^63 - 1 (the largest length or chunk size libcurl takes).
inline std::optional<std::uint64_t> ParseUnsigned(std::string_view digits, unsigned base) {
    const std::optional<std::int64_t> value = ParseNonNegative<std::int64_t>(digits, static_cast<int>(base));
    return value ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(*value)) : std::nullopt;
}

}  // namespace kaldera::inet
