/*
 * Tests the frame codec, the variant encoding and the proxy tables. The decoder tests feed streams
 * in chunks of several sizes, and check that bad lengths or types fail for good. The variant tests
 * round-trip values with a codec that refuses objects, and feed hand-built bytes that must be
 * refused. One test forges an argument count, and the last checks which interface IDs have
 * proxies.
 */
#include <gtest/gtest.h>

#include "interfaces/tallowin.h"
#include "platform/rpc/marshal.h"
#include "platform/rpc/message.h"
#include "platform/rpc/proxy.h"
#include "platform/rpc/wire.h"

namespace kaldera::rpc {
namespace {

// Builds a complete frame the way a sender does (length, type, id, then `payload`), so the decoder
// tests read real framing.
std::vector<std::uint8_t> MakeFrame(FrameType type, std::uint64_t id, std::vector<std::uint8_t> payload) {
    ByteWriter w;
    w.Begin(type, id);
    w.Bytes(payload.data(), payload.size());
    w.Finish();
    return w.bytes();
}

TEST(FrameDecoder, YieldsFramesWhateverTheReadBoundaries) {
    std::vector<std::uint8_t> stream;
    // Three frames of 5, 10 and 15 payload bytes, each filled with its id, so bytes spliced from
    // the wrong frame show up in the payload check.
    for (std::uint64_t id = 1; id <= 3; ++id) {
        auto frame =
            MakeFrame(FrameType::kCall, id, std::vector<std::uint8_t>(id * 5, static_cast<std::uint8_t>(id)));
        stream.insert(stream.end(), frame.begin(), frame.end());
    }
    // Chunks of 1 and 2 bytes split even the length prefix. 7 does not divide the 18 + 23 + 28 =
    // 69-byte stream, so frames straddle reads. The whole stream at once yields all three frames
    // from one Feed.
    for (std::size_t chunk : {std::size_t{1}, std::size_t{2}, std::size_t{7}, stream.size()}) {
        FrameDecoder decoder;
        std::vector<Frame> frames;
        for (std::size_t pos = 0; pos < stream.size(); pos += chunk) {
            const std::size_t n = std::min(chunk, stream.size() - pos);
            ASSERT_TRUE(decoder.Feed(std::span(stream).subspan(pos, n)));
            while (auto frame = decoder.Next()) {
                frames.push_back(std::move(*frame));
            }
        }
        ASSERT_EQ(frames.size(), 3u) << "chunk " << chunk;
        for (std::uint64_t id = 1; id <= 3; ++id) {
            EXPECT_EQ(frames[id - 1].request_id, id);
            EXPECT_EQ(frames[id - 1].type, FrameType::kCall);
            EXPECT_EQ(frames[id - 1].payload,
                      std::vector<std::uint8_t>(id * 5, static_cast<std::uint8_t>(id)));
        }
        EXPECT_EQ(decoder.buffered(), 0u);
        EXPECT_FALSE(decoder.failed());
    }
}

TEST(FrameDecoder, RefusesMalformedStreamsForGood) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        const char* problem;  // what the log is told
    };
    const std::uint32_t too_big = kMaxFrameBody + 1;
    // The first two cases fail on the length prefix alone. The type cases carry a valid 9-byte
    // header body, so only the type byte is wrong: 99 is above kReply and 0 is below kHello.
    const Case cases[] = {
        {"length below the header", {3, 0, 0, 0, 2, 0, 0, 0}, "frame shorter than its header (3 bytes)"},
        {"length above the maximum",
         {static_cast<std::uint8_t>(too_big), static_cast<std::uint8_t>(too_big >> 8),
          static_cast<std::uint8_t>(too_big >> 16), static_cast<std::uint8_t>(too_big >> 24), 2},
         "oversized frame (16777217 bytes)"},
        {"unknown frame type", {9, 0, 0, 0, 99, 1, 0, 0, 0, 0, 0, 0, 0}, "unknown frame type 99"},
        {"frame type zero", {9, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}, "unknown frame type 0"},
    };
    for (const auto& c : cases) {
        FrameDecoder decoder;
        (void)decoder.Feed(c.bytes);
        EXPECT_FALSE(decoder.Next().has_value()) << c.what;
        EXPECT_TRUE(decoder.failed()) << c.what;
        EXPECT_EQ(decoder.problem(), c.problem);
        // Nothing after the fault is ever decoded.
        auto good = MakeFrame(FrameType::kReply, 1, {});
        EXPECT_FALSE(decoder.Feed(good));
        EXPECT_FALSE(decoder.Next().has_value()) << c.what;
    }
}

