/*
 * Encodes and decodes the frame format of wire.h. ByteWriter builds a whole frame in one buffer:
 * Begin reserves the length and Finish fills it in. FrameDecoder collects received bytes, checks
 * each frame's length and type before its body arrives, and hands out complete frames. ByteReader
 * then reads a body with every read bounds-checked and a failure that sticks.
 */
#include "platform/rpc/wire.h"

namespace kaldera::rpc {

void ByteWriter::Guid(const GUID& g) {
    // The three GUID integers go most significant byte first, unlike every other integer here:
    // Data1 0x12345678 becomes 12 34 56 78, the order of registry text.
    for (int i = 3; i >= 0; --i) {
        U8(static_cast<std::uint8_t>(g.Data1 >> (8 * i)));
    }
    U8(static_cast<std::uint8_t>(g.Data2 >> 8));
    U8(static_cast<std::uint8_t>(g.Data2));
    U8(static_cast<std::uint8_t>(g.Data3 >> 8));
    U8(static_cast<std::uint8_t>(g.Data3));
    Bytes(g.Data4.data(), g.Data4.size());
}

void ByteWriter::U16String(std::u16string_view text) {
    U32(static_cast<std::uint32_t>(text.size()));
    for (char16_t c : text) {
        U16(static_cast<std::uint16_t>(c));
    }
}

void ByteWriter::Begin(FrameType type, std::uint64_t request_id) {
    bytes_.clear();
    U32(0);
    U8(static_cast<std::uint8_t>(type));
    U64(request_id);
}

void ByteWriter::Finish() {
    // The body length excludes the prefix: Begin plus 3 payload bytes makes 4 + 9 + 3 = 16 bytes,
    // so 12 goes into the prefix as 0C 00 00 00.
    const auto body = static_cast<std::uint32_t>(bytes_.size() - kLengthPrefix);
    for (std::size_t i = 0; i < kLengthPrefix; ++i) {
        bytes_[i] = static_cast<std::uint8_t>(body >> (8 * i));
    }
}

std::uint64_t ByteReader::Le(std::size_t n) {
    // pos_ never passes data_.size(), so the subtraction cannot wrap; a failed read consumes
    // nothing and returns 0.
    if (!ok_ || data_.size() - pos_ < n) {
        ok_ = false;
        return 0;
    }
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) {
        v |= std::uint64_t{data_[pos_ + i]} << (8 * i);
    }
    pos_ += n;
    return v;
}

GUID ByteReader::Guid() {
    GUID g;
    std::uint32_t d1 = 0;
    for (int i = 0; i < 4; ++i) {
        d1 = (d1 << 8) | U8();
    }
    g.Data1 = d1;
    g.Data2 = static_cast<std::uint16_t>((U8() << 8) | U8());
    g.Data3 = static_cast<std::uint16_t>((U8() << 8) | U8());
    for (auto& b : g.Data4) {
        b = U8();
    }
    return g;
}

std::u16string ByteReader::U16String() {
    const std::uint32_t count = Count(2);
    std::u16string text;
    text.reserve(count);
    for (std::uint32_t i = 0; i < count && ok_; ++i) {
        text.push_back(static_cast<char16_t>(U16()));
    }
    return ok_ ? text : std::u16string();
}

std::uint32_t ByteReader::Count(std::size_t min_item_size) {
    const std::uint32_t count = U32();
    // Dividing instead of multiplying keeps the check from overflowing: with 10 bytes left and
    // 2-byte items, a count of 6 fails and 5 passes.
    if (ok_ && min_item_size > 0 && count > remaining() / min_item_size) {
        ok_ = false;
    }
    return ok_ ? count : 0;
}

bool FrameDecoder::Feed(std::span<const std::uint8_t> data) {
    auto space = Space(data.size());
    if (!data.empty()) {
        std::memcpy(space.data(), data.data(), data.size());
    }
    return Commit(data.size());
}

std::span<std::uint8_t> FrameDecoder::Space(std::size_t size) {
    // An empty buffer rewinds for free. Data moves to the front only when the tail is too short:
    // with start_ 100, end_ 120, size 128 and 16 asked, 8 < 16, so the 20 bytes move down and 108
    // are free.
    if (start_ == end_) {
        start_ = end_ = 0;
    } else if (start_ > 0 && buffer_.size() - end_ < size) {
        std::memmove(buffer_.data(), buffer_.data() + start_, end_ - start_);
        end_ -= start_;
        start_ = 0;
    }
    if (buffer_.size() - end_ < size) {
        buffer_.resize(end_ + size);
    }
    return {buffer_.data() + end_, buffer_.size() - end_};
}

bool FrameDecoder::Commit(std::size_t size) {
    end_ += size;
    return !failed();
}

std::optional<Frame> FrameDecoder::Next() {
    if (failed()) {
        return std::nullopt;
    }
    const std::size_t available = end_ - start_;
    if (available < kLengthPrefix) {
        return std::nullopt;
    }
    const std::uint8_t* p = buffer_.data() + start_;
    const std::uint32_t body = std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) |
                               (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
    // The length is judged as soon as its 4 bytes are here, so an oversized frame fails without
    // its body being buffered; setting problem_ is what makes the failure permanent.
    if (body < kFrameHeaderBody || body > max_body_) {
        problem_ = (body < kFrameHeaderBody ? "frame shorter than its header (" : "oversized frame (") +
                   std::to_string(body) + " bytes)";
        return std::nullopt;
    }
    if (available == kLengthPrefix) {
        return std::nullopt;
    }
    if (!IsKnownFrameType(p[kLengthPrefix])) {
        problem_ = "unknown frame type " + std::to_string(p[kLengthPrefix]);
        return std::nullopt;
    }
    if (available - kLengthPrefix < body) {
        return std::nullopt;
    }
    ByteReader header(std::span<const std::uint8_t>(p + kLengthPrefix, kFrameHeaderBody));
    Frame frame;
    frame.type = static_cast<FrameType>(header.U8());
    frame.request_id = header.U64();
    const std::uint8_t* payload = p + kLengthPrefix + kFrameHeaderBody;
    frame.payload.assign(payload, payload + (body - kFrameHeaderBody));
    // Bytes are consumed only here, after the whole frame is copied out; every earlier return
    // leaves start_ where it was.
    start_ += kLengthPrefix + body;
    return frame;
}

}  // namespace kaldera::rpc
