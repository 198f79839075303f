/*
 * Reads single values from INI-style files. FindProfileValue scans the file line by line: it
 * tracks whether the current [section] header matches and returns the first key in it whose
 * trimmed name matches without regard to case. The string and integer readers build on that
 * lookup, adding the default value, truncation, and parsing with clamping.
 */
#include "platform/mfc/profile.h"

#include <strings.h>

#include <climits>
#include <fstream>
#include <string_view>

namespace kaldera::mfc {

namespace {

// Returns a view into `text`, so the result is only valid while the line it came from lives; all
// blanks gives "".
std::string_view Trim(std::string_view text) {
    constexpr std::string_view kBlank = " \t\r\n\v\f";
    size_t first = text.find_first_not_of(kBlank);
    if (first == std::string_view::npos) {
        return {};
    }
    size_t last = text.find_last_not_of(kBlank);
    return text.substr(first, last - first + 1);
}

// strncasecmp is only run on equal lengths, so "Key" never matches "Keys".
bool SameName(std::string_view a, const std::string& b) {
    return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

std::optional<std::string> FindProfileValue(const std::string& path, const std::string& section,
                                            const std::string& key) {
    // Binary mode leaves a CRLF's '\r' on each line; Trim strips it.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    bool inSection = false;
    std::string line;
    while (std::getline(in, line)) {
        std::string_view text = Trim(line);
        if (text.empty() || text.front() == ';') {
            continue;
        }
        // A header with no ']' takes the rest of the line as the name, so "[abc" names "abc".
        // Otherwise the text between '[' and the first ']' is used.
        if (text.front() == '[') {
            size_t close = text.find(']');
            std::string_view name =
                Trim(text.substr(1, close == std::string_view::npos ? text.size() - 1 : close - 1));
            // Every header resets the flag, so keys are looked for only under a matching section.
            // A later section with the same name is searched as well.
            inSection = SameName(name, section);
            continue;
        }
        if (!inSection) {
            continue;
        }
        // Lines without '=' in a matching section are skipped.
        size_t equals = text.find('=');
        if (equals == std::string_view::npos || !SameName(Trim(text.substr(0, equals)), key)) {
            continue;
        }
        std::string_view value = Trim(text.substr(equals + 1));
        // Quotes are removed only as a matching pair. A lone '"' or a value like "'x\"" keeps its
        // quotes, and the blanks inside the quotes are kept.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front()) {
            value = value.substr(1, value.size() - 2);
        }
        return std::string(value);
    }
    return std::nullopt;
}

std::string GetProfileString(const std::string& path, const std::string& section, const std::string& key,
                             const std::string& defaultValue, size_t maxLength) {
    // An empty value found in the file is returned as "", not replaced by the default.
    std::string value = FindProfileValue(path, section, key).value_or(defaultValue);
    if (value.size() > maxLength) {
        value.resize(maxLength);
    }
    return value;
}

int GetProfileInt(const std::string& path, const std::string& section, const std::string& key,
                  int defaultValue) {
    std::optional<std::string> value = FindProfileValue(path, section, key);
    if (!value || value->empty()) {
        return defaultValue;
    }
    size_t pos = 0;
    bool negative = false;
    // The value is already trimmed, so " 42abc" arrives as "42abc". Digits stop at the first
    // non-digit; "yes" or a bare "-" gives 0.
    if ((*value)[pos] == '-' || (*value)[pos] == '+') {
        negative = (*value)[pos] == '-';
        ++pos;
    }
    long long number = 0;
    for (; pos < value->size() && (*value)[pos] >= '0' && (*value)[pos] <= '9'; ++pos) {
        number = number * 10 + ((*value)[pos] - '0');
        // Capping at INT_MAX + 1 keeps the long long from overflowing and lets "-2147483648"
        // negate to exactly INT_MIN. For example, "99999999999" caps at 2147483648, and the
        // positive check below then lowers it to 2147483647.
        if (number > static_cast<long long>(INT_MAX) + 1) {
            number = static_cast<long long>(INT_MAX) + 1;
        }
    }
    if (negative) {
        number = -number;
    }
    if (number > INT_MAX) {
        number = INT_MAX;
    }
    return static_cast<int>(number);
}

}  // namespace kaldera::mfc
