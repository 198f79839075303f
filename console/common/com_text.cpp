/*
 * Moves text between QString and the COM BSTR and VARIANT wrappers by handing over the UTF-16 code
 * units unchanged. It also wraps the IUser InfoVal get and put, and late-bound calls that take one
 * entry argument. GetInfoText empties its output first, so any failure leaves it empty, and
 * InfoText relies on this to return empty text.
 */
#include "console/common/com_text.h"

#include "platform/com/dispatch.h"

namespace watchmere {

using kaldera::com::Bstr;
using kaldera::com::Variant;

// The length given is QString::size, a count of UTF-16 code units, so surrogate pairs pass through
// as two units.
Bstr ToBstr(const QString& text) {
    return Bstr(std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()),
                                    static_cast<std::size_t>(text.size())));
}

QString FromBstr(BSTR text) {
    const std::u16string_view view = kaldera::com::BstrView(text);
    return QString::fromUtf16(view.data(), static_cast<qsizetype>(view.size()));
}

Variant ToVariant(const QString& text) {
    return Variant(std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()),
                                       static_cast<std::size_t>(text.size())));
}

HRESULT GetInfoText(IUser* entry, const QString& name, QString& value) {
    // The value is cleared before the null check, so each failure path, including a null entry,
    // leaves it empty.
    value.clear();
    if (entry == nullptr) {
        return E_POINTER;
    }
    Variant item;
    const HRESULT hr = entry->get_InfoVal(ToBstr(name), item.Put());
    if (FAILED(hr)) {
        return hr;
    }
    // A value with no text form yields no optional. It is reported as DISP_E_TYPEMISMATCH, which
    // keeps it apart from a failed InfoVal call.
    const std::optional<std::u16string> text = item.ToUtf16();
    if (!text) {
        return DISP_E_TYPEMISMATCH;
    }
    value = QString::fromUtf16(text->data(), static_cast<qsizetype>(text->size()));
    return S_OK;
}

QString InfoText(IUser* entry, const QString& name) {
    QString value;
    (void)GetInfoText(entry, name, value);
    return value;
}

HRESULT PutInfoText(IUser* entry, const QString& name, const QString& value) {
    if (entry == nullptr) {
        return E_POINTER;
    }
    return entry->put_InfoVal(ToBstr(name), ToVariant(value));
}

HRESULT CallByName(IDispatch* object, const char* method, IUser* entry, Variant* result) {
    if (object == nullptr) {
        return E_POINTER;
    }
    Variant ignored;
    // A null entry is passed on as a null IDispatch argument, not rejected. When result is null,
    // the return value goes into a local and is dropped.
    return kaldera::com::CallByName(object, method, {Variant(static_cast<IDispatch*>(entry))},
                                    result != nullptr ? result->Put() : ignored.Put());
}

}  // namespace watchmere
