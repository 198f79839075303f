/*
 * Encodes VARIANTs and interface pointers into a ByteWriter and decodes them from a ByteReader.
 * WidthOf maps each base VARTYPE to a wire shape, and WriteData and ReadData both switch on it;
 * objects go through the caller's ObjectCodec. A plain value is its 16-bit type followed by its
 * data. A VT_BYREF value adds a presence byte, and for objects an interface GUID, before the
 * pointed-to data; when read, it is rebuilt as a reference into a slot the caller provides. Types
 * outside the map are refused with DISP_E_BADVARTYPE or a false return.
 */
#include "platform/rpc/marshal.h"

#include <cstring>

namespace kaldera::rpc {

namespace {

enum class Width { kNone, k1, k2, k4, k8, kBstr, kObject, kVariant, kInvalid };

// Each width is the size of the union member the value occupies; VT_VARIANT is accepted only as
// the target of a VT_BYREF, never as a plain value.
Width WidthOf(VARTYPE vt) {
    switch (vt) {
        case VT_EMPTY:
        case VT_NULL:
            return Width::kNone;
        case VT_I1:
        case VT_UI1:
            return Width::k1;
        case VT_I2:
        case VT_UI2:
        case VT_BOOL:
            return Width::k2;
        case VT_I4:
        case VT_UI4:
        case VT_INT:
        case VT_UINT:
        case VT_ERROR:
        case VT_R4:
            return Width::k4;
        case VT_I8:
        case VT_UI8:
        case VT_CY:
        case VT_R8:
        case VT_DATE:
            return Width::k8;
        case VT_BSTR:
            return Width::kBstr;
        case VT_DISPATCH:
        case VT_UNKNOWN:
            return Width::kObject;
        case VT_VARIANT:
            return Width::kVariant;
        default:
            return Width::kInvalid;
    }
}

// Writes the data of a value of base type `vt` stored at `data` (a union member of a VARIANT or
// what a VT_BYREF points to).
HRESULT WriteData(ByteWriter& out, VARTYPE vt, const void* data, const IID& iid, ObjectCodec& codec) {
    switch (WidthOf(vt)) {
        case Width::kNone:
            return S_OK;
        case Width::k1:
            out.U8(*static_cast<const std::uint8_t*>(data));
            return S_OK;
        case Width::k2: {
            std::uint16_t v;
            // memcpy copies the raw bits whatever the member's signedness or float type, with no
            // aliasing casts.
            std::memcpy(&v, data, sizeof v);
            out.U16(v);
            return S_OK;
        }
        case Width::k4: {
            std::uint32_t v;
            std::memcpy(&v, data, sizeof v);
            out.U32(v);
            return S_OK;
        }
        case Width::k8: {
            std::uint64_t v;
            std::memcpy(&v, data, sizeof v);
            out.U64(v);
            return S_OK;
        }
        case Width::kBstr: {
            BSTR text = *static_cast<const BSTR*>(data);
            // A presence byte tells a null BSTR from an empty one.
            out.U8(text ? 1 : 0);
            if (text) {
                out.U16String(com::BstrView(text));
            }
            return S_OK;
        }
        case Width::kObject:
            return codec.WriteObject(out, vt, *static_cast<IUnknown* const*>(data), iid) ? S_OK : E_FAIL;
        case Width::kVariant: {
            const auto* nested = static_cast<const VARIANT*>(data);
            // A nested variant must hold its value directly; only the outer one may be a
            // reference.
            if (nested->vt & VT_BYREF) {
                return DISP_E_BADVARTYPE;
            }
            return WriteVariant(out, *nested, codec);
        }
        case Width::kInvalid:
            break;
    }
    return DISP_E_BADVARTYPE;
}

// Reads the data of base type `vt` into `slot` (which gets type `vt`; for VT_VARIANT the nested value
// itself). False on malformed input; `slot` stays empty then.
bool ReadData(ByteReader& in, VARTYPE vt, VARIANT* slot, ObjectCodec& codec) {
    VARIANT v{};
    v.vt = vt;
    switch (WidthOf(vt)) {
        case Width::kNone:
            break;
        case Width::k1:
            v.bVal = in.U8();
            break;
        case Width::k2: {
            const std::uint16_t x = in.U16();
            std::memcpy(&v.iVal, &x, sizeof x);
            break;
        }
        case Width::k4: {
            const std::uint32_t x = in.U32();
            std::memcpy(&v.lVal, &x, sizeof x);
            break;
        }
        case Width::k8: {
            const std::uint64_t x = in.U64();
            std::memcpy(&v.llVal, &x, sizeof x);
            break;
        }
        case Width::kBstr: {
            const std::uint8_t present = in.U8();
            // A presence byte other than 0 or 1 fails the reader, and the in.ok() check below
            // turns that into false.
            if (present > 1) {
                in.Fail();
            } else if (present == 1) {
                const std::u16string text = in.U16String();
                if (!in.ok()) {
                    return false;
                }
                v.bstrVal = com::AllocBstr(text);
                if (!v.bstrVal) {
                    return false;
                }
            }
            break;
        }
        case Width::kObject: {
            IUnknown* object = nullptr;
            if (!codec.ReadObject(in, vt, &object)) {
                return false;
            }
            v.punkVal = object;
            break;
        }
        case Width::kVariant:
            // The nested value is read straight into slot, not through v.
            return ReadVariant(in, slot, codec);
        case Width::kInvalid:
            return false;
    }
    // Fixed-width reads do not check the reader themselves, so a short input shows up here, and
    // VariantClear frees whatever v had already taken on.
    if (!in.ok()) {
        (void)VariantClear(&v);
        return false;
    }
    *slot = v;
    return true;
}

// Where a VT_BYREF of base type `vt` points inside `slot`.
void* ByrefTarget(VARTYPE vt, VARIANT* slot) {
    // For VT_VARIANT the reference is to the whole slot, since a VT_BYREF|VT_VARIANT points at a
    // VARIANT.
    if (vt == VT_VARIANT) {
        return slot;
    }
    return &slot->llVal;  // every union member starts at the union's address
}

}  // namespace

const IID& DefaultIid(VARTYPE vt) {
    return vt == VT_DISPATCH ? IID_IDispatch : IID_IUnknown;
}

HRESULT WriteInterface(ByteWriter& out, VARTYPE vt, IUnknown* object, const IID& iid, ObjectCodec& codec) {
    if (vt != VT_DISPATCH && vt != VT_UNKNOWN) {
        return DISP_E_BADVARTYPE;
    }
    out.U16(vt);
    return codec.WriteObject(out, vt, object, iid) ? S_OK : E_FAIL;
}

void WriteOutSlot(ByteWriter& out, VARTYPE vt, const IID* iid) {
    // An out slot goes as a reference type with presence 0 and no data, which ReadVariant reads as
    // an absent target; object slots still carry an interface GUID.
    out.U16(static_cast<VARTYPE>(vt | VT_BYREF));
    out.U8(0);
    if (WidthOf(vt) == Width::kObject) {
        out.Guid(iid ? *iid : DefaultIid(vt));
    }
}

bool IsWireType(VARTYPE vt) {
    const Width w = WidthOf(vt);
    return w != Width::kInvalid && w != Width::kVariant;
}

HRESULT WriteVariant(ByteWriter& out, const VARIANT& value, ObjectCodec& codec) {
    const VARTYPE vt = value.vt;
    if (vt & VT_BYREF) {
        const VARTYPE base = vt & ~VT_BYREF;
        // A reference to VT_EMPTY or VT_NULL has no data to point at and is refused.
        if (WidthOf(base) == Width::kInvalid || base == VT_EMPTY || base == VT_NULL) {
            return DISP_E_BADVARTYPE;
        }
        out.U16(vt);
        out.U8(value.byref ? 1 : 0);
        if (WidthOf(base) == Width::kObject) {
            // By-reference objects written here always carry the default interface of their type.
            out.Guid(DefaultIid(base));
        }
        // A null byref is sent with presence 0 and no data.
        return value.byref ? WriteData(out, base, value.byref, DefaultIid(base), codec) : S_OK;
    }
    if (!IsWireType(vt)) {
        return DISP_E_BADVARTYPE;
    }
    out.U16(vt);
    return WriteData(out, vt, &value.llVal, DefaultIid(vt), codec);
}

bool ReadVariant(ByteReader& in, VARIANT* value, ObjectCodec& codec, VARIANT* byref_slot, GUID* byref_iid) {
    const VARTYPE vt = in.U16();
    if (!in.ok()) {
        return false;
    }
    if (!(vt & VT_BYREF)) {
        return IsWireType(vt) && ReadData(in, vt, value, codec);
    }
    const VARTYPE base = vt & ~VT_BYREF;
    const Width width = WidthOf(base);
    // Without byref_slot a reference has nowhere to land, so it is refused.
    if (!byref_slot || width == Width::kInvalid || width == Width::kNone) {
        return false;
    }
    const std::uint8_t present = in.U8();
    // The GUID is read before the presence check, so the layout matches WriteVariant whether or
    // not a target follows.
    GUID iid = width == Width::kObject ? in.Guid() : GUID{};
    if (!in.ok() || present > 1) {
        return false;
    }
    if (present) {
        if (!ReadData(in, base, byref_slot, codec)) {
            return false;
        }
    } else {
        *byref_slot = VARIANT{};
        // An absent target still gets the slot's type, except that VT_VARIANT leaves an empty
        // nested value.
        byref_slot->vt = base == VT_VARIANT ? VARTYPE{VT_EMPTY} : base;
    }
    if (byref_iid) {
        *byref_iid = iid;
    }
    VARIANT ref{};
    ref.vt = vt;
    // value only refers into byref_slot, which must outlive it and owns any BSTR or object that
    // was read.
    ref.byref = ByrefTarget(base, byref_slot);
    *value = ref;
    return true;
}

}  // namespace kaldera::rpc
