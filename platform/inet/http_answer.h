// How the plain-HTTP client judges the bytes of one answer: its heads (1xx ones included), the body's
// framing (length, chunks, or the end of the stream) and when the answer is whole. It judges as
// libcurl does wherever libcurl refuses an answer, and as RFC 9112 does in the few places where
// libcurl takes what the RFC calls broken (each is named beside its rule). No socket here: the
// caller feeds the bytes as they arrive and tells the end of the stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kaldera::inet {

// libcurl's bound on one line of a head, and on all the heads of one request (every head, 1xx and
// redirects included, every byte of every line).
inline constexpr std::size_t kMaxHeadLine = 100 * 1024;
inline constexpr std::size_t kMaxHeadBytes = 300 * 1024;

// What the heads of one fetch (every answer of it, redirects included) have shown so far.
struct HeadTally {
    // Bytes of every line of every head, counted against kMaxHeadBytes.
    std::size_t bytes = 0;
    // Whether any field line (or trailer line) has been read: a folded line needs one before it.
    bool any_field = false;
};

class AnswerReader {
public:
    enum class Progress { kMore, kDone, kFailed };

    // `max_bytes`: the body is kept up to this many bytes and the answer is done then (0: no
    // bound). `stop_at_redirect`: a 3xx answer with a Location is a redirect to follow, whose body
    // is read by its framing and kept nowhere, as libcurl reads it (see EndOfFinalHead). `tally`
    // is the fetch's, kept across its redirects.
    AnswerReader(std::string& body, std::size_t max_bytes, bool stop_at_redirect, HeadTally& tally);

    // The next bytes of the stream; kMore while the answer needs more.
    [[nodiscard]] Progress Feed(std::string_view bytes);
    // The stream ended (the peer closed it) before the answer was done.
    [[nodiscard]] Progress End();

    long status() const { return status_; }
    // The Location of a 3xx answer to follow (stop_at_redirect), else empty.
    const std::string& redirect() const { return redirect_; }
    // Why the answer failed, worded as libcurl words it where it has words for it.
    const std::string& error() const { return error_; }

private:
    enum class Phase : std::uint8_t { kHead, kLength, kToEnd, kChunks, kDone, kFailed };
    // Where the chunk framing stands, byte by byte.
    enum class Chunk : std::uint8_t {
        kHex,
        kLineEnd,
        kData,
        kDataEnd,
        kTrailer,
        kTrailerCr,
        kTrailerEnd,
        kStop
    };

    Progress Fail(std::string error);
    Progress Head(std::string_view& bytes);
    bool HeadLine(std::string_view line);
    bool StatusLine(std::string_view line);
    bool Field(std::string_view line);
    bool TrailerLineEnds();
    void Connection(std::string_view value);
    bool ContentLength(std::string_view value);
    bool TransferEncoding(std::string_view value);
    bool EndOfFinalHead();
    Progress Body(std::string_view bytes);
    Progress Chunks(std::string_view bytes);
    // Keeps body bytes as they are passed on; false once the body is done (max_bytes) or failed.
    bool Deliver(std::string_view bytes);

    std::string& body_;
    std::size_t max_bytes_;
    bool stop_at_redirect_;
    HeadTally& tally_;

    Phase phase_ = Phase::kHead;
    // Of the head being read.
    std::string line_;       // the unfinished line
    std::size_t lines_ = 0;  // complete lines of this head so far
    long status_ = 0;
    bool bodyless_ = false;
    bool has_length_ = false;
    std::uint64_t length_ = 0;
    bool has_transfer_coding_ = false;
    bool last_coding_chunked_ = false;
    bool chunked_seen_ = false;
    unsigned codings_ = 0;
    std::string unsupported_coding_;
    std::string location_;
    std::string redirect_;
    // Whether the answer is HTTP/1.0, and whether libcurl takes the connection as ending after this
    // answer (which decides how much of a redirect's body it reads).
    bool http10_ = false;
    bool close_marked_ = false;
    // The body is a followed redirect's: read by its framing, kept nowhere.
    bool discard_ = false;
    std::string error_;
    // Of the body.
    std::uint64_t left_ = 0;
    Chunk chunk_ = Chunk::kHex;
    std::string hex_;
    std::uint64_t chunk_left_ = 0;
    // Of the trailer line being read: its length, first byte, and whether it has a colon or a NUL.
    std::size_t trailer_ = 0;
    char trailer_first_ = 0;
    bool trailer_colon_ = false;
    bool trailer_nul_ = false;
};

}  // namespace kaldera::inet
