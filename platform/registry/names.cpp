/*
 * Builds the comparison form of registry names and splits key paths into parts. FoldName walks the
 * UTF-8 bytes of a name: ASCII bytes are upper-cased directly, each well-formed two-byte sequence
 * is decoded, passed through UpperCase and re-encoded, and every other byte is copied unchanged,
 * so the output always has exactly the input's length. SplitKeyPath trims one separator at each
 * end, then cuts at '\' and '/' and checks each part's length and the depth. Neither function
 * keeps any state between calls.
 */
#include "platform/registry/names.h"

#include "platform/registry/registry.h"

namespace kaldera::reg::detail {
namespace {

// Upper case of one code point, for the scripts that FoldName covers.
char32_t UpperCase(char32_t c) {
    // ASCII and the Latin-1 lower-case block map by subtracting 0x20, e.g. 0xE9 gives 0xC9; 0xF7
    // lies inside that block but is skipped.
    if ((c >= U'a' && c <= U'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7)) {
        return c - 0x20;
    }
    // The upper case of 0xFF lies outside Latin-1 at 0x178, which still encodes in two bytes.
    if (c == 0xFF) {
        return 0x178;
    }
    if (c >= 0x100 && c <= 0x17F) {  // Latin Extended-A: upper/lower pairs
        // In the odd runs the lower-case letter is the odd code point, and in the even runs it is
        // the even one; it maps to the point just below it, e.g. 0x101 gives 0x100 and 0x13A gives
        // 0x139. Points outside these runs, such as 0x130, 0x138, 0x149 and 0x17F, come back
        // unchanged.
        const bool odd_lower =
            (c >= 0x100 && c <= 0x12F) || (c >= 0x132 && c <= 0x137) || (c >= 0x14A && c <= 0x177);
        const bool even_lower = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
        if ((odd_lower && (c & 1)) || (even_lower && !(c & 1))) {
            return c - 1;
        }
        return c;
    }
    if (c >= 0x3B1 && c <= 0x3C9) {  // Greek small letters; final sigma becomes sigma
        return c == 0x3C2 ? 0x3A3 : c - 0x20;
    }
    if (c == 0x3AC) {
        return 0x386;
    }
    if (c >= 0x3AD && c <= 0x3AF) {
        return c - 0x25;
    }
    if (c == 0x3CC) {
        return 0x38C;
    }
    if (c == 0x3CD || c == 0x3CE) {
        return c - 0x3F;
    }
    if (c >= 0x430 && c <= 0x44F) {  // Cyrillic
        return c - 0x20;
    }
    // This run sits 0x50 above its upper case, e.g. 0x451 gives 0x401.
    if (c >= 0x450 && c <= 0x45F) {
        return c - 0x50;
    }
    return c;
}

}  // namespace

std::string FoldName(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (std::size_t i = 0; i < name.size();) {
        const auto b0 = static_cast<unsigned char>(name[i]);
        if (b0 < 0x80) {
            out += static_cast<char>(b0 >= 'a' && b0 <= 'z' ? b0 - 0x20 : b0);
            ++i;
            continue;
        }
        // Only two-byte sequences hold letters that change; a well-formed one is decoded, anything
        // else is copied byte for byte.
        if ((b0 & 0xE0) == 0xC0 && b0 >= 0xC2 && i + 1 < name.size() &&
            (static_cast<unsigned char>(name[i + 1]) & 0xC0) == 0x80) {
            // Five bits come from the lead byte and six from the continuation byte, e.g. C3 A9
            // gives 0xE9, which upper-cases to 0xC9 and is written back as C3 89.
            const char32_t c = (char32_t(b0 & 0x1F) << 6) | (static_cast<unsigned char>(name[i + 1]) & 0x3F);
            const char32_t upper = UpperCase(c);  // stays below U+0800: two bytes again
            out += static_cast<char>(0xC0 | (upper >> 6));
            out += static_cast<char>(0x80 | (upper & 0x3F));
            i += 2;
            continue;
        }
        // Lone continuation bytes, leads of three- or four-byte sequences and a lead at the end of
        // the string fall through to here, one byte per loop.
        out += name[i];
        ++i;
    }
    return out;
}

LONG SplitKeyPath(std::string_view path, std::vector<std::string_view>& parts) {
    auto is_separator = [](char c) { return c == '\\' || c == '/'; };
    if (!path.empty() && is_separator(path.front())) {
        path.remove_prefix(1);
    }
    if (!path.empty() && is_separator(path.back())) {
        path.remove_suffix(1);
    }
    if (path.empty()) {
        return ERROR_SUCCESS;
    }
    // depth counts only the parts of this call, so parts already in `parts` (the Classes prefix
    // from RootParts) do not count toward kMaxKeyDepth.
    std::size_t depth = 0;
    std::size_t start = 0;
    // The loop runs to i == size so the last part is emitted, e.g. "A/B" gives "A" and "B". "A//B"
    // gives an empty part and fails. "\\" trims to empty and succeeds with no parts.
    for (std::size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || is_separator(path[i])) {
            const std::string_view part = path.substr(start, i - start);
            if (part.empty() || part.size() > kMaxKeyNameLength || ++depth > kMaxKeyDepth) {
                // Parts found before the bad one stay appended to `parts`.
                return ERROR_INVALID_PARAMETER;
            }
            parts.push_back(part);
            start = i + 1;
        }
    }
    return ERROR_SUCCESS;
}

}  // namespace kaldera::reg::detail
