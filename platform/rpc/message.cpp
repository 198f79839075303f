/*
 * Decodes the frame payloads laid out in message.h (Hello, Call, a Call's reply, GetIDsOfNames,
 * Release) and encodes Hello and nullable strings. Each reader pulls fields in wire order from a
 * ByteReader, checks in.ok() at chosen points and in.AtEnd() last, so a payload with trailing
 * bytes fails as well as a short one. Counts are checked against kMaxArguments before any vector
 * is sized, and values go through ReadVariant with the caller's ObjectCodec.
 */
#include "platform/rpc/message.h"

namespace kaldera::rpc {

// The presence byte comes first and the string follows only for a non-null text;
// ReadNullableString expects exactly this layout.
void WriteNullableString(ByteWriter& out, BSTR text) {
    out.U8(text ? 1 : 0);
    if (text) {
        out.U16String(com::BstrView(text));
    }
}

namespace {

// *text is nulled first so a failure, including a failed allocation, leaves nothing for the caller
// to free.
bool ReadNullableString(ByteReader& in, BSTR* text) {
    *text = nullptr;
    const std::uint8_t present = in.U8();
    if (!in.ok() || present > 1) {
        return false;
    }
    if (present) {
        const std::u16string value = in.U16String();
        if (!in.ok()) {
            return false;
        }
        *text = com::AllocBstr(value);
        return *text != nullptr;
    }
    return true;
}

}  // namespace

void WriteHello(ByteWriter& out, const HelloMessage& hello) {
    out.U32(kHelloMagic);
    out.U16(kProtocolVersion);
    out.I32(hello.admission);
    out.Bytes(hello.token.data(), hello.token.size());
}

// Every field is read before any check, so *hello is overwritten even when the result is false.
bool ReadHello(ByteReader& in, HelloMessage* hello) {
    const std::uint32_t magic = in.U32();
    const std::uint16_t version = in.U16();
    hello->admission = in.I32();
    for (auto& byte : hello->token) {
        byte = in.U8();
    }
    return in.AtEnd() && magic == kHelloMagic && version == kProtocolVersion;
}

bool ReadCall(ByteReader& in, CallMessage* call, ObjectCodec& codec) {
    call->object = in.U64();
    call->iid = in.Guid();
    call->dispid = in.I32();
    call->flags = in.U16();
    const std::uint8_t wants = in.U8();
    call->result_iid = in.Guid();
    const std::uint32_t argc = in.Count(2);
    // The count is capped before the resizes below allocate storage per argument.
    if (!in.ok() || wants > 1 || argc > kMaxArguments) {
        return false;
    }
    call->wants_result = wants == 1;
    // Reserved up front: the arguments point into the slots, which must not move.
    call->args.resize(argc);
    call->slots.resize(argc);
    call->slot_iids.resize(argc);
    for (std::uint32_t i = 0; i < argc; ++i) {
        if (!ReadVariant(in, &call->args[i], codec, &call->slots[i], &call->slot_iids[i])) {
            return false;
        }
    }
    const std::uint32_t named = in.Count(4);
    // There can be no more named DISPIDs than arguments; the DISPIDs themselves are read
    // unchecked, so a short list fails only at the final AtEnd.
    if (named > argc) {
        return false;
    }
    for (std::uint32_t i = 0; i < named; ++i) {
        call->named.push_back(in.I32());
    }
    return in.AtEnd();
}

CallReply::~CallReply() {
    // emplace() value-initializes the EXCEPINFO, so strings never read stay null and freeing all
    // three is harmless after a partial decode.
    if (excepinfo) {
        SysFreeString(excepinfo->bstrSource);
        SysFreeString(excepinfo->bstrDescription);
        SysFreeString(excepinfo->bstrHelpFile);
    }
}

bool ReadCallReply(ByteReader& in, CallReply* reply, ObjectCodec& codec) {
    reply->hr = in.I32();
    const std::uint8_t has_result = in.U8();
    if (!in.ok() || has_result > 1) {
        return false;
    }
    if (has_result) {
        reply->result.emplace();
        if (!ReadVariant(in, &*reply->result, codec)) {
            return false;
        }
    }
    const std::uint32_t outs = in.Count(6);
    if (outs > kMaxArguments) {
        return false;
    }
    for (std::uint32_t i = 0; i < outs; ++i) {
        // Each entry is added before its value is read, so after a failure the partly filled
        // entries stay in reply->outs.
        auto& [index, value] = reply->outs.emplace_back();
        index = in.U32();
        if (!ReadVariant(in, &value, codec)) {
            return false;
        }
    }
    const std::uint8_t has_excep = in.U8();
    if (!in.ok() || has_excep > 1) {
        return false;
    }
    if (has_excep) {
        EXCEPINFO& info = reply->excepinfo.emplace();
        info.wCode = in.U16();
        info.scode = in.I32();
        if (!ReadNullableString(in, &info.bstrSource) || !ReadNullableString(in, &info.bstrDescription) ||
            !ReadNullableString(in, &info.bstrHelpFile)) {
            return false;
        }
        info.dwHelpContext = in.U32();
    }
    reply->arg_err = in.U32();
    return in.AtEnd();
}

bool ReadNames(ByteReader& in, NamesMessage* names) {
    names->object = in.U64();
    names->iid = in.Guid();
    const std::uint32_t count = in.Count(4);
    // One member name plus up to kMaxArguments parameter names; an empty list is refused by the
    // final check.
    if (count > kMaxArguments + 1) {
        return false;
    }
    for (std::uint32_t i = 0; i < count && in.ok(); ++i) {
        names->names.push_back(in.U16String());
    }
    return in.AtEnd() && count > 0;
}

bool ReadRelease(ByteReader& in, std::vector<ReleaseEntry>* entries) {
    const std::uint32_t count = in.Count(12);
    // The loop stops once the reader fails, and AtEnd then decides the result.
    for (std::uint32_t i = 0; i < count && in.ok(); ++i) {
        ReleaseEntry entry;
        entry.object = in.U64();
        entry.count = in.U32();
        entries->push_back(entry);
    }
    return in.AtEnd();
}

}  // namespace kaldera::rpc
