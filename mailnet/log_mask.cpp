#include "mailnet/log_mask.h"

#include <cctype>

namespace quillet {

namespace {

bool WordCharacter(char ch) {
    return std::isalnum(static_cast<unsigned char>(ch)) != 0 || ch == '_';
}

bool LineEnd(char ch) {
    return ch == '\r' || ch == '\n';
}

// Position just past the blanks from `pos` on.
size_t SkipBlanks(std::string_view text, size_t pos) {
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) {
        ++pos;
    }
    return pos;
}

// Position just past the word (up to a blank or line end) at `pos`.
size_t SkipWord(std::string_view text, size_t pos) {
    while (pos < text.size() && text[pos] != ' ' && text[pos] != '\t' && !LineEnd(text[pos])) {
        ++pos;
    }
    return pos;
}

// Where the secret that follows the keyword at `at` begins, or npos when this is no such keyword: the
// keyword stands as a whole word and a blank separates it from what follows.
size_t SecretStart(std::string_view line, size_t at) {
    if (at > 0 && WordCharacter(line[at - 1])) {
        return std::string_view::npos;
    }
    struct Keyword {
        std::string_view text;
        bool mechanismFirst;  // a mechanism name stands between the keyword and the secret
    };
    static constexpr Keyword kKeywords[] = {{"PASS", false}, {"AUTH", true}, {"p_code =", false}};
    for (const Keyword& keyword : kKeywords) {
        if (line.substr(at, keyword.text.size()) != keyword.text) {
            continue;
        }
        size_t pos = at + keyword.text.size();
        if (pos >= line.size() || (line[pos] != ' ' && line[pos] != '\t')) {
            return std::string_view::npos;
        }
        pos = SkipBlanks(line, pos);
        if (keyword.mechanismFirst) {
            pos = SkipBlanks(line, SkipWord(line, pos));
        }
        return pos < line.size() && !LineEnd(line[pos]) ? pos : std::string_view::npos;
    }
    return std::string_view::npos;
}

}  // namespace

std::string MaskSecrets(std::string_view line) {
    std::string out;
    out.reserve(line.size());
    size_t pos = 0;
    while (pos < line.size()) {
        const size_t secret = SecretStart(line, pos);
        if (secret == std::string_view::npos) {
            out += line[pos++];
            continue;
        }
        out.append(line.substr(pos, secret - pos));
        out.append(kMaskedSecret);
        if (SkipWord(line, secret) == secret + kMaskedSecret.size() &&
            line.substr(secret, kMaskedSecret.size()) == kMaskedSecret) {
            pos = secret + kMaskedSecret.size();  // masked at its source: the rest of the line stays
            continue;
        }
        pos = secret;
        while (pos < line.size() && !LineEnd(line[pos])) {
            ++pos;
        }
    }
    return out;
}

}  // namespace quillet
