#include "mailnet/mime_parameter.h"

#include <algorithm>

#include "mailnet/mime_encoded_word.h"

namespace quillet::mime {

namespace {

constexpr std::string_view kWhiteSpace = " \t\r\n";

std::string_view Trimmed(std::string_view text) {
    const size_t first = text.find_first_not_of(kWhiteSpace);
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(kWhiteSpace) - first + 1);
}

std::string Upper(std::string_view text) {
    std::string out(text);
    for (char& ch : out) {
        if (ch >= 'a' && ch <= 'z') {
            ch = static_cast<char>(ch - 'a' + 'A');
        }
    }
    return out;
}

}  // namespace

std::string Unfold(std::string_view field) {
    std::string out;
    out.reserve(field.size());
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] != '\r' && field[i] != '\n') {
            out += field[i];
        }
    }
    return out;
}

std::string ReadQuotedString(std::string_view& text) {
    std::string out;
    size_t i = 1;
    for (; i < text.size(); ++i) {
        const char ch = text[i];
        if (ch == '"') {
            ++i;
            break;
        }
        if (ch == '\\' && i + 1 < text.size() && (text[i + 1] == '"' || text[i + 1] == '\\')) {
            out += text[++i];
            continue;
        }
        out += ch;
    }
    text.remove_prefix(std::min(i, text.size()));
    return out;
}

std::string ReadFirstItem(std::string_view value) {
    return std::string(Trimmed(value.substr(0, value.find(';'))));
}

std::vector<MimeParameter> ReadParameters(std::string_view value) {
    std::vector<MimeParameter> parameters;
    const size_t first = value.find(';');
    if (first == std::string_view::npos) {
        return parameters;
    }
    std::string_view rest = value.substr(first + 1);
    while (!rest.empty()) {
        const size_t end = rest.find_first_of("=;");
        const std::string_view name = Trimmed(rest.substr(0, end));
        if (end == std::string_view::npos || rest[end] == ';') {
            // A name without a value says nothing.
            rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
            continue;
        }
        rest.remove_prefix(end + 1);
        rest.remove_prefix(std::min(rest.find_first_not_of(" \t"), rest.size()));
        MimeParameter parameter{Upper(name), {}};
        if (!rest.empty() && rest.front() == '"') {
            parameter.value = ReadQuotedString(rest);
            // Whatever follows the closing quote up to the next ';' is no part of the value.
            const size_t next = rest.find(';');
            rest.remove_prefix(next == std::string_view::npos ? rest.size() : next + 1);
        } else {
            const size_t next = rest.find(';');
            parameter.value = std::string(Trimmed(rest.substr(0, next)));
            rest.remove_prefix(next == std::string_view::npos ? rest.size() : next + 1);
        }
        if (!name.empty()) {
            parameters.push_back(std::move(parameter));
        }
    }
    return parameters;
}

bool ExtendedParameter::Take(std::string_view name, const std::string& value) {
    for (std::string_view wanted : names_) {
        if (name.size() <= wanted.size() || name.substr(0, wanted.size()) != wanted ||
            name[wanted.size()] != '*') {
            continue;
        }
        std::string_view rest = name.substr(wanted.size() + 1);
        const bool extended = rest.empty() || rest.back() == '*';
        if (!rest.empty() && rest.back() == '*') {
            rest.remove_suffix(1);
        }
        int section = 0;
        for (char ch : rest) {
            if (ch < '0' || ch > '9' || section > 999) {
                return false;
            }
            section = section * 10 + (ch - '0');
        }
        sections_[section] = {extended, value};
        return true;
    }
    return false;
}

std::string ExtendedParameter::Decoded() const {
    std::string bytes;
    std::string charset;
    for (const auto& [section, piece] : sections_) {
        std::string_view text = piece.second;
        if (!piece.first) {
            bytes += text;
            continue;
        }
        if (section == sections_.begin()->first) {
            const size_t charsetEnd = text.find('\'');
            const size_t languageEnd =
                charsetEnd == std::string_view::npos ? charsetEnd : text.find('\'', charsetEnd + 1);
            if (languageEnd != std::string_view::npos) {
                charset = text.substr(0, charsetEnd);
                text.remove_prefix(languageEnd + 1);
            }
        }
        bytes += DecodeHexEscapes(text, '%');
    }
    return charset.empty() ? bytes : ConvertToUtf8(bytes, charset);
}

std::string LastPathElement(std::string_view name) {
    while (!name.empty()) {
        const size_t separator = name.find_last_of("\\/");
        const std::string_view element =
            separator == std::string_view::npos ? name : name.substr(separator + 1);
        if (!element.empty() && element != "." && element != "..") {
            return std::string(element);
        }
        if (separator == std::string_view::npos) {
            break;
        }
        name = name.substr(0, separator);
    }
    return {};
}

}  // namespace quillet::mime
