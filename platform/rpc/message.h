// The payloads of the frames (after the frame type and request id of wire.h).
//
//   Hello           u32 magic "KRPC", u16 version, i32 admission, 16-byte connection token. The
//                   connecting side sends one first, with a zero token for a new connection or the
//                   token of an existing one to add this socket to it as another lane; the acceptor
//                   answers with the admission (E_ACCESSDENIED: refused, and closed right after,
//                   without reading anything) and, for a new connection, its token
//   Call            u64 object, IID, i32 DISPID, u16 invoke flags, u8 wants result, IID of an object
//                   result, u32 argument count, the arguments (values of marshal.h, in Invoke's
//                   order: last parameter first), u32 named count, the named DISPIDs
//   GetIDsOfNames   u64 object, IID, u32 count, the names (UTF-16 strings)
//   QueryInterface  u64 object, IID
//   Create          CLSID, IID
//   Release         u32 count, then per object: u64 object, u32 references
//   Reply           i32 HRESULT, then by the request's type:
//                     Call: u8 has result [value], u32 count of [out] values, each u32 argument
//                           index and value, u8 has exception [u16 code, i32 scode, source,
//                           description, help file (nullable strings), u32 help context],
//                           u32 argument error index
//                     GetIDsOfNames: u32 count, the DISPIDs
//                     QueryInterface: nothing
//                     Create: an object reference
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/com/unknown.h"
#include "platform/com/variant.h"
#include "platform/rpc/marshal.h"
#include "platform/rpc/wire.h"

namespace kaldera::rpc {

inline constexpr std::uint32_t kHelloMagic = 0x4350524B;  // "KRPC"
inline constexpr std::uint16_t kProtocolVersion = 1;

// Refuses arguments beyond this count before allocating anything for them.
inline constexpr std::uint32_t kMaxArguments = 64;

// A string that may be null: u8 present, then the UTF-16 string.
void WriteNullableString(ByteWriter& out, BSTR text);

using ConnectionToken = std::array<std::uint8_t, 16>;

struct HelloMessage {
    HRESULT admission = S_OK;
    ConnectionToken token{};  // all zero: none
};
void WriteHello(ByteWriter& out, const HelloMessage& hello);
[[nodiscard]] bool ReadHello(ByteReader& in, HelloMessage* hello);

// A decoded Call: `args` is ready to be handed to Invoke (VT_BYREF arguments point into `slots`).
struct CallMessage {
    std::uint64_t object = 0;
    IID iid{};
    DISPID dispid = 0;
    WORD flags = 0;
    bool wants_result = false;
    IID result_iid{};
    std::vector<com::Variant> args;
    std::vector<com::Variant> slots;  // one per argument, used by VT_BYREF ones
    std::vector<GUID> slot_iids;      // the interface an object [out] argument is to come back as
    std::vector<DISPID> named;

    CallMessage() = default;
    CallMessage(const CallMessage&) = delete;  // args point into slots
    CallMessage& operator=(const CallMessage&) = delete;
};
[[nodiscard]] bool ReadCall(ByteReader& in, CallMessage* call, ObjectCodec& codec);

struct CallReply {
    HRESULT hr = S_OK;
    std::optional<com::Variant> result;
    std::vector<std::pair<std::uint32_t, com::Variant>> outs;
    std::optional<EXCEPINFO> excepinfo;  // its BSTRs are owned by the reply (freed by the destructor)
    std::uint32_t arg_err = 0;

    CallReply() = default;
    CallReply(const CallReply&) = delete;
    CallReply& operator=(const CallReply&) = delete;
    ~CallReply();
};
[[nodiscard]] bool ReadCallReply(ByteReader& in, CallReply* reply, ObjectCodec& codec);

struct NamesMessage {
    std::uint64_t object = 0;
    IID iid{};
    std::vector<std::u16string> names;
};
[[nodiscard]] bool ReadNames(ByteReader& in, NamesMessage* names);

struct ReleaseEntry {
    std::uint64_t object = 0;
    std::uint32_t count = 0;
};
[[nodiscard]] bool ReadRelease(ByteReader& in, std::vector<ReleaseEntry>* entries);

}  // namespace kaldera::rpc
