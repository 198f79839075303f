// VARIANT values on the wire, and the messages built from them.
//
// A value is a 2-byte VARTYPE followed by its data:
//   EMPTY, NULL                  nothing
//   I1, UI1                      1 byte
//   I2, UI2, BOOL                2 bytes
//   I4, UI4, INT, UINT, ERROR, R4   4 bytes (R4 as its IEEE bits)
//   I8, UI8, CY                  8 bytes
//   R8, DATE                     8 bytes (IEEE bits)
//   BSTR                         1 byte: 0 null, 1 present; then u32 count and UTF-16 code units
//   DISPATCH, UNKNOWN            an object reference (below)
//   VT_BYREF | t                 1 byte: 1 when the current value follows, 0 for an [out]-only slot;
//                                for object types the IID the callee should hand back follows (16
//                                bytes); then the value of type t when present. t = VT_VARIANT holds
//                                one nested value, which may not itself be VT_BYREF.
// Object reference: 1 byte tag (0 null, 1 an object of the sender, 2 an object of the receiver),
// then the object id (8 bytes) and the IID of the interface the pointer stands for (16 bytes).
// Anything else (arrays, DECIMAL, unknown codes) is refused with DISP_E_BADVARTYPE when sending and
// fails the decode when received.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/com/unknown.h"
#include "platform/rpc/wire.h"

namespace kaldera::rpc {

// Turns interface pointers into object references and back; the channel implements it.
class ObjectCodec {
public:
    // Writes a reference to `object` (may be null) standing for interface `iid` (the object is asked
    // for it; when it does not answer it, for IDispatch or IUnknown as `vt` says); exports it when
    // needed. False when it cannot be referenced (the call then fails).
    virtual bool WriteObject(ByteWriter& out, VARTYPE vt, IUnknown* object, const IID& iid) = 0;
    // Reads a reference; *object receives a new reference to a proxy (sender's object) or to one of
    // this side's exported objects (receiver's object), as the reference's interface, or null. With
    // `vt` VT_DISPATCH the pointer is an IDispatch (the reference must stand for a dual interface).
    // False for a malformed or forged reference.
    virtual bool ReadObject(ByteReader& in, VARTYPE vt, IUnknown** object) = 0;

protected:
    ~ObjectCodec() = default;
};

// Encodes `value`. Fails (DISP_E_BADVARTYPE, or E_FAIL when an object cannot be referenced) on a
// type the wire does not carry.
[[nodiscard]] HRESULT WriteVariant(ByteWriter& out, const VARIANT& value, ObjectCodec& codec);
// Decodes a value into `value` (which must be empty), owning what it holds. `allow_byref` admits the
// VT_BYREF forms, whose target storage is taken from `byref_slot` (a VARIANT that receives the
// pointed-to value and must outlive `value`). False on malformed input.
[[nodiscard]] bool ReadVariant(ByteReader& in, VARIANT* value, ObjectCodec& codec,
                               VARIANT* byref_slot = nullptr, GUID* byref_iid = nullptr);

// Writes a VT_DISPATCH or VT_UNKNOWN value whose reference stands for interface `iid`.
[[nodiscard]] HRESULT WriteInterface(ByteWriter& out, VARTYPE vt, IUnknown* object, const IID& iid,
                                     ObjectCodec& codec);
// The interface a VT_DISPATCH or VT_UNKNOWN value stands for when nothing more is known.
const IID& DefaultIid(VARTYPE vt);

// Writes an [out]-only VT_BYREF slot of base type `vt`: no value, and for object types the interface
// the callee is to hand back.
void WriteOutSlot(ByteWriter& out, VARTYPE vt, const IID* iid);

// Whether the wire carries values of type `vt` (without VT_BYREF).
bool IsWireType(VARTYPE vt);

}  // namespace kaldera::rpc
