#include "plugins/common/secret_mask.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace kaldera::plugins {
namespace {

constexpr std::array<std::string_view, 7> kSecretWords = {"pass", "pwd",  "secret",    "token",
                                                          "key",  "auth", "credential"};

bool IsNameChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '-' || c == '.';
}

bool NamesSecret(std::string_view name) {
    std::string lower(name);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return std::any_of(kSecretWords.begin(), kSecretWords.end(),
                       [&](std::string_view word) { return lower.find(word) != std::string::npos; });
}

// End of the value that begins at `from`: its closing quote when quoted, else the next separator.
std::size_t ValueEnd(std::string_view text, std::size_t from) {
    if (from < text.size() && (text[from] == '"' || text[from] == '\'')) {
        const std::size_t close = text.find(text[from], from + 1);
        return close == std::string_view::npos ? text.size() : close + 1;
    }
    const std::size_t end = text.find_first_of(" \t\r\n&;#", from);
    return end == std::string_view::npos ? text.size() : end;
}

// The password of each URL's user information.
std::string MaskUrlPasswords(std::string_view text) {
    std::string out;
    std::size_t copied = 0;
    for (std::size_t scheme = text.find("://"); scheme != std::string_view::npos;
         scheme = text.find("://", scheme + 3)) {
        const std::size_t start = scheme + 3;
        std::size_t end = text.find_first_of("/?# \t\r\n", start);
        end = end == std::string_view::npos ? text.size() : end;
        const std::string_view authority = text.substr(start, end - start);
        const std::size_t at = authority.rfind('@');
        if (at == std::string_view::npos) {
            continue;
        }
        const std::size_t colon = authority.find(':');
        if (colon == std::string_view::npos || colon > at) {
            continue;  // a user name alone
        }
        out.append(text.substr(copied, start + colon + 1 - copied));
        out.append(kMaskedSecret);
        copied = start + at;
    }
    out.append(text.substr(copied));
    return out;
}

// The values of name=value pairs whose name speaks of a secret.
std::string MaskSecretPairs(std::string_view text) {
    std::string out;
    std::size_t copied = 0;
    for (std::size_t equals = text.find('='); equals != std::string_view::npos;
         equals = text.find('=', equals + 1)) {
        std::size_t begin = equals;
        while (begin > 0 && IsNameChar(text[begin - 1])) {
            --begin;
        }
        if (begin < copied || !NamesSecret(text.substr(begin, equals - begin))) {
            continue;
        }
        const std::size_t end = ValueEnd(text, equals + 1);
        if (end == equals + 1) {
            continue;  // nothing to hide
        }
        out.append(text.substr(copied, equals + 1 - copied));
        out.append(kMaskedSecret);
        copied = end;
        equals = end - 1;
    }
    out.append(text.substr(copied));
    return out;
}

}  // namespace

std::string MaskPassword(std::string_view password) {
    return password.empty() ? std::string() : std::string(kMaskedSecret);
}

std::string MaskSecrets(std::string_view text) {
    return MaskSecretPairs(MaskUrlPasswords(text));
}

}  // namespace kaldera::plugins
