/*
 * Implements the BSTR allocation functions on malloc, plus UTF-8/UTF-16 conversion and ASCII case
 * folding for the kaldera::com helpers. Each string is stored after a 32-bit byte count and is
 * followed by zero bytes. Every allocation goes through AllocBytes, and the length queries read
 * the count back from just before the pointer. A BSTR passed to SysFreeString or SysStringLen must
 * therefore come from these allocators. Utf8ToUtf16 and IsValidUtf8 share one decoder, so they
 * agree on which bytes are malformed.
 */
#include "platform/com/bstr.h"

#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

// Layout: a 32-bit byte count, the characters, then a NUL character. A BSTR points at the characters.
constexpr std::size_t kPrefix = sizeof(std::uint32_t);

BSTR AllocBytes(const void* data, std::size_t bytes) {
    // Rejects a size whose count, text and terminator would not fit in 32 bits.
    if (bytes > std::numeric_limits<std::uint32_t>::max() - kPrefix - sizeof(OLECHAR)) {
        return nullptr;
    }
    // One zero byte more than a terminator: an odd count such as 3 then has zeros at bytes 3, 4
    // and 5, so the code unit at bytes 4 and 5 is a full NUL.
    auto* block = static_cast<unsigned char*>(std::malloc(kPrefix + bytes + sizeof(OLECHAR) + 1));
    if (!block) {
        return nullptr;
    }
    const auto count = static_cast<std::uint32_t>(bytes);
    // memcpy stores the count without relying on the block's alignment.
    std::memcpy(block, &count, kPrefix);
    if (data) {
        std::memcpy(block + kPrefix, data, bytes);
    } else {
        // A null source gives a zero-filled string of the requested size.
        std::memset(block + kPrefix, 0, bytes);
    }
    std::memset(block + kPrefix + bytes, 0, sizeof(OLECHAR) + 1);
    // The caller gets the address past the count; SysFreeString steps back by kPrefix to free the
    // block.
    return reinterpret_cast<BSTR>(block + kPrefix);
}

std::uint32_t ByteCount(BSTR text) {
    std::uint32_t count = 0;
    std::memcpy(&count, reinterpret_cast<unsigned char*>(text) - kPrefix, kPrefix);
    return count;
}

std::size_t CStringLength(LPCOLESTR text) {
    std::size_t n = 0;
    // Counts code units up to the first NUL, so the text must be terminated.
    while (text[n] != 0) {
        ++n;
    }
    return n;
}

}  // namespace

BSTR SysAllocString(LPCOLESTR text) {
    // The length stops at the first NUL, so any characters after an embedded NUL are not copied.
    return text ? AllocBytes(text, CStringLength(text) * sizeof(OLECHAR)) : nullptr;
}

BSTR SysAllocStringLen(LPCOLESTR text, UINT length) {
    // Widening to size_t before multiplying keeps a large UINT length from wrapping; AllocBytes
    // then rejects sizes out of range.
    return AllocBytes(text, std::size_t{length} * sizeof(OLECHAR));
}

BSTR SysAllocStringByteLen(const char* bytes, UINT length) {
    return AllocBytes(bytes, length);
}

BOOL SysReAllocString(BSTR* target, LPCOLESTR text) {
    // A null text yields an empty string of length 0, not a null BSTR.
    return text ? SysReAllocStringLen(target, text, static_cast<UINT>(CStringLength(text)))
                : SysReAllocStringLen(target, nullptr, 0);
}

BOOL SysReAllocStringLen(BSTR* target, LPCOLESTR text, UINT length) {
    if (!target) {
        return FALSE;
    }
    // The new string is allocated before the old one is freed. A failed allocation therefore
    // leaves *target as it was, and `text` may point into *target.
    BSTR fresh = SysAllocStringLen(text, length);
    if (!fresh) {
        return FALSE;
    }
    SysFreeString(*target);
    *target = fresh;
    return TRUE;
}

void SysFreeString(BSTR text) {
    if (text) {
        std::free(reinterpret_cast<unsigned char*>(text) - kPrefix);
    }
}

