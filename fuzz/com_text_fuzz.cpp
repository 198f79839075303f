// Text that reaches the COM runtime from outside: GUID text (function IDs, registry values), UTF-8
// turned into BSTRs, and BSTR values converted by VariantChangeType (late-bound arguments, entry items).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/com/bstr.h"
#include "platform/com/guid.h"
#include "platform/com/variant.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto guid = kaldera::com::ParseGuid(text)) {
        // A GUID that parses prints back as the same text, up to case.
        const std::string printed = kaldera::com::GuidToString(*guid);
        if (kaldera::com::ParseGuid(printed) != guid) {
            __builtin_trap();
        }
    }
    const std::u16string wide = kaldera::com::Utf8ToUtf16(text);
    const std::string narrow = kaldera::com::Utf16ToUtf8(wide);
    // Whatever came in, the repaired text is stable.
    if (kaldera::com::Utf8ToUtf16(narrow) != wide) {
        __builtin_trap();
    }
    (void)kaldera::com::ParseGuid(std::u16string_view(wide));

    kaldera::com::Variant source{std::u16string_view(wide)};
    for (VARTYPE vt : {VT_I1, VT_I2, VT_I4, VT_I8, VT_UI1, VT_UI2, VT_UI4, VT_UI8, VT_INT, VT_UINT, VT_R4,
                       VT_R8, VT_BOOL, VT_BSTR, VT_DISPATCH, VT_NULL, VT_EMPTY}) {
        kaldera::com::Variant converted;
        if (SUCCEEDED(VariantChangeType(&converted, &source, 0, vt))) {
            kaldera::com::Variant back;
            (void)VariantChangeType(&back, &converted, 0, VT_BSTR);
        }
    }
    return 0;
}
