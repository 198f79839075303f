/*
 * Implements the VARIANT functions declared in variant.h, plus the methods of the owning wrapper
 * Variant. Each public function checks the source type with IsValidType and strips one VT_BYREF
 * level into a borrowed, shallow VARIANT with Dereference. It then either deep-copies that value
 * or converts it with Convert. Conversions pass through a Number, read from a numeric field or
 * parsed from text, and NumberTo range-checks it into the target type. The result is built in a
 * separate VARIANT, and the destination is cleared and overwritten only after success. The Variant
 * methods call these functions and turn E_OUTOFMEMORY into std::bad_alloc.
 */
#include "platform/com/variant.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "platform/com/unknown.h"

namespace {

using kaldera::com::Utf16ToUtf8;

// The types taken as plain values and the only targets VariantChangeType accepts; VT_CY, VT_DATE,
// VT_DECIMAL, VT_VARIANT and anything with VT_ARRAY fall to the default and are refused.
bool IsScalarType(VARTYPE t) {
    switch (t) {
        case VT_EMPTY:
        case VT_NULL:
        case VT_I1:
        case VT_I2:
        case VT_I4:
        case VT_I8:
        case VT_UI1:
        case VT_UI2:
        case VT_UI4:
        case VT_UI8:
        case VT_INT:
        case VT_UINT:
        case VT_R4:
        case VT_R8:
        case VT_BOOL:
        case VT_ERROR:
        case VT_BSTR:
        case VT_DISPATCH:
        case VT_UNKNOWN:
            return true;
        default:
            return false;
    }
}

// A VT_BYREF form is valid for VT_VARIANT or any scalar but EMPTY and NULL, so VT_BYREF|VT_I4
// passes and VT_BYREF|VT_EMPTY fails; VT_ARRAY survives the mask here, so a by-reference array is
// refused too.
bool IsValidType(VARTYPE t) {
    if (t & VT_BYREF) {
        const VARTYPE base = t & static_cast<VARTYPE>(~VT_BYREF);
        return base == VT_VARIANT || (base != VT_EMPTY && base != VT_NULL && IsScalarType(base));
    }
    return IsScalarType(t);
}

// The size of the value a VT_BYREF of type `base` points at.
std::size_t ByrefSize(VARTYPE base) {
    // Returns 0 for BSTR, DISPATCH, UNKNOWN and VARIANT, which Dereference reads through their own
    // pointers before reaching its memcpy.
    switch (base) {
        case VT_I1:
        case VT_UI1:
            return 1;
        case VT_I2:
        case VT_UI2:
        case VT_BOOL:
            return 2;
        case VT_I4:
        case VT_UI4:
        case VT_INT:
        case VT_UINT:
        case VT_R4:
        case VT_ERROR:
            return 4;
        case VT_I8:
        case VT_UI8:
        case VT_R8:
            return 8;
        default:
            return 0;
    }
}

// `src` with one level of VT_BYREF removed, as a shallow (borrowed) VARIANT.
bool Dereference(const VARIANT& src, VARIANT& out) {
    if (!(src.vt & VT_BYREF)) {
        out = src;
        return true;
    }
    // A null reference has no value; the callers report it as E_INVALIDARG.
    if (!src.byref) {
        return false;
    }
    const VARTYPE base = src.vt & static_cast<VARTYPE>(~VT_BYREF);
    // The reset zeroes the whole union, so a narrow memcpy below leaves the upper bytes zero; for
    // VT_I2, 2 bytes are copied and 6 stay 0.
    out = VARIANT();
    if (base == VT_VARIANT) {
        // Only one level is removed: a VARIANT reached by reference must itself be plain.
        if (src.pvarVal->vt & VT_BYREF) {
            return false;  // a reference to a reference is not a value
        }
        out = *src.pvarVal;
        return true;
    }
    // The BSTR and interface pointers are borrowed, neither copied nor AddRef'd, so callers must
    // copy before the pointee changes.
    out.vt = base;
    switch (base) {
        case VT_BSTR:
            out.bstrVal = *src.pbstrVal;
            return true;
        case VT_DISPATCH:
            out.pdispVal = *src.ppdispVal;
            return true;
        case VT_UNKNOWN:
            out.punkVal = *src.ppunkVal;
            return true;
        default:
            // Every union member starts at the same address, so copying the value's bytes to
            // llVal's start fills the member that matches `base`.
            std::memcpy(&out.llVal, src.byref, ByrefSize(base));
            return true;
    }
}

// A numeric value: integers exactly, floating values as double.
struct Number {
    // `floating` selects which of the two values holds; __int128 holds every I8 and UI8 value
    // exactly.
    bool floating = false;
    __int128 integer = 0;
    double real = 0;
};

// Trims spaces and tabs and drops one leading '+', which from_chars does not take. It then tries
// long long, unsigned long long and double, and each must consume the whole text. "  +42 " gives
// integer 42, and "1.5" fails both integer reads at the '.' and becomes 1.5.
HRESULT ParseNumber(std::u16string_view text, Number& n) {
    std::string s = Utf16ToUtf8(text);
    std::size_t b = s.find_first_not_of(" \t");
    std::size_t e = s.find_last_not_of(" \t");
    // Empty or all-blank text is no number.
    if (b == std::string::npos) {
        return DISP_E_TYPEMISMATCH;
    }
    s = s.substr(b, e - b + 1);
    const char* first = s.data();
    const char* last = s.data() + s.size();
    if (*first == '+') {
        ++first;
    }
    long long ll = 0;
    auto [p, ec] = std::from_chars(first, last, ll);
    if (ec == std::errc() && p == last) {
        n.integer = ll;
        return S_OK;
    }
    unsigned long long ull = 0;
    auto [p2, ec2] = std::from_chars(first, last, ull);
    if (ec2 == std::errc() && p2 == last) {
        n.integer = ull;
        return S_OK;
    }
    // Digits too many for both integer types are an overflow before any double read:
    // "99999999999999999999" gives DISP_E_OVERFLOW.
    if (ec == std::errc::result_out_of_range || ec2 == std::errc::result_out_of_range) {
        return DISP_E_OVERFLOW;
    }
    double d = 0;
    auto [p3, ec3] = std::from_chars(first, last, d);
    if (ec3 == std::errc() && p3 == last && std::isfinite(d)) {
        n.floating = true;
        n.real = d;
        return S_OK;
    }
    // "1e400" overflows the double, while "inf" or "nan" parse but are not finite, and so are a
    // type mismatch.
    return ec3 == std::errc::result_out_of_range ? DISP_E_OVERFLOW : DISP_E_TYPEMISMATCH;
}

// VT_EMPTY leaves the Number at its default integer 0. A BOOL true reads as -1, the value of
// VARIANT_TRUE. VT_I1 is read through signed char so the signedness of char does not matter. Any
// type not listed is a type mismatch.
HRESULT ToNumber(const VARIANT& v, Number& n) {
    switch (v.vt) {
        case VT_EMPTY:
            return S_OK;
        case VT_I1:
            n.integer = static_cast<signed char>(v.cVal);
            return S_OK;
        case VT_I2:
            n.integer = v.iVal;
            return S_OK;
        case VT_I4:
        case VT_INT:
            n.integer = v.lVal;
            return S_OK;
        case VT_I8:
            n.integer = v.llVal;
            return S_OK;
        case VT_UI1:
            n.integer = v.bVal;
            return S_OK;
        case VT_UI2:
            n.integer = v.uiVal;
            return S_OK;
        case VT_UI4:
        case VT_UINT:
            n.integer = v.ulVal;
            return S_OK;
        case VT_UI8:
            n.integer = v.ullVal;
            return S_OK;
        case VT_BOOL:
            n.integer = v.boolVal ? -1 : 0;
            return S_OK;
        case VT_R4:
            n.floating = true;
            n.real = v.fltVal;
            return S_OK;
        case VT_R8:
            n.floating = true;
            n.real = v.dblVal;
            return S_OK;
        case VT_BSTR:
            return ParseNumber(kaldera::com::BstrView(v.bstrVal), n);
        default:
            return DISP_E_TYPEMISMATCH;
    }
}

// A floating value is rounded first, and the bounds of about ±1.9e19 keep the __int128 cast
// defined. The value is then checked against T's own range, so 2.5 gives 2 and 300 into unsigned
// char gives DISP_E_OVERFLOW. On failure `out` is not written.
template <class T>
HRESULT FitInteger(const Number& n, T& out) {
    __int128 value = n.integer;
    if (n.floating) {
        if (!std::isfinite(n.real)) {
            return DISP_E_OVERFLOW;
        }
        const double rounded = std::nearbyint(n.real);  // round half to even
        if (rounded < -1.8e19 || rounded > 1.9e19) {
            return DISP_E_OVERFLOW;
        }
        value = static_cast<__int128>(rounded);
    }
    if (value < static_cast<__int128>(std::numeric_limits<T>::min()) ||
        value > static_cast<__int128>(std::numeric_limits<T>::max())) {
        return DISP_E_OVERFLOW;
    }
    out = static_cast<T>(value);
    return S_OK;
}

double AsDouble(const Number& n) {
    return n.floating ? n.real : static_cast<double>(n.integer);
}

// `out` takes `vt` even when the fit fails; Convert then discards it. Integers above 2^53 may lose
// precision as VT_R8.
HRESULT NumberTo(const Number& n, VARTYPE vt, VARIANT& out) {
    out = VARIANT();
    out.vt = vt;
    switch (vt) {
        // cVal is plain char, so the range check runs on a signed char, which stays 0 on overflow.
        case VT_I1: {
            signed char c = 0;
            const HRESULT hr = FitInteger(n, c);
            out.cVal = static_cast<char>(c);
            return hr;
        }
        case VT_I2:
            return FitInteger(n, out.iVal);
        case VT_I4:
            return FitInteger(n, out.lVal);
        case VT_INT:
            return FitInteger(n, out.intVal);
        case VT_I8:
            return FitInteger(n, out.llVal);
        case VT_UI1:
            return FitInteger(n, out.bVal);
        case VT_UI2:
            return FitInteger(n, out.uiVal);
        case VT_UI4:
            return FitInteger(n, out.ulVal);
        case VT_UINT:
            return FitInteger(n, out.uintVal);
        case VT_UI8:
            return FitInteger(n, out.ullVal);
        case VT_R8:
            out.dblVal = AsDouble(n);
            return S_OK;
        case VT_R4: {
            const double d = AsDouble(n);
            // Only magnitudes above the largest float fail, so 1e39 overflows while 1e-50 becomes
            // 0.
            if (std::fabs(d) > std::numeric_limits<float>::max()) {
                return DISP_E_OVERFLOW;
            }
            out.fltVal = static_cast<float>(d);
            return S_OK;
        }
        case VT_BOOL:
            // Any nonzero value is true, 0.1 included.
            out.boolVal = (n.floating ? n.real != 0 : n.integer != 0) ? VARIANT_TRUE : VARIANT_FALSE;
            return S_OK;
        default:
            return DISP_E_TYPEMISMATCH;
    }
}

// Number integers stay within long long or unsigned long long range, so whichever cast the sign
// chooses is exact.
std::string IntegerText(__int128 value) {
    if (value >= 0) {
        return std::to_string(static_cast<unsigned long long>(value));
    }
    return std::to_string(static_cast<long long>(value));
}

// BOOL text is "True" for any nonzero value. VT_R4 goes through the float overload of to_chars,
// giving the shortest form for the float: 0.1f prints as "0.1".
HRESULT ToText(const VARIANT& v, std::string& text) {
    switch (v.vt) {
        case VT_EMPTY:
            text.clear();
            return S_OK;
        case VT_BOOL:
            text = v.boolVal ? "True" : "False";
            return S_OK;
        case VT_R4:
        case VT_R8: {
            const double d = v.vt == VT_R4 ? static_cast<double>(v.fltVal) : v.dblVal;
            char buf[64];
            auto [p, ec] = v.vt == VT_R4 ? std::to_chars(buf, buf + sizeof buf, v.fltVal)
                                         : std::to_chars(buf, buf + sizeof buf, d);
            if (ec != std::errc()) {
                return DISP_E_OVERFLOW;
            }
            text.assign(buf, p);
            return S_OK;
        }
        default: {
            Number n;
            const HRESULT hr = ToNumber(v, n);
            // Types ToNumber refuses, and text that parses as a floating value, are a type
            // mismatch here.
            if (FAILED(hr) || n.floating) {
                return DISP_E_TYPEMISMATCH;
            }
            text = IntegerText(n.integer);
            return S_OK;
        }
    }
}

// Compares ASCII letters without regard to case, so "TRUE" and "true" both match.
bool TextIs(std::u16string_view text, std::u16string_view word) {
    return kaldera::com::EqualsIgnoreCaseAscii(text, word);
}

// Converts the plain (not VT_BYREF) value `src` to `vt` into the fresh VARIANT `out`.
HRESULT Convert(const VARIANT& src, VARTYPE vt, VARIANT& out) {
    // The checks run in order. A same-type request is a deep copy, an EMPTY target always
    // succeeds, and NULL comes only from EMPTY. NULL or ERROR on either side is refused before the
    // switch.
    out = VARIANT();
    if (src.vt == vt) {
        return VariantCopy(&out, &src);
    }
    if (vt == VT_EMPTY) {
        return S_OK;
    }
    if (vt == VT_NULL) {
        if (src.vt != VT_EMPTY) {
            return DISP_E_TYPEMISMATCH;
        }
        out.vt = VT_NULL;
        return S_OK;
    }
    if (src.vt == VT_NULL || src.vt == VT_ERROR || vt == VT_ERROR) {
        return DISP_E_TYPEMISMATCH;
    }
    switch (vt) {
        case VT_BSTR: {
            if (src.vt == VT_DISPATCH || src.vt == VT_UNKNOWN) {
                return DISP_E_TYPEMISMATCH;
            }
            std::string text;
            const HRESULT hr = ToText(src, text);
            if (FAILED(hr)) {
                return hr;
            }
            BSTR b = kaldera::com::AllocBstrUtf8(text);
            if (!b) {
                return E_OUTOFMEMORY;
            }
            out.vt = VT_BSTR;
            out.bstrVal = b;
            return S_OK;
        }
        case VT_DISPATCH:
        case VT_UNKNOWN: {
            if (src.vt != VT_DISPATCH && src.vt != VT_UNKNOWN) {
                return DISP_E_TYPEMISMATCH;
            }
            // DISPATCH and UNKNOWN share the pointer's storage, so punkVal reads either. A null
            // source gives a null target of the requested type. QueryInterface's new reference
            // becomes owned by `out`.
            IUnknown* from = src.punkVal;
            void* got = nullptr;
            if (from &&
                FAILED(from->QueryInterface(vt == VT_DISPATCH ? IDispatch::iid : IUnknown::iid, &got))) {
                return DISP_E_TYPEMISMATCH;
            }
            out.vt = vt;
            out.byref = got;
            return S_OK;
        }
        case VT_BOOL:
            // "True"/"False" and "#TRUE#"/"#FALSE#" are matched first; any other text falls
            // through to numeric parsing, so "0" gives false and "2" gives true.
            if (src.vt == VT_BSTR) {
                const auto text = kaldera::com::BstrView(src.bstrVal);
                if (TextIs(text, u"True") || TextIs(text, u"#TRUE#")) {
                    out.vt = VT_BOOL;
                    out.boolVal = VARIANT_TRUE;
                    return S_OK;
                }
                if (TextIs(text, u"False") || TextIs(text, u"#FALSE#")) {
                    out.vt = VT_BOOL;
                    out.boolVal = VARIANT_FALSE;
                    return S_OK;
                }
            }
            [[fallthrough]];
        default: {
            Number n;
            const HRESULT hr = ToNumber(src, n);
            if (FAILED(hr)) {
                return hr;
            }
            VARIANT converted;
            const HRESULT fit = NumberTo(n, vt, converted);
            if (FAILED(fit)) {
                return fit;
            }
            out = converted;
            return S_OK;
        }
    }
}

}  // namespace