UINT SysStringLen(BSTR text) {
    // The byte count is halved, so an odd trailing byte is not counted as a character.
    return text ? ByteCount(text) / sizeof(OLECHAR) : 0;
}

UINT SysStringByteLen(BSTR text) {
    return text ? ByteCount(text) : 0;
}

namespace kaldera::com {

namespace {

// Lies above every code point, so no decoded value can be mistaken for it.
constexpr char32_t kMalformed = 0xFFFFFFFF;

// Decodes the character at `text[i]` and moves `i` past it; kMalformed for a malformed, overlong or
// cut sequence, a surrogate or a value beyond U+10FFFF (then `i` moves past the lead byte and the
// continuation bytes that were valid).
char32_t DecodeUtf8(std::string_view text, std::size_t& i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    char32_t cp = 0;
    std::size_t extra = 0;
    char32_t min = 0;
    if (lead < 0x80) {
        ++i;
        return lead;
    } else if ((lead & 0xE0) == 0xC0) {
        cp = lead & 0x1F;
        extra = 1;
        min = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        cp = lead & 0x0F;
        extra = 2;
        min = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        cp = lead & 0x07;
        extra = 3;
        min = 0x10000;
    } else {
        ++i;
        return kMalformed;
    }
    std::size_t k = 1;
    for (; k <= extra; ++k) {
        // Stops at the end of the text or at the first byte that is not 10xxxxxx. For E2 82
        // followed by 'A', k stops at 2, and 'A' is decoded on the next call.
        if (i + k >= text.size() || (byte(i + k) & 0xC0) != 0x80) {
            break;
        }
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    i += k;
    // `min` rejects overlong forms: C0 80 decodes to 0, which is below 0x80.
    if (k <= extra || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return kMalformed;
    }
    return cp;
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view text) {
    // Never more code units than bytes: written in place, then cut to what was written.
    std::u16string out(text.size(), u'\0');
    std::size_t n = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            out[n++] = byte;
            ++i;
            continue;
        }
        char32_t cp = DecodeUtf8(text, i);
        if (cp == kMalformed) {
            out[n++] = u'\uFFFD';
        } else if (cp >= 0x10000) {
            // For U+1F600: 0xF600 >> 10 = 0x3D gives D83D, and 0xF600 & 0x3FF = 0x200 gives DE00.
            cp -= 0x10000;
            out[n++] = static_cast<char16_t>(0xD800 + (cp >> 10));
            out[n++] = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out[n++] = static_cast<char16_t>(cp);
        }
    }
    out.resize(n);
    return out;
}

bool IsValidUtf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
        } else if (DecodeUtf8(text, i) == kMalformed) {
            return false;
        }
    }
    return true;
}

std::string Utf16ToUtf8(std::u16string_view text) {
    std::string out;
    // One byte per unit is a lower bound; longer sequences grow the string as needed.
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t cp = text[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            // The reverse of the pair split: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
            // 0x1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            // An unpaired surrogate is written as U+FFFD, which takes three bytes.
            cp = 0xFFFD;
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

BSTR AllocBstr(std::u16string_view text) {
    // Longer text would need a byte count beyond UINT, so it is refused here before any narrowing
    // cast.
    if (text.size() > std::numeric_limits<UINT>::max() / sizeof(OLECHAR)) {
        return nullptr;
    }
    return SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
}

BSTR AllocBstrUtf8(std::string_view text) {
    return AllocBstr(Utf8ToUtf16(text));
}

std::string BstrToUtf8(const OLECHAR* text) {
    return Utf16ToUtf8(BstrView(text));
}

bool EqualsIgnoreCaseAscii(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        char16_t x = a[i];
        char16_t y = b[i];
        // Only A to Z fold, so a unit outside ASCII must match exactly.
        if (x >= u'A' && x <= u'Z') {
            x = static_cast<char16_t>(x - u'A' + u'a');
        }
        if (y >= u'A' && y <= u'Z') {
            y = static_cast<char16_t>(y - u'A' + u'a');
        }
        if (x != y) {
            return false;
        }
    }
    return true;
}

}  // namespace kaldera::com
