/*
 * Cuts a writable NUL-terminated field copy into tokens in place, in the manner of strtok_r, with
 * a variant that splits a field name at a colon, and upper-cases ASCII letters; the caller keeps
 * one cursor across calls.
 */
#include "mailnet/mime_text.h"

#include <cstring>

namespace quillet::mime {

char* NextToken(char*& cursor, const char* delimiters) {
    if (cursor == nullptr) {
        return nullptr;
    }
    char* token = cursor + std::strspn(cursor, delimiters);
    if (*token == '\0') {
        // At the text's end the cursor stays on the NUL, so every later call returns null too.
        cursor = token;
        return nullptr;
    }
    char* end = token + std::strcspn(token, delimiters);
    if (*end != '\0') {
        *end = '\0';
        cursor = end + 1;
    } else {
        cursor = end;
    }
    return token;
}

std::string NextFieldKey(char*& cursor, const char* delimiters) {
    if (cursor == nullptr) {
        return {};
    }
    char* token = cursor + std::strspn(cursor, delimiters);
    size_t length = std::strcspn(token, delimiters);
    const void* colon = std::memchr(token, ':', length);
    std::string key;
    // The colon must not be the token's last byte: "Content-Type:text/plain" gives "CONTENT-TYPE:"
    // with the cursor on "text/plain", while "Content-Type:" goes through NextToken whole.
    if (colon != nullptr && static_cast<const char*>(colon) + 1 < token + length) {
        // The value follows the colon without a blank: it is not part of the key.
        char* after = static_cast<char*>(const_cast<void*>(colon)) + 1;
        key.assign(token, after);
        cursor = after;
    } else if (char* whole = NextToken(cursor, delimiters)) {
        key = whole;
    }
    for (char& ch : key) {
        if (ch >= 'a' && ch <= 'z') {
            ch = static_cast<char>(ch - 'a' + 'A');
        }
    }
    return key;
}

void UpperInPlace(char* text) {
    for (; *text != '\0'; ++text) {
        if (*text >= 'a' && *text <= 'z') {
            *text = static_cast<char>(*text - 'a' + 'A');
        }
    }
}

}  // namespace quillet::mime