// A null pointer is ignored.
void VariantInit(VARIANT* v) {
    if (v) {
        *v = VARIANT();
    }
}

HRESULT VariantClear(VARIANT* v) {
    if (!v) {
        return E_INVALIDARG;
    }
    // Validation comes first, so an unsupported type is left as is. VT_BYREF forms reach the
    // default case: what they point to is not freed.
    if (!IsValidType(v->vt)) {
        return DISP_E_BADVARTYPE;
    }
    switch (v->vt) {
        case VT_BSTR:
            SysFreeString(v->bstrVal);
            break;
        case VT_DISPATCH:
        case VT_UNKNOWN:
            if (v->punkVal) {
                v->punkVal->Release();
            }
            break;
        default:
            break;
    }
    *v = VARIANT();
    return S_OK;
}

HRESULT VariantCopy(VARIANT* dest, const VARIANT* src) {
    if (!dest || !src) {
        return E_INVALIDARG;
    }
    if (!IsValidType(src->vt)) {
        return DISP_E_BADVARTYPE;
    }
    // The copy is completed before `dest` is touched, so a failed allocation leaves `dest`
    // unchanged.
    VARIANT copy = *src;
    if (src->vt == VT_BSTR && src->bstrVal) {
        // Copying by byte length keeps embedded NULs and an odd byte count; a null BSTR stays
        // null.
        copy.bstrVal = SysAllocStringByteLen(reinterpret_cast<const char*>(src->bstrVal),
                                             SysStringByteLen(src->bstrVal));
        if (!copy.bstrVal) {
            return E_OUTOFMEMORY;
        }
    } else if ((src->vt == VT_DISPATCH || src->vt == VT_UNKNOWN) && src->punkVal) {
        src->punkVal->AddRef();
    }
    if (dest != src) {
        const HRESULT hr = VariantClear(dest);
        // Clearing fails only for an unsupported `dest` type; the fresh copy is then released, so
        // nothing leaks.
        if (FAILED(hr)) {
            (void)VariantClear(&copy);
            return hr;
        }
    }
    *dest = copy;
    return S_OK;
}

