// Text conversions and the few COM call shapes that every form of the console uses.
#pragma once

#include <QString>

#include "interfaces/tallowin.h"
#include "platform/com/bstr.h"
#include "platform/com/variant.h"

namespace watchmere {

kaldera::com::Bstr ToBstr(const QString& text);
QString FromBstr(BSTR text);
// A text VARIANT (VT_BSTR) holding `text`.
kaldera::com::Variant ToVariant(const QString& text);

// IUser get InfoVal(name) converted to text; empty when the call or the conversion fails.
QString InfoText(IUser* entry, const QString& name);
// IUser get InfoVal(name) converted to text, with the call's result.
[[nodiscard]] HRESULT GetInfoText(IUser* entry, const QString& name, QString& value);
// IUser put InfoVal(name, value) with the value as a text (VT_BSTR) variant.
[[nodiscard]] HRESULT PutInfoText(IUser* entry, const QString& name, const QString& value);

// Late-bound call of `method` by name on `object` with `entry` as the one argument (the editors' Test
// and notification tests, the wizards' Init). `result` (may be null) receives the return value.
[[nodiscard]] HRESULT CallByName(IDispatch* object, const char* method, IUser* entry,
                                 kaldera::com::Variant* result);

}  // namespace watchmere
