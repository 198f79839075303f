// Byte-wise text helpers of the HTTP client, independent of the locale: ASCII case folding, digits,
// and unsigned numbers read with an overflow check.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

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
    constexpr std::uint64_t kMax = std::numeric_limits<std::int64_t>::max();
    if (digits.empty()) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (char c : digits) {
        if (!(base == 16 ? IsHexDigit(c) : IsDigit(c))) {
            return std::nullopt;
        }
        const unsigned digit =
            IsDigit(c) ? static_cast<unsigned>(c - '0') : static_cast<unsigned>(AsciiLower(c) - 'a' + 10);
        if (value > (kMax - digit) / base) {
            return std::nullopt;
        }
        value = value * base + digit;
    }
    return value;
}

}  // namespace kaldera::inet
