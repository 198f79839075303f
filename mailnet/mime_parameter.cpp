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

void SkipBlanksAndComments(std::string_view& text) {
    int depth = 0;
    size_t i = 0;
    for (; i < text.size(); ++i) {
        const char ch = text[i];
        if (ch == '(') {
            ++depth;
        } else if (depth > 0 && ch == ')') {
            --depth;
        } else if (depth > 0 && ch == '\\') {
            ++i;  // a quoted pair: the next character neither opens nor closes a comment
        } else if (depth == 0 && ch != ' ' && ch != '\t') {
            break;
        }
    }
    text.remove_prefix(std::min(i, text.size()));
}

namespace {

// The item at the front of `text` (a type, a parameter name, an unquoted value): the text up to the
// first of `stops`, less blanks and comments before and after it. `text` is left at that stop (or
// empty). A '(' inside the item that does not begin its trailing comments is text of the item, so
// that an unquoted name such as report(1).pdf stays whole.
std::string_view ReadItem(std::string_view& text, std::string_view stops) {
    SkipBlanksAndComments(text);
    size_t i = 0;
    while (i < text.size() && stops.find(text[i]) == std::string_view::npos) {
        if (text[i] != '(') {
            ++i;
            continue;
        }
        std::string_view after = text.substr(i);
        SkipBlanksAndComments(after);
        const size_t next = text.size() - after.size();
        if (after.empty() || stops.find(after.front()) != std::string_view::npos) {
            const std::string_view item = Trimmed(text.substr(0, i));
            text.remove_prefix(next);
            return item;
        }
        // Followed by more of the item: text, all of it (passed once, so that parentheses cost one
        // pass however many there are).
        i = next;
    }
    const std::string_view item = Trimmed(text.substr(0, i));
    text.remove_prefix(i);
    return item;
}

// The type ("type/subtype", blanks and comments around the '/' left out) at the front of `text`,
// which is left at the ';' that ends it (or empty).
std::string ReadType(std::string_view& text) {
    std::string type(ReadItem(text, "/;"));
    if (!text.empty() && text.front() == '/') {
        text.remove_prefix(1);
        type += '/';
        type += ReadItem(text, ";");
    }
    return type;
}

}  // namespace

std::string ReadFirstItem(std::string_view value) {
    return ReadType(value);
}

std::vector<MimeParameter> ReadParameters(std::string_view value) {
    std::vector<MimeParameter> parameters;
    std::string_view rest = value;
    (void)ReadType(rest);
    while (!rest.empty()) {
        rest.remove_prefix(1);  // the ';' that ends the item before
        const std::string_view name = ReadItem(rest, "=;");
        if (rest.empty() || rest.front() == ';') {
            continue;  // a name without a value says nothing
        }
        rest.remove_prefix(1);  // '='
        SkipBlanksAndComments(rest);
        MimeParameter parameter{Upper(name), {}};
        if (!rest.empty() && rest.front() == '"') {
            parameter.value = ReadQuotedString(rest);
            // Whatever follows the closing quote and its comments up to the next ';' is no part of the
            // value.
            SkipBlanksAndComments(rest);
            rest.remove_prefix(std::min(rest.find(';'), rest.size()));
        } else {
            parameter.value = std::string(ReadItem(rest, ";"));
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