TEST(FrameDecoder, OversizedLengthFailsBeforeTheBodyArrives) {
    FrameDecoder decoder(1024);
    const std::uint8_t header[] = {0x01, 0x04, 0, 0, 2};  // 1025 bytes announced
    (void)decoder.Feed(header);
    // The announced 1025 exceeds this decoder's 1024 limit, so Next fails with five bytes in hand,
    // long before any body.
    EXPECT_FALSE(decoder.Next().has_value());
    EXPECT_TRUE(decoder.failed());
}

// A codec for values without objects: any object reference is refused.
class NoObjects final : public ObjectCodec {
public:
    // Writes a single 0 byte for a null reference and refuses any real object, so object-typed
    // variants round-trip only when empty.
    bool WriteObject(ByteWriter& out, VARTYPE, IUnknown* object, const IID&) override {
        if (object) {
            return false;
        }
        out.U8(0);
        return true;
    }
    bool ReadObject(ByteReader& in, VARTYPE, IUnknown** object) override {
        *object = nullptr;
        // Reading succeeds only on that 0 marker; *object is cleared first, so a failure leaves no
        // pointer behind.
        return in.U8() == 0 && in.ok();
    }
};

TEST(VariantWire, ValuesRoundTrip) {
    NoObjects codec;
    std::vector<com::Variant> values;
    values.emplace_back();
    com::Variant null_value;
    null_value.vt = VT_NULL;
    values.push_back(null_value);
    values.emplace_back(LONG{-123456});
    values.emplace_back(3.25);
    // Length 7 includes an embedded NUL and a non-ASCII unit, so the string must travel by its
    // count, not stop at the NUL.
    values.emplace_back(std::u16string_view(u"h\u00e9llo\0x", 7));
    values.push_back(com::Variant::Bool(true));
    com::Variant i2;
    i2.vt = VT_I2;
    i2.iVal = -7;
    values.push_back(i2);
    com::Variant ui1;
    ui1.vt = VT_UI1;
    ui1.bVal = 200;
    values.push_back(ui1);
    com::Variant error;
    error.vt = VT_ERROR;
    error.scode = E_FAIL;
    values.push_back(error);
    com::Variant i8;
    i8.vt = VT_I8;
    i8.llVal = -(1ll << 40);
    values.push_back(i8);
    com::Variant null_bstr;
    null_bstr.vt = VT_BSTR;
    values.push_back(null_bstr);
    com::Variant no_object;
    no_object.vt = VT_DISPATCH;
    values.push_back(no_object);

    for (const auto& value : values) {
        ByteWriter w;
        ASSERT_EQ(WriteVariant(w, value, codec), S_OK) << value.vt;
        ByteReader r(w.bytes());
        com::Variant back;
        ASSERT_TRUE(ReadVariant(r, &back, codec)) << value.vt;
        // AtEnd shows ReadVariant consumed exactly what WriteVariant wrote, no more and no less.
        EXPECT_TRUE(r.AtEnd());
        ASSERT_EQ(back.vt, value.vt);
        if (value.vt == VT_BSTR) {
            EXPECT_EQ(com::BstrView(back.bstrVal), com::BstrView(value.bstrVal));
            // Checks on its own that a null BSTR comes back null and a non-null one comes back
            // non-null.
            EXPECT_EQ(back.bstrVal == nullptr, value.bstrVal == nullptr);
        } else {
            EXPECT_EQ(back.llVal & 0xFFFFFFFF, value.llVal & 0xFFFFFFFF) << value.vt;
        }
    }
}

TEST(VariantWire, UnsupportedTypesAreRefusedBothWays) {
    NoObjects codec;
    com::Variant array;
    // An array of I4 is refused on the writing side with DISP_E_BADVARTYPE; the inputs below
    // refuse array types on reading too.
    array.vt = VT_ARRAY | VT_I4;
    ByteWriter w;
    EXPECT_EQ(WriteVariant(w, array, codec), DISP_E_BADVARTYPE);

    const std::vector<std::vector<std::uint8_t>> inputs = {
        {0x00, 0x20},                       // VT_ARRAY
        {14, 0},                            // VT_DECIMAL
        {8, 0, 2},                          // BSTR with a bad presence byte
        {8, 0, 1, 0xFF, 0xFF, 0xFF, 0x7F},  // BSTR longer than the input
        {3, 0, 1, 2},                       // short I4
        {0x0C, 0x40, 1, 0x0C, 0x40, 0},     // BYREF VARIANT nesting a BYREF
        {0x03, 0x40, 0},                    // BYREF where none is allowed
    };
    for (const auto& input : inputs) {
        ByteReader r(input);
        com::Variant value;
        EXPECT_FALSE(ReadVariant(r, &value, codec)) << input.size();
        // A failed read must leave `value` VT_EMPTY, so a caller never works with a half-read
        // variant.
        EXPECT_EQ(value.vt, VT_EMPTY);
    }
}

