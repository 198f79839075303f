/*
 * Rewrites every line break in a header value as CR LF plus white space, keeping a break already
 * followed by a blank or tab as written.
 */
#include "mailnet/header_value.h"

#include <string>

namespace quillet::mime {

CString HeaderValue(const CString& value) {
    const std::string& text = value.str();
    // A value without CR or LF comes back unchanged, without a copy being built.
    if (text.find_first_of("\r\n") == std::string::npos) {
        return value;
    }
    std::string folded;
    folded.reserve(text.size() + 8);
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r' && text[i] != '\n') {
            folded += text[i];
            continue;
        }
        // CR LF counts as one break, so "a\r\nb" gains one blank, not two.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            ++i;
        }
        folded += "\r\n";
        const bool continues = i + 1 < text.size() && (text[i + 1] == ' ' || text[i + 1] == '\t');
        if (!continues) {
            folded += ' ';
        }
    }
    return CString(std::move(folded));
}

}  // namespace quillet::mime
