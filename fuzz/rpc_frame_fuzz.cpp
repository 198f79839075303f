// Feeds arbitrary bytes to the RPC frame decoder in read-sized pieces (the first byte picks the piece
// size), then hands every frame to the decoder of its payload, as a connection does.
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/rpc/marshal.h"
#include "platform/rpc/message.h"
#include "platform/rpc/wire.h"

namespace {

using namespace kaldera::rpc;

// Reads object references like a channel (tag, id, IID) without any objects behind them.
class ReferenceReader final : public ObjectCodec {
public:
    bool WriteObject(ByteWriter& out, VARTYPE, IUnknown*, const IID&) override {
        out.U8(0);
        return true;
    }
    bool ReadObject(ByteReader& in, VARTYPE, IUnknown** object) override {
        *object = nullptr;
        const std::uint8_t tag = in.U8();
        if (tag > 2) {
            return false;
        }
        if (tag != 0) {
            (void)in.U64();
            (void)in.Guid();
        }
        return in.ok();
    }
};

void DecodePayload(const Frame& frame) {
    ReferenceReader codec;
    ByteReader in(frame.payload);
    switch (frame.type) {
        case FrameType::kHello: {
            HelloMessage hello;
            (void)ReadHello(in, &hello);
            break;
        }
        case FrameType::kCall: {
            CallMessage call;
            (void)ReadCall(in, &call, codec);
            break;
        }
        case FrameType::kGetIDsOfNames: {
            NamesMessage names;
            (void)ReadNames(in, &names);
            break;
        }
        case FrameType::kRelease: {
            std::vector<ReleaseEntry> entries;
            (void)ReadRelease(in, &entries);
            break;
        }
        case FrameType::kReply: {
            CallReply reply;
            (void)ReadCallReply(in, &reply, codec);
            break;
        }
        default: {
            // Create and QueryInterface are fixed-size; a value decoder gets the bytes too.
            kaldera::com::Variant value, slot;
            (void)ReadVariant(in, &value, codec, &slot);
            break;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::size_t piece = data[0] % 64 + 1;
    std::span<const std::uint8_t> rest(data + 1, size - 1);
    FrameDecoder decoder(1 << 16);
    while (!rest.empty()) {
        const std::size_t n = std::min(piece, rest.size());
        if (!decoder.Feed(rest.first(n))) {
            break;
        }
        rest = rest.subspan(n);
        while (auto frame = decoder.Next()) {
            DecodePayload(*frame);
        }
        if (decoder.failed()) {
            break;
        }
    }
    return 0;
}
