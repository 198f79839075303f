#include "tracelog/secret_mask.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace kaldera::tracelog {
namespace {

// --- Protocol lines: the secret after a command keyword, to the end of its line ---

bool WordCharacter(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
}

bool LineEnd(char c) {
    return c == '\r' || c == '\n';
}

// Position just past the blanks from `pos` on.
std::size_t SkipBlanks(std::string_view text, std::size_t pos) {
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) {
        ++pos;
    }
    return pos;
}

// Position just past the word (up to a blank or line end) at `pos`.
std::size_t SkipWord(std::string_view text, std::size_t pos) {
    while (pos < text.size() && text[pos] != ' ' && text[pos] != '\t' && !LineEnd(text[pos])) {
        ++pos;
    }
    return pos;
}

// Where the secret that follows the keyword at `at` begins, or npos when this is no such keyword: the
// keyword stands as a whole word and a blank separates it from what follows.
std::size_t SecretStart(std::string_view line, std::size_t at) {
    if (at > 0 && WordCharacter(line[at - 1])) {
        return std::string_view::npos;
    }
    struct Keyword {
        std::string_view text;
        bool mechanism_first;  // a mechanism name stands between the keyword and the secret
    };
    static constexpr Keyword kKeywords[] = {{"PASS", false}, {"AUTH", true}, {"p_code =", false}};
    for (const Keyword& keyword : kKeywords) {
        if (line.substr(at, keyword.text.size()) != keyword.text) {
            continue;
        }
        std::size_t pos = at + keyword.text.size();
        if (pos >= line.size() || (line[pos] != ' ' && line[pos] != '\t')) {
            return std::string_view::npos;
        }
        pos = SkipBlanks(line, pos);
        if (keyword.mechanism_first) {
            pos = SkipBlanks(line, SkipWord(line, pos));
        }
        return pos < line.size() && !LineEnd(line[pos]) ? pos : std::string_view::npos;
    }
    return std::string_view::npos;
}

std::string MaskProtocolSecrets(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t secret = SecretStart(text, pos);
        if (secret == std::string_view::npos) {
            out += text[pos++];
            continue;
        }
        out.append(text.substr(pos, secret - pos));
        out.append(kMaskedSecret);
        if (SkipWord(text, secret) == secret + kMaskedSecret.size() &&
            text.substr(secret, kMaskedSecret.size()) == kMaskedSecret) {
            pos = secret + kMaskedSecret.size();  // masked at its source: the rest of the line stays
            continue;
        }
        pos = secret;
        while (pos < text.size() && !LineEnd(text[pos])) {
            ++pos;
        }
    }
    return out;
}

// --- Free texts: URL user information and secret-named name=value pairs ---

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
    return MaskSecretPairs(MaskUrlPasswords(MaskProtocolSecrets(text)));
}

}  // namespace kaldera::tracelog
