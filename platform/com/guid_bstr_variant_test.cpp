/*
 * Checks GUID parsing and printing, the BSTR allocation functions and the Bstr owner, UTF-8/UTF-16
 * conversion, and VARIANT conversion, copying and clearing. UTF-8 validity is checked against
 * Python's decoder on random inputs. Interface ownership is checked by reading reference counts
 * from AddRef's return value and from a destructor counter.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "platform/com/bstr.h"
#include "platform/com/guid.h"
#include "platform/com/object.h"
#include "platform/com/variant.h"
#include "tests/support/test_support.h"

namespace {

using kaldera::com::Bstr;
using kaldera::com::GuidToString;
using kaldera::com::ParseGuid;
using kaldera::com::Variant;

TEST(Guid, ParsesAnyCaseAndPrintsUpperCase) {
    // Data1, Data2 and Data3 are read as big-endian hex groups, and the last two groups fill Data4
    // byte by byte.
    const GUID expected{0x584A0822, 0xC255, 0x11D3, {0x9C, 0xCC, 0x00, 0xA0, 0x24, 0x6E, 0x26, 0x6E}};
    for (const char* text :
         {"{584A0822-C255-11D3-9CCC-00A0246E266E}", "{584a0822-c255-11d3-9ccc-00a0246e266e}",
          "{584a0822-C255-11d3-9CcC-00a0246E266e}"}) {
        auto parsed = ParseGuid(std::string_view(text));
        ASSERT_TRUE(parsed) << text;
        EXPECT_EQ(*parsed, expected);
        // Every spelling prints back in upper case.
        EXPECT_EQ(GuidToString(*parsed), "{584A0822-C255-11D3-9CCC-00A0246E266E}");
    }
    EXPECT_EQ(ParseGuid(std::u16string_view(u"{584a0822-c255-11d3-9ccc-00a0246e266e}")), expected);
}

TEST(Guid, RejectsMalformedText) {
    // In order: empty, no braces, no closing brace, a missing hyphen padded back to 38 characters,
    // a non-hex G, a trailing character, the wrong brackets, and a plus in place of a hyphen.
    for (const char* text :
         {"", "584A0822-C255-11D3-9CCC-00A0246E266E", "{584A0822-C255-11D3-9CCC-00A0246E266E",
          "{584A0822C255-11D3-9CCC-00A0246E266E0}", "{584A0822-C255-11D3-9CCC-00A0246E266G}",
          "{584A0822-C255-11D3-9CCC-00A0246E266E}x", "(584A0822-C255-11D3-9CCC-00A0246E266E)",
          "{584A0822-C255-11D3-9CCC+00A0246E266E}"}) {
        EXPECT_FALSE(ParseGuid(std::string_view(text))) << text;
    }
    // The UTF-16 overload rejects a non-ASCII unit in a digit position instead of narrowing it.
    EXPECT_FALSE(ParseGuid(std::u16string_view(u"{584A0822-C255-11D3-9CCC-00A0246E266\u00C9}")));
}

TEST(Bstr, KeepsLengthPrefixEmbeddedNulsAndTerminator) {
    const char16_t text[] = {u'a', 0, u'b'};
    // The string has an embedded NUL. Length comes from the prefix, so it is 3 units and 6 bytes,
    // with a terminator after them at index 3.
    BSTR b = SysAllocStringLen(text, 3);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(SysStringLen(b), 3u);
    EXPECT_EQ(SysStringByteLen(b), 6u);
    EXPECT_EQ(b[3], 0);
    EXPECT_TRUE(SysReAllocString(&b, u"longer text"));
    EXPECT_EQ(SysStringLen(b), 11u);
    SysFreeString(b);

    // A null BSTR acts as an empty string: its length is 0 and freeing it is allowed. An empty
    // literal still gives a real allocation.
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    SysFreeString(nullptr);
    BSTR empty = SysAllocString(u"");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(SysStringLen(empty), 0u);
    SysFreeString(empty);
}

// IsValidUtf8 against Python's strict UTF-8 decoder, on random byte strings made mostly of the bytes
// that decide (lead bytes of every length, continuation bytes, the edges of the overlong, surrogate and
// beyond-U+10FFFF ranges); and Utf8ToUtf16 keeps a string whole exactly when it is valid.
TEST(Bstr, Utf8ValidityAgreesWithPython) {
    KALDERA_REQUIRE_PROGRAM("python3");
    const unsigned char decisive[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2,
                                      0xDF, 0xE0, 0xED, 0xEE, 0xEF, 0xF0, 0xF4, 0xF5, 0xF8, 0xFE, 0xFF};
    // A fixed seed, so every run checks the same 4000 cases.
    std::mt19937 random(31);
    std::vector<std::string> cases;
    std::string hex;
    for (int i = 0; i < 4000; ++i) {
        std::string text;
        // Lengths run from 0 to 6. About four bytes in five come from the decisive table; the rest
        // can be any byte.
        for (std::size_t n = random() % 7; n > 0; --n) {
            text +=
                static_cast<char>(random() % 5 != 0 ? decisive[random() % sizeof decisive] : random() % 256);
        }
        char digits[3];
        for (const char c : text) {
            // One line of hex per case. An empty case gives an empty line, which Python decodes as
            // valid.
            std::snprintf(digits, sizeof digits, "%02x", static_cast<unsigned char>(c));
            hex += digits;
        }
        hex += '\n';
        cases.push_back(std::move(text));
    }
    const std::string input = ::testing::TempDir() + "/utf8-cases.txt";
    { std::ofstream(input) << hex; }
    // Prints 1 or 0 per line, depending on whether the strict UTF-8 decoder accepts those bytes.
    const std::string command =
        "python3 -c 'import sys\n"
        "for line in sys.stdin:\n"
        "    try:\n"
        "        bytes.fromhex(line.strip()).decode(\"utf-8\"); print(1)\n"
        "    except UnicodeDecodeError:\n"
        "        print(0)' < " +
        input;
    std::FILE* python = ::popen(command.c_str(), "r");
    ASSERT_NE(python, nullptr);
    std::string verdicts;
    // Newlines are dropped so that verdicts holds exactly one character per case, in order.
    for (int c = std::fgetc(python); c != EOF; c = std::fgetc(python)) {
        if (c != '\n') {
            verdicts += static_cast<char>(c);
        }
    }
    // A nonzero exit means Python failed, so its verdicts are not used.
    ASSERT_EQ(::pclose(python), 0);
    std::remove(input.c_str());
    ASSERT_EQ(verdicts.size(), cases.size());
    int valid = 0;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const bool python_valid = verdicts[i] == '1';
        valid += python_valid;
        EXPECT_EQ(kaldera::com::IsValidUtf8(cases[i]), python_valid) << ::testing::PrintToString(cases[i]);
        // Invalid input comes back changed because bad bytes become U+FFFD, so a round trip is
        // exact only for valid text.
        EXPECT_EQ(kaldera::com::Utf16ToUtf8(kaldera::com::Utf8ToUtf16(cases[i])) == cases[i], python_valid)
            << ::testing::PrintToString(cases[i]);
    }
    EXPECT_GT(valid, 400);  // both sides reached
    EXPECT_LT(valid, 3600);
}

TEST(Bstr, Utf8RoundTripsAndRepairsInvalidInput) {
    struct Case {
        std::string utf8;
        std::u16string utf16;
    } cases[] = {
        {"", u""},
        {"Monitor_Timeout (s)", u"Monitor_Timeout (s)"},
        {"caf\xC3\xA9", u"caf\u00E9"},
        {"\xE2\x82\xAC", u"\u20AC"},
        {"\xF0\x9F\x98\x80", u"\U0001F600"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(kaldera::com::Utf8ToUtf16(c.utf8), c.utf16);
        EXPECT_EQ(kaldera::com::Utf16ToUtf8(c.utf16), c.utf8);
    }
    // Malformed bytes and lone surrogates become U+FFFD instead of failing.
    EXPECT_EQ(kaldera::com::Utf8ToUtf16("a\xFF"
                                        "b"),
              u"a\uFFFDb");
    // A lead byte with no continuation.
    EXPECT_EQ(kaldera::com::Utf8ToUtf16("\xC3"), u"\uFFFD");
    EXPECT_EQ(kaldera::com::Utf8ToUtf16("\xC0\x80"), u"\uFFFD");      // overlong
    EXPECT_EQ(kaldera::com::Utf8ToUtf16("\xED\xA0\x80"), u"\uFFFD");  // encoded surrogate
    const char16_t lone[] = {u'x', 0xD800, u'y'};
    // EF BF BD is U+FFFD in UTF-8.
    EXPECT_EQ(kaldera::com::Utf16ToUtf8(std::u16string_view(lone, 3)), "x\xEF\xBF\xBDy");
}

TEST(Bstr, OwnerCopiesMovesAndDetaches) {
    Bstr a("Tallowin");
    Bstr b = a;
    // A copy allocates its own string, while equality compares contents.
    EXPECT_NE(a.get(), b.get());
    EXPECT_EQ(a, b);
    Bstr c = std::move(a);
    EXPECT_EQ(a.get(), nullptr);
    EXPECT_EQ(c.utf8(), "Tallowin");
    // Detach hands the raw string out and leaves the owner empty, and Attach gives it a new owner;
    // "Tallowin" is 8 units long.
    BSTR raw = c.Detach();
    EXPECT_EQ(c.get(), nullptr);
    Bstr d = Bstr::Attach(raw);
    EXPECT_EQ(d.length(), 8u);
    *d.Put() = SysAllocString(u"x");
    EXPECT_EQ(d.utf8(), "x");
}

// A COM object counting its references, to check what VARIANTs hold.
struct Counted final : kaldera::com::Object<Counted, IUnknown> {
    // The destructor counts into the caller's int, so destroyed must be set before the last
    // release.
    ~Counted() override { ++*destroyed; }
    int* destroyed = nullptr;
};

Variant Text(const char* s) {
    return Variant(s);
}

// Fills the union through its widest integer member so that any integer vt reads from those bits.
// For example, -1 with VT_UI8 is the all-ones value 18446744073709551615.
VARIANT Typed(VARTYPE vt, LONGLONG bits) {
    VARIANT v;
    v.vt = vt;
    v.llVal = bits;
    return v;
}

TEST(Variant, ChangeTypeConvertsWhatTheSystemMoves) {
    struct Case {
        const char* label;
        Variant source;
        VARTYPE to;
        HRESULT hr;
        std::string text;  // expected value as text (compared after converting the result to BSTR)
    };
    VARIANT r8;
    r8.vt = VT_R8;
    r8.dblVal = 2.5;
    VARIANT r8b;
    r8b.vt = VT_R8;
    r8b.dblVal = 0.1;
    VARIANT big;
    big.vt = VT_R8;
    big.dblVal = 3e10;
    // Text and R8 both round half to even, so 2.5 becomes 2. 4294967296 is 2^32, past the I4
    // range, so it overflows. true becomes -1.
    const Case cases[] = {
        {"text to I4", Text("45"), VT_I4, S_OK, "45"},
        {"text with spaces to I4", Text("  -7 "), VT_I4, S_OK, "-7"},
        {"signed text to I4", Text("+12"), VT_I4, S_OK, "12"},
        {"decimal text to I4 rounds", Text("2.5"), VT_I4, S_OK, "2"},
        {"non-number to I4", Text("45x"), VT_I4, DISP_E_TYPEMISMATCH, ""},
        {"empty text to I4", Text(""), VT_I4, DISP_E_TYPEMISMATCH, ""},
        {"out of range text to I4", Text("4294967296"), VT_I4, DISP_E_OVERFLOW, ""},
        {"I4 to text", Variant(LONG{-20}), VT_BSTR, S_OK, "-20"},
        {"R8 to I4 (banker's rounding)", Variant::Copy(r8), VT_I4, S_OK, "2"},
        {"R8 to text, shortest", Variant::Copy(r8b), VT_BSTR, S_OK, "0.1"},
        {"R8 too big for I4", Variant::Copy(big), VT_I4, DISP_E_OVERFLOW, ""},
        {"R8 to I8", Variant::Copy(big), VT_I8, S_OK, "30000000000"},
        {"BOOL to text", Variant::Bool(true), VT_BSTR, S_OK, "True"},
        {"BOOL to I4", Variant::Bool(true), VT_I4, S_OK, "-1"},
        {"text to BOOL", Text("false"), VT_BOOL, S_OK, "False"},
        {"number text to BOOL", Text("3"), VT_BOOL, S_OK, "True"},
        {"EMPTY to I4", Variant(), VT_I4, S_OK, "0"},
        {"EMPTY to text", Variant(), VT_BSTR, S_OK, ""},
        {"I4 to UI1 overflow", Variant(LONG{256}), VT_UI1, DISP_E_OVERFLOW, ""},
        {"I4 to I2", Variant(LONG{-32768}), VT_I2, S_OK, "-32768"},
        {"UI4 max to I4", Variant::Copy(Typed(VT_UI4, 0xFFFFFFFFll)), VT_I4, DISP_E_OVERFLOW, ""},
        {"UI8 max to text", Variant::Copy(Typed(VT_UI8, -1)), VT_BSTR, S_OK, "18446744073709551615"},
        {"NULL to I4", Variant::Copy(Typed(VT_NULL, 0)), VT_I4, DISP_E_TYPEMISMATCH, ""},
        {"ERROR to text", Variant::Copy(Typed(VT_ERROR, 5)), VT_BSTR, DISP_E_TYPEMISMATCH, ""},
        {"to an unsupported type", Text("1"), VT_CY, DISP_E_BADVARTYPE, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Variant out;
        EXPECT_EQ(VariantChangeType(&out, &c.source, 0, c.to), c.hr);
        // A failed conversion must leave the output VT_EMPTY.
        if (c.hr != S_OK) {
            EXPECT_EQ(out.vt, VT_EMPTY);
            continue;
        }
        EXPECT_EQ(out.vt, c.to);
        auto text = out.ToUtf8();
        ASSERT_TRUE(text);
        EXPECT_EQ(*text, c.text);
    }
}

TEST(Variant, ChangeTypeInPlaceAndThroughReferences) {
    Variant v("123");
    ASSERT_EQ(v.ChangeType(VT_I4), S_OK);
    EXPECT_EQ(v.vt, VT_I4);
    EXPECT_EQ(v.lVal, 123);

    // The reference points at a string owned here, so it is freed here after the conversion.
    BSTR target = SysAllocString(u"77");
    VARIANT ref;
    ref.vt = VT_BSTR | VT_BYREF;
    ref.pbstrVal = &target;
    EXPECT_EQ(VariantChangeType(&ref, &ref, 0, VT_I4), S_OK);  // a reference owns nothing: target stays
    EXPECT_EQ(ref.vt, VT_I4);
    EXPECT_EQ(ref.lVal, 77);
    SysFreeString(target);

    Variant inner("9");
    VARIANT byvar;
    byvar.vt = VT_VARIANT | VT_BYREF;
    byvar.pvarVal = &inner;
    // Copy keeps the VT_BYREF reference as it is, while VariantCopyInd follows it and copies the
    // referenced string.
    EXPECT_EQ(Variant::Copy(byvar).vt, VT_VARIANT | VT_BYREF);
    Variant deref;
    ASSERT_EQ(VariantCopyInd(&deref, &byvar), S_OK);
    EXPECT_EQ(deref.vt, VT_BSTR);
    EXPECT_NE(deref.bstrVal, inner.bstrVal);  // a copy, not the referenced string
}

TEST(Variant, OwnsInterfaceReferencesExactly) {
    int destroyed = 0;
    {
        auto object = kaldera::com::MakeObject<Counted>();
        object->destroyed = &destroyed;
        IUnknown* unk = object.get();
        {
            Variant held(unk);
            Variant copy = held;
            Variant moved = std::move(copy);
            EXPECT_EQ(unk->AddRef(), 4u);  // object, held, moved, +1
            unk->Release();
            Variant as_dispatch;
            // Counted lists only IUnknown. The test expects no IDispatch conversion and no text
            // form for an interface.
            EXPECT_EQ(VariantChangeType(&as_dispatch, &held, 0, VT_DISPATCH), DISP_E_TYPEMISMATCH);
            Variant as_unknown;
            // The VT_UNKNOWN conversion adds one more reference, held by as_unknown until the
            // scope ends.
            EXPECT_EQ(VariantChangeType(&as_unknown, &held, 0, VT_UNKNOWN), S_OK);
            Variant text;
            EXPECT_EQ(VariantChangeType(&text, &held, 0, VT_BSTR), DISP_E_TYPEMISMATCH);
        }
        // Leaving the scope released held, moved and as_unknown. What remains is the object's own
        // reference plus this AddRef.
        EXPECT_EQ(unk->AddRef(), 2u);
        unk->Release();
        EXPECT_EQ(destroyed, 0);
    }
    // The last reference goes when object leaves scope, running the destructor once.
    EXPECT_EQ(destroyed, 1);
}

TEST(Variant, ClearAndCopyRefuseUnknownTypes) {
    VARIANT bad;
    // An array type is expected to be refused by both clear and copy, and a null VARIANT by clear.
    bad.vt = VT_ARRAY | VT_I4;
    EXPECT_EQ(VariantClear(&bad), DISP_E_BADVARTYPE);
    Variant out;
    EXPECT_EQ(VariantCopy(&out, &bad), DISP_E_BADVARTYPE);
    EXPECT_EQ(VariantClear(nullptr), E_INVALIDARG);
}

}  // namespace