HRESULT VariantCopyInd(VARIANT* dest, const VARIANT* src) {
    if (!dest || !src) {
        return E_INVALIDARG;
    }
    if (!IsValidType(src->vt)) {
        return DISP_E_BADVARTYPE;
    }
    VARIANT plain;
    // A null reference, or a reference to a by-reference VARIANT, cannot be copied.
    if (!Dereference(*src, plain)) {
        return E_INVALIDARG;
    }
    VARIANT copy;
    // VariantCopy turns the borrowed dereferenced value into one the copy owns, with its own BSTR
    // or reference.
    const HRESULT hr = VariantCopy(&copy, &plain);
    if (FAILED(hr)) {
        return hr;
    }
    if (dest == src) {
        // A byref source owns nothing, so overwriting it leaks nothing.
        if (!(src->vt & VT_BYREF)) {
            (void)VariantClear(dest);
        }
    } else {
        (void)VariantClear(dest);
    }
    *dest = copy;
    return S_OK;
}

HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, std::uint16_t, VARTYPE vt) {
    if (!dest || !src) {
        return E_INVALIDARG;
    }
    // The target must be scalar, so a VT_BYREF target is refused, and the flags are not read.
    if (!IsValidType(src->vt) || !IsScalarType(vt)) {
        return DISP_E_BADVARTYPE;
    }
    VARIANT plain;
    if (!Dereference(*src, plain)) {
        return E_INVALIDARG;
    }
    VARIANT converted;
    // `converted` owns its value; `plain` only borrows from the source, which is why the
    // destination is not cleared before this point.
    const HRESULT hr = Convert(plain, vt, converted);
    if (FAILED(hr)) {
        (void)VariantClear(&converted);
        return hr;
    }
    // Clear the destination only now: it may be the source.
    if (dest != src || !(src->vt & VT_BYREF)) {
        (void)VariantClear(dest);
    }
    *dest = converted;
    return S_OK;
}

