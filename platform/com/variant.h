// VARIANT: the self-describing value of late binding and of the entry items. The VT_* codes keep
// their usual values. Supported types: EMPTY, NULL, I1, I2, I4, I8, UI1, UI2, UI4, UI8, INT, UINT,
// R4, R8, BOOL, ERROR, BSTR, DISPATCH, UNKNOWN, and VT_BYREF forms of each (plus VT_BYREF|VT_VARIANT)
// for [out] parameters. Other codes are refused with DISP_E_BADVARTYPE.
//
// Ownership: a VARIANT owns its BSTR or its interface reference (not what a VT_BYREF points to);
// VariantClear releases it. `kaldera::com::Variant` is a VARIANT that clears itself.
#pragma once

#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/base/wintypes.h"
#include "platform/com/bstr.h"
#include "platform/com/hresult.h"

struct IUnknown;
struct IDispatch;

using VARTYPE = std::uint16_t;
using VARIANT_BOOL = std::int16_t;
using DATE = double;

inline constexpr VARIANT_BOOL VARIANT_TRUE = -1;
inline constexpr VARIANT_BOOL VARIANT_FALSE = 0;

enum VARENUM : VARTYPE {
    VT_EMPTY = 0,
    VT_NULL = 1,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_R4 = 4,
    VT_R8 = 5,
    VT_CY = 6,
    VT_DATE = 7,
    VT_BSTR = 8,
    VT_DISPATCH = 9,
    VT_ERROR = 10,
    VT_BOOL = 11,
    VT_VARIANT = 12,
    VT_UNKNOWN = 13,
    VT_DECIMAL = 14,
    VT_I1 = 16,
    VT_UI1 = 17,
    VT_UI2 = 18,
    VT_UI4 = 19,
    VT_I8 = 20,
    VT_UI8 = 21,
    VT_INT = 22,
    VT_UINT = 23,
    VT_VOID = 24,
    VT_HRESULT = 25,
    VT_ARRAY = 0x2000,
    VT_BYREF = 0x4000,
    VT_TYPEMASK = 0x0FFF,
};

struct VARIANT {
    VARTYPE vt = VT_EMPTY;
    WORD wReserved1 = 0;
    WORD wReserved2 = 0;
    WORD wReserved3 = 0;
    union {
        LONGLONG llVal = 0;
        LONG lVal;
        BYTE bVal;
        SHORT iVal;
        float fltVal;
        double dblVal;
        VARIANT_BOOL boolVal;
        SCODE scode;
        DATE date;
        BSTR bstrVal;
        IUnknown* punkVal;
        IDispatch* pdispVal;
        char cVal;
        USHORT uiVal;
        ULONG ulVal;
        ULONGLONG ullVal;
        INT intVal;
        UINT uintVal;
        BYTE* pbVal;
        SHORT* piVal;
        LONG* plVal;
        LONGLONG* pllVal;
        float* pfltVal;
        double* pdblVal;
        VARIANT_BOOL* pboolVal;
        SCODE* pscode;
        BSTR* pbstrVal;
        IUnknown** ppunkVal;
        IDispatch** ppdispVal;
        VARIANT* pvarVal;
        char* pcVal;
        USHORT* puiVal;
        ULONG* pulVal;
        ULONGLONG* pullVal;
        INT* pintVal;
        UINT* puintVal;
        void* byref;
    };
};
using VARIANTARG = VARIANT;

// Flags of VariantChangeType (accepted; conversions always use the invariant rules below).
inline constexpr std::uint16_t VARIANT_NOVALUEPROP = 0x1;
inline constexpr std::uint16_t VARIANT_ALPHABOOL = 0x2;

void VariantInit(VARIANT* v);
// Releases what `v` owns and leaves VT_EMPTY. E_INVALIDARG for a null pointer, DISP_E_BADVARTYPE for
// an unknown type (left as is).
[[nodiscard]] HRESULT VariantClear(VARIANT* v);
// Clears `dest`, then makes it a deep copy of `src` (BSTR copied, interface AddRef'd; a VT_BYREF is
// copied as the same reference).
[[nodiscard]] HRESULT VariantCopy(VARIANT* dest, const VARIANT* src);
// As VariantCopy, but a VT_BYREF source is copied as the value it points to.
[[nodiscard]] HRESULT VariantCopyInd(VARIANT* dest, const VARIANT* src);
// Converts `src` (dereferenced when VT_BYREF) to type `vt` into `dest` (may be the same object).
// Numbers convert with range checks (DISP_E_OVERFLOW); text parses as a whole number, a decimal
// number, or "True"/"False" for BOOL (DISP_E_TYPEMISMATCH when it does not); any number or BOOL
// converts to text (BOOL as "True"/"False", R8 in shortest round-trip form); EMPTY converts to 0 or
// "" ; NULL converts to nothing but NULL/EMPTY; DISPATCH and UNKNOWN convert between each other by
// QueryInterface. On failure `dest` is left unchanged.
[[nodiscard]] HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, std::uint16_t flags, VARTYPE vt);

namespace kaldera::com {

// A VARIANT that owns its value. Layout-identical to VARIANT, so a Variant* passes where a VARIANT*
// is asked for and an array of Variant is an array of VARIANT.
class Variant : public VARIANT {
public:
    Variant() = default;
    Variant(LONG value) {  // NOLINT: implicit, as the system's code builds values inline
        vt = VT_I4;
        lVal = value;
    }
    Variant(double value) {  // NOLINT
        vt = VT_R8;
        dblVal = value;
    }
    // Text: a copy of `text` as VT_BSTR.
    explicit Variant(std::u16string_view text);
    explicit Variant(std::string_view utf8);
    explicit Variant(const char* utf8) : Variant(std::string_view(utf8)) {}
    // A VT_BOOL.
    static Variant Bool(bool value);
    // A VT_DISPATCH / VT_UNKNOWN holding a new reference to `object` (null allowed).
    explicit Variant(IDispatch* object);
    explicit Variant(IUnknown* object);
    // A deep copy of any VARIANT.
    static Variant Copy(const VARIANT& other);
    // Takes over the value of `owned`, leaving it VT_EMPTY.
    static Variant Attach(VARIANT& owned);

    Variant(const Variant& other) : VARIANT() { CopyFrom(other); }
    Variant(Variant&& other) noexcept : VARIANT(other) { static_cast<VARIANT&>(other) = VARIANT(); }
    Variant& operator=(const Variant& other) {
        if (this != &other) {
            Variant copy(other);
            Swap(copy);
        }
        return *this;
    }
    Variant& operator=(Variant&& other) noexcept {
        Swap(other);
        return *this;
    }
    ~Variant() { Clear(); }

    void Clear();
    // Clears and gives the address for an [out] VARIANT* parameter.
    VARIANT* Put() {
        Clear();
        return this;
    }
    // Moves the value into `dest` (which must be empty or cleared by the caller).
    void Detach(VARIANT* dest) noexcept {
        *dest = *this;
        static_cast<VARIANT&>(*this) = VARIANT();
    }
    void Swap(Variant& other) noexcept {
        std::swap(static_cast<VARIANT&>(*this), static_cast<VARIANT&>(other));
    }

    [[nodiscard]] HRESULT ChangeType(VARTYPE type);
    // The value converted to a 32-bit integer or to text; nullopt when it does not convert.
    std::optional<LONG> ToI4() const;
    std::optional<std::string> ToUtf8() const;
    std::optional<std::u16string> ToUtf16() const;

private:
    void CopyFrom(const VARIANT& other);
};
static_assert(sizeof(Variant) == sizeof(VARIANT));

}  // namespace kaldera::com