TEST(VariantWire, ByrefArgumentsPointIntoTheirSlot) {
    NoObjects codec;
    ByteWriter w;
    // The first argument is an out-only slot with no value; the second is an in-out BSTR by
    // reference, written from the string it points to.
    WriteOutSlot(w, VT_BSTR, nullptr);
    BSTR text = SysAllocString(u"in");
    VARIANT ref{};
    ref.vt = VT_BYREF | VT_BSTR;
    ref.pbstrVal = &text;
    ASSERT_EQ(WriteVariant(w, ref, codec), S_OK);
    // Freed before reading: its units were copied into the writer's bytes, so the read-back below
    // does not depend on it.
    SysFreeString(text);

    ByteReader r(w.bytes());
    com::Variant out_arg, out_slot, inout_arg, inout_slot;
    ASSERT_TRUE(ReadVariant(r, &out_arg, codec, &out_slot));
    ASSERT_TRUE(ReadVariant(r, &inout_arg, codec, &inout_slot));
    EXPECT_TRUE(r.AtEnd());
    EXPECT_EQ(out_arg.vt, VT_BYREF | VT_BSTR);
    // The decoded BYREF argument points into the slot variant handed to ReadVariant, so a callee
    // writing through it fills the slot.
    EXPECT_EQ(out_arg.pbstrVal, &out_slot.bstrVal);
    EXPECT_EQ(*out_arg.pbstrVal, nullptr);
    EXPECT_EQ(com::BstrView(*inout_arg.pbstrVal), u"in");
}

TEST(Messages, CallDecodingRefusesForgedCounts) {
    NoObjects codec;
    ByteWriter w;
    w.U64(1);
    w.Guid(IID_IDispatch);
    w.I32(1);
    w.U16(DISPATCH_METHOD);
    w.U8(0);
    w.Guid(GUID_NULL);
    w.U32(0xFFFFFFFF);  // argument count far beyond the body
    ByteReader r(w.bytes());
    CallMessage call;
    // ReadCall must refuse the message and leave call.args empty, with nothing decoded from the
    // forged count.
    EXPECT_FALSE(ReadCall(r, &call, codec));
    EXPECT_TRUE(call.args.empty());
}

}  // namespace
}  // namespace kaldera::rpc

namespace kaldera::rpc {
namespace {

// IID_IDispatch is listed too, so a plain dispatch reference counts as a remotable dual interface
// like the system's own.
TEST(Proxies, EveryInterfaceOfTheSystemHasOne) {
    const IID* interfaces[] = {
        &IID_IService, &IID_IServiceUser,    &IID_IServiceUserMgr,    &IID_IServiceData,
        &IID_IUser,    &IID_IServiceControl, &IID_IServicePluginMgr,  &IID_IServicePlugin,
        &IID_IPlugin,  &IID_IWatchmere,      &IID_IServiceDataNotify, &IID_IServiceParameterStore,
        &IID_IDispatch};
    for (const IID* iid : interfaces) {
        EXPECT_TRUE(IsRemotableDual(*iid)) << com::GuidToString(*iid);
    }
    EXPECT_FALSE(IsRemotableDual(IID_IClassFactory));
    EXPECT_FALSE(IsRemotableDual(IID_IEnumVARIANT));
    // Non-dual interfaces carried through hidden dual ones; others have no proxy.
    for (const IID* iid : {&IID_IEnumVARIANT, &IID_IConnectionPointContainer, &IID_IConnectionPoint}) {
        EXPECT_TRUE(IsRemotable(*iid)) << com::GuidToString(*iid);
    }
    EXPECT_FALSE(IsRemotable(IID_IClassFactory));
    EXPECT_FALSE(IsRemotable(IID_IEnumConnections));
}

}  // namespace
}  // namespace kaldera::rpc
