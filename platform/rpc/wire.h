// The byte stream between two processes that talk COM: a sequence of frames.
//
// Frame: a 4-byte little-endian length L, then L bytes of body. The body starts with a 1-byte frame
// type and an 8-byte request id; the rest depends on the type (see message.h). A length below the
// body header or above the receiver's maximum is a protocol error: the receiver closes that
// connection, and only that one.
//
// Every integer on the wire is little-endian; a GUID travels as its 16 bytes in registry text order.
// Readers never trust a length: every read is bounds-checked and a short body fails the decode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/guid.h"

namespace kaldera::rpc {

// The largest body a peer may send; anything larger closes the connection before it is buffered.
inline constexpr std::uint32_t kMaxFrameBody = 16u << 20;
// Frame type (1) + request id (8).
inline constexpr std::uint32_t kFrameHeaderBody = 9;
inline constexpr std::size_t kLengthPrefix = 4;

enum class FrameType : std::uint8_t {
    kHello = 1,           // version handshake; the acceptor's answer carries the admission result
    kCall = 2,            // Invoke on an object
    kGetIDsOfNames = 3,   // name -> DISPID on an object
    kQueryInterface = 4,  // does the object answer an IID
    kCreate = 5,          // create an instance of a published class
    kRelease = 6,         // one-way: drop references the sender held on the receiver's objects
    kReply = 7,           // answer to any request, same request id
};

inline bool IsKnownFrameType(std::uint8_t type) {
    return type >= static_cast<std::uint8_t>(FrameType::kHello) &&
           type <= static_cast<std::uint8_t>(FrameType::kReply);
}

// Appends little-endian values to a growing buffer. Begin() reserves the length prefix that Finish()
// fills in, so a frame is built in one buffer and written with one system call.
class ByteWriter {
public:
    void U8(std::uint8_t v) { bytes_.push_back(v); }
    void U16(std::uint16_t v) { Le(v, 2); }
    void U32(std::uint32_t v) { Le(v, 4); }
    void U64(std::uint64_t v) { Le(v, 8); }
    void I32(std::int32_t v) { U32(static_cast<std::uint32_t>(v)); }
    void F64(double v) {
        std::uint64_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        U64(bits);
    }
    void Guid(const GUID& g);
    void Bytes(const void* data, std::size_t size) {
        const auto* p = static_cast<const std::uint8_t*>(data);
        bytes_.insert(bytes_.end(), p, p + size);
    }
    // A UTF-16 string: u32 count of code units, then the units.
    void U16String(std::u16string_view text);

    // Starts a frame: reserves the length prefix and writes the body header.
    void Begin(FrameType type, std::uint64_t request_id);
    // Fills in the length prefix of the frame started by Begin().
    void Finish();

    const std::vector<std::uint8_t>& bytes() const { return bytes_; }
    std::vector<std::uint8_t>& bytes() { return bytes_; }
    void Clear() { bytes_.clear(); }

private:
    void Le(std::uint64_t v, int n) {
        for (int i = 0; i < n; ++i) {
            bytes_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        }
    }
    std::vector<std::uint8_t> bytes_;
};

// Reads values from a received body. After the first failed read every later read fails too and
// ok() is false, so a decoder checks once at the end (or wherever a value steers the decoding).
class ByteReader {
public:
    explicit ByteReader(std::span<const std::uint8_t> data) : data_(data) {}

    std::uint8_t U8() { return static_cast<std::uint8_t>(Le(1)); }
    std::uint16_t U16() { return static_cast<std::uint16_t>(Le(2)); }
    std::uint32_t U32() { return static_cast<std::uint32_t>(Le(4)); }
    std::uint64_t U64() { return Le(8); }
    std::int32_t I32() { return static_cast<std::int32_t>(U32()); }
    double F64() {
        const std::uint64_t bits = U64();
        double v;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    }
    GUID Guid();
    // A UTF-16 string as written by ByteWriter::U16String; a count beyond the remaining bytes fails.
    std::u16string U16String();
    // A count of items that each take at least `min_item_size` bytes; fails when the rest of the body
    // cannot hold that many, so a forged count never drives a large allocation.
    std::uint32_t Count(std::size_t min_item_size);

    bool ok() const { return ok_; }
    bool AtEnd() const { return ok_ && pos_ == data_.size(); }
    std::size_t remaining() const { return ok_ ? data_.size() - pos_ : 0; }
    void Fail() { ok_ = false; }

private:
    std::uint64_t Le(std::size_t n);
    std::span<const std::uint8_t> data_;
    std::size_t pos_ = 0;
    bool ok_ = true;
};

// One received frame: its type, request id and the rest of the body.
struct Frame {
    FrameType type{};
    std::uint64_t request_id = 0;
    std::vector<std::uint8_t> payload;
};

// Splits a byte stream into frames. Feed() takes whatever a read returned; Next() yields complete
// frames in order. A bad length or an unknown frame type puts the decoder in the failed state for
// good (the connection is to be closed); no partial frame is ever yielded.
class FrameDecoder {
public:
    explicit FrameDecoder(std::uint32_t max_body = kMaxFrameBody) : max_body_(max_body) {}

    // False once the stream is known to be malformed.
    bool Feed(std::span<const std::uint8_t> data);
    // Room for at least `size` more bytes at the end of the buffer (possibly more), for a read(2)
    // straight into it; Commit() then accounts the bytes actually read.
    std::span<std::uint8_t> Space(std::size_t size);
    bool Commit(std::size_t size);
    // The next complete frame, or nullopt when more bytes are needed or the stream failed.
    std::optional<Frame> Next();
    bool failed() const { return !problem_.empty(); }
    // What made the stream fail ("oversized frame (N bytes)" ...), empty while it has not.
    const std::string& problem() const { return problem_; }
    // Bytes received and not yet returned as frames.
    std::size_t buffered() const { return end_ - start_; }

private:
    std::uint32_t max_body_;
    std::vector<std::uint8_t> buffer_;  // its size is the capacity; [start_, end_) holds data
    std::size_t start_ = 0;             // first byte not yet returned as a frame
    std::size_t end_ = 0;               // end of the received bytes
    std::string problem_;
};

}  // namespace kaldera::rpc
