// The strict reading of a whole number from text that a user or a peer supplies (a file, a reply, a
// header, a configuration value): the text must be the number and nothing else, so that a caller can
// refuse what is not one instead of taking it as 0 or as the number that the text merely starts with.
#pragma once

#include <charconv>
#include <concepts>
#include <optional>
#include <string_view>
#include <system_error>

namespace kaldera {

// `text` as a number of type T in `base` (10, or 16 with the digits a-f in either case): digits only,
// after a '-' when T is signed. nullopt for an empty text, a '+', a prefix such as "0x", a blank or any
// other character anywhere, and a number beyond T's range.
template <std::integral T>
[[nodiscard]] std::optional<T> ParseInteger(std::string_view text, int base = 10) {
    T value{};
    const char* const end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value, base);
    if (error != std::errc() || stop != end) {
        return std::nullopt;
    }
    return value;
}

// As ParseInteger, for what cannot be negative (a count, a size, a length, a time): no '-' either,
// whatever T is.
template <std::integral T>
[[nodiscard]] std::optional<T> ParseNonNegative(std::string_view text, int base = 10) {
    return text.starts_with('-') ? std::nullopt : ParseInteger<T>(text, base);
}

}  // namespace kaldera
