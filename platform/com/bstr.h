// BSTR: a UTF-16 string allocated by the COM runtime. The pointer addresses the first character; a
// 32-bit byte length sits just before it and a NUL follows the text, so a BSTR may hold embedded NULs
// and still reads as a C string. A null BSTR is the empty string everywhere.
//
// Ownership follows COM: the allocating side frees with SysFreeString; an [in] BSTR stays the
// caller's; an [out] BSTR becomes the caller's. `kaldera::com::Bstr` owns one for its lifetime.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "platform/base/wintypes.h"
#include "platform/com/hresult.h"

using OLECHAR = char16_t;
using BSTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;

// nullptr for a null `text` or when memory runs out.
BSTR SysAllocString(LPCOLESTR text);
// A BSTR of `length` characters copied from `text` (NUL-filled when `text` is null).
BSTR SysAllocStringLen(LPCOLESTR text, UINT length);
// A BSTR of `bytes` bytes (an odd count keeps its trailing byte; SysStringLen rounds down).
BSTR SysAllocStringByteLen(const char* bytes, UINT length);
// Replaces *target with a copy of `text`; FALSE when memory runs out (target unchanged).
BOOL SysReAllocString(BSTR* target, LPCOLESTR text);
BOOL SysReAllocStringLen(BSTR* target, LPCOLESTR text, UINT length);
void SysFreeString(BSTR text);
// Characters (not counting the NUL); 0 for null.
UINT SysStringLen(BSTR text);
UINT SysStringByteLen(BSTR text);

namespace kaldera::com {

// The characters of a BSTR (empty for null).
inline std::u16string_view BstrView(const OLECHAR* text) {
    return text ? std::u16string_view(text, SysStringLen(const_cast<BSTR>(text))) : std::u16string_view();
}

// UTF-8 <-> UTF-16. Invalid input is never rejected: malformed UTF-8 bytes and unpaired surrogates
// become U+FFFD, so text from the network or the registry always converts.
std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);
// Whether `text` is well-formed UTF-8, i.e. Utf8ToUtf16 replaces none of it with U+FFFD.
bool IsValidUtf8(std::string_view text);

// A new BSTR holding `text`; nullptr only when memory runs out.
BSTR AllocBstr(std::u16string_view text);
BSTR AllocBstrUtf8(std::string_view text);
// The UTF-8 text of a BSTR ("" for null).
std::string BstrToUtf8(const OLECHAR* text);

// Case-insensitive comparison of ASCII letters, other code units compared as they are (the rule for
// member names in late binding and for registry-style names).
bool EqualsIgnoreCaseAscii(std::u16string_view a, std::u16string_view b);

// Owns one BSTR (or null). Copies allocate; moves transfer.
class Bstr {
public:
    Bstr() = default;
    explicit Bstr(std::u16string_view text) : p_(AllocBstr(text)) {}
    // From UTF-8 text, for literals: Bstr("Monitor").
    explicit Bstr(std::string_view utf8) : p_(AllocBstrUtf8(utf8)) {}
    explicit Bstr(const char* utf8) : Bstr(std::string_view(utf8)) {}
    Bstr(const Bstr& other) : p_(other.p_ ? AllocBstr(other.view()) : nullptr) {}
    Bstr(Bstr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    Bstr& operator=(Bstr other) noexcept {
        std::swap(p_, other.p_);
        return *this;
    }
    ~Bstr() { SysFreeString(p_); }

    // Takes ownership of an existing BSTR.
    static Bstr Attach(BSTR owned) {
        Bstr b;
        b.p_ = owned;
        return b;
    }
    // A copy of a borrowed BSTR.
    static Bstr Copy(const OLECHAR* borrowed) { return borrowed ? Bstr(BstrView(borrowed)) : Bstr(); }

    BSTR get() const { return p_; }
    operator BSTR() const { return p_; }  // NOLINT: passes as an [in] BSTR like the system's code expects
    // Releases ownership to the caller (for [out] parameters).
    [[nodiscard]] BSTR Detach() { return std::exchange(p_, nullptr); }
    // Frees the current value and gives the address for an [out] BSTR* parameter.
    BSTR* Put() {
        reset();
        return &p_;
    }
    void reset() { SysFreeString(std::exchange(p_, nullptr)); }

    std::u16string_view view() const { return BstrView(p_); }
    std::string utf8() const { return BstrToUtf8(p_); }
    UINT length() const { return SysStringLen(p_); }
    bool empty() const { return length() == 0; }

    friend bool operator==(const Bstr& a, const Bstr& b) { return a.view() == b.view(); }

private:
    BSTR p_ = nullptr;
};

}  // namespace kaldera::com
