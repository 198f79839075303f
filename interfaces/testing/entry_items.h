// Reading and writing a monitor entry's items as text, for tests that check entries through IUser
// (in process or across processes).
#pragma once

#include <string>

#include "interfaces/tallowin.h"
#include "platform/com/bstr.h"
#include "platform/com/variant.h"

namespace kaldera::test {

// The item's value as text; "<missing>" when the entry refuses the item, "<not text>" when the value
// does not convert.
inline std::string Text(IUser* entry, const char* item) {
    com::Variant value;
    if (FAILED(entry->get_InfoVal(com::Bstr(item), value.Put()))) {
        return "<missing>";
    }
    return value.ToUtf8().value_or("<not text>");
}

// Sets the item to a text value.
inline HRESULT Put(IUser* entry, const char* item, const char* text) {
    return entry->put_InfoVal(com::Bstr(item), com::Variant(text));
}

}  // namespace kaldera::test
