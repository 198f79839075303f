/*
 * Checks UTF-16 texts against the data file's line rules in one pass over the code units. The pass
 * counts the text's UTF-8 length and stops at the first line break or unpaired surrogate. After
 * it, the whole text is compared with the two end lines and the byte count with the limit.
 * FindEntryNameFault applies the name-only checks before that pass. The describe and log helpers
 * map a fault to words, and to whether the refused text may be traced.
 */
#include "interfaces/entry_text.h"

namespace tallowin {

namespace {

bool IsHigh(char16_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}
bool IsLow(char16_t c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}

bool Equals(std::u16string_view text, std::string_view ascii) {
    if (text.size() != ascii.size()) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != static_cast<char16_t>(ascii[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::optional<EntryTextFault> FindEntryTextFault(std::u16string_view text) {
    std::size_t bytes = 0;  // of the text's UTF-8 form
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c == u'\r' || c == u'\n') {
            return EntryTextFault::kLineBreak;
        }
        // A high surrogate followed by a low one is a single code point above U+FFFF, four bytes
        // of UTF-8; both units are consumed together, so the low half never reaches the
        // lone-surrogate branch.
        if (IsHigh(c) && i + 1 < text.size() && IsLow(text[i + 1])) {
            bytes += 4;
            ++i;
        } else if (IsHigh(c) || IsLow(c)) {
            return EntryTextFault::kNotUnicode;
        } else {
            // For example, U+00E9 counts 2 bytes and U+6F22 counts 3.
            bytes += c < 0x80 ? 1 : c < 0x800 ? 2 : 3;
        }
    }
    // The comparison is exact and case-sensitive, so "____info_end____" or an end line with a
    // trailing space passes.
    if (Equals(text, kInfoEndFlag) || Equals(text, kFileEndFlag)) {
        return EntryTextFault::kEndLine;
    }
    // Because this check runs last, a long text that also holds a line break reports kLineBreak.
    if (bytes > kDataFileLineLength) {
        return EntryTextFault::kTooLong;
    }
    return std::nullopt;
}

std::optional<EntryTextFault> FindEntryNameFault(std::u16string_view name) {
    if (name.empty() || Equals(name, kNullValue)) {
        return EntryTextFault::kNoName;
    }
    return FindEntryTextFault(name);
}

const char* DescribeEntryTextFault(EntryTextFault fault) {
    switch (fault) {
        case EntryTextFault::kLineBreak:
            return "holds a line break";
        case EntryTextFault::kEndLine:
            return "is a line that ends an entry or the data file";
        case EntryTextFault::kTooLong:
            return "is longer than 1023 bytes";
        case EntryTextFault::kNotUnicode:
            return "is not Unicode text (an unpaired surrogate)";
        case EntryTextFault::kNoName:
            return "is no name (empty, or NULL)";
    }
    return "cannot be stored";
}

bool ShowsInALogLine(EntryTextFault fault) {
    return fault == EntryTextFault::kEndLine || fault == EntryTextFault::kNoName;
}

}  // namespace tallowin