namespace kaldera::com {

// `vt` is set only once the BSTR exists, so a failed allocation throws before the object claims a
// string.
Variant::Variant(std::u16string_view text) {
    bstrVal = AllocBstr(text);
    if (!bstrVal) {
        throw std::bad_alloc();
    }
    vt = VT_BSTR;
}

// The temporary UTF-16 string lives until the delegated constructor has copied it into a BSTR.
Variant::Variant(std::string_view utf8) : Variant(std::u16string_view(Utf8ToUtf16(utf8))) {}

Variant Variant::Bool(bool value) {
    Variant v;
    v.vt = VT_BOOL;
    v.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
    return v;
}

// Takes a reference of its own; the caller keeps theirs.
Variant::Variant(IDispatch* object) {
    vt = VT_DISPATCH;
    pdispVal = object;
    if (object) {
        object->AddRef();
    }
}

Variant::Variant(IUnknown* object) {
    vt = VT_UNKNOWN;
    punkVal = object;
    if (object) {
        object->AddRef();
    }
}

// Errors other than out of memory, such as an unsupported type, leave the result VT_EMPTY.
Variant Variant::Copy(const VARIANT& other) {
    Variant v;
    v.CopyFrom(other);
    return v;
}

// Moves the bits without AddRef or copying, and empties `owned`, so exactly one side owns the
// value.
Variant Variant::Attach(VARIANT& owned) {
    Variant v;
    static_cast<VARIANT&>(v) = owned;
    owned = VARIANT();
    return v;
}

void Variant::CopyFrom(const VARIANT& other) {
    const HRESULT hr = VariantCopy(this, &other);
    if (hr == E_OUTOFMEMORY) {
        throw std::bad_alloc();
    }
}

// The result is dropped: an unsupported type stays in place.
void Variant::Clear() {
    (void)VariantClear(this);
}

HRESULT Variant::ChangeType(VARTYPE type) {
    // Source and destination are this object, so on failure the value stays as it was.
    return VariantChangeType(this, this, 0, type);
}

// VT_I4 owns nothing, so a plain VARIANT needs no clearing. "  12 " gives 12, 2.5 gives 2 and
// "3000000000" gives nullopt.
std::optional<LONG> Variant::ToI4() const {
    VARIANT out;
    if (FAILED(VariantChangeType(&out, this, 0, VT_I4))) {
        return std::nullopt;
    }
    return out.lVal;
}

std::optional<std::u16string> Variant::ToUtf16() const {
    if (vt == VT_BSTR) {  // already text: no conversion
        return std::u16string(BstrView(bstrVal));
    }
    // `out` is a Variant, so the converted BSTR is freed when it goes out of scope after its text
    // is copied.
    Variant out;
    if (FAILED(VariantChangeType(&out, this, 0, VT_BSTR))) {
        return std::nullopt;
    }
    return std::u16string(out.bstrVal ? BstrView(out.bstrVal) : std::u16string_view());
}

// Conversion to text goes through ToUtf16, so its failures give nullopt here too.
std::optional<std::string> Variant::ToUtf8() const {
    if (vt == VT_BSTR) {  // already text: straight to UTF-8, no copy on the way
        return Utf16ToUtf8(BstrView(bstrVal));
    }
    auto text = ToUtf16();
    if (!text) {
        return std::nullopt;
    }
    return Utf16ToUtf8(*text);
}

}  // namespace kaldera::com
