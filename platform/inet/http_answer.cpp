// See http_answer.h. Failure texts are libcurl's where libcurl fails the same answer, so a log reads
// the same whichever path fetched.
#include "platform/inet/http_answer.h"

#include <algorithm>
#include <optional>

#include "platform/inet/ascii_text.h"

namespace kaldera::inet {
namespace {

// More codings than this in one answer's Transfer-Encoding are refused, as libcurl refuses them.
constexpr unsigned kMaxCodings = 5;
// A chunk size has at most this many hex digits.
constexpr std::size_t kMaxHexDigits = 16;
// libcurl's buffer for one trailer line: the line, its CR LF and a terminating NUL fit in it.
constexpr std::size_t kTrailerBuffer = 4096;

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// The C locale's white space, as libcurl trims header values.
bool IsSpace(char c) {
    return IsBlank(c) || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// `text` without the characters `trimmed` takes at either end.
std::string_view Trim(std::string_view text, bool (*trimmed)(char)) {
    while (!text.empty() && trimmed(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && trimmed(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// Whether a head's first line may still become "HTTP/": libcurl refuses any other start as an
// answer of HTTP/0.9 (no head at all) as soon as the first bytes show it.
bool MayBeStatusLine(std::string_view line) {
    const std::size_t n = std::min<std::size_t>(line.size(), 5);
    return StartsWithNoCase(std::string_view("HTTP/").substr(0, n), line.substr(0, n));
}

}  // namespace

AnswerReader::AnswerReader(std::string& body, std::size_t max_bytes, bool stop_at_redirect, HeadTally& tally)
    : body_(body), max_bytes_(max_bytes), stop_at_redirect_(stop_at_redirect), tally_(tally) {}

AnswerReader::Progress AnswerReader::Fail(std::string error) {
    error_ = std::move(error);
    phase_ = Phase::kFailed;
    return Progress::kFailed;
}

AnswerReader::Progress AnswerReader::Feed(std::string_view bytes) {
    switch (phase_) {
        case Phase::kHead:
            return Head(bytes);
        case Phase::kDone:
            return Progress::kDone;
        case Phase::kFailed:
            return Progress::kFailed;
        default:
            return Body(bytes);
    }
}

AnswerReader::Progress AnswerReader::End() {
    switch (phase_) {
        case Phase::kHead:
            // Nothing of a head but the unfinished line, or no head after the 1xx ones.
            if (lines_ == 0) {
                return Fail("Empty reply from server");
            }
            // libcurl takes a head cut short after its status line as the whole answer; RFC 9112 (8)
            // calls a message whose head did not arrive intact incomplete, and so does this client.
            return Fail("Connection closed before the end of the headers");
        case Phase::kLength:
            // libcurl does not count the shortfall of a redirect's body, which it reads only to pass it.
            if (discard_) {
                phase_ = Phase::kDone;
                return Progress::kDone;
            }
            return Fail("transfer closed with " + std::to_string(left_) + " bytes remaining to read");
        case Phase::kChunks:
            // libcurl counts the chunks as ended once the final CR has come, before its LF.
            if (chunk_ == Chunk::kStop) {
                phase_ = Phase::kDone;
                return Progress::kDone;
            }
            return Fail("transfer closed with outstanding read data remaining");
        case Phase::kToEnd:
            // An interim status taken as the answer (101) with nothing after its head is no answer.
            if (status_ < 200 && body_.empty()) {
                return Fail("Empty reply from server");
            }
            phase_ = Phase::kDone;
            return Progress::kDone;
        case Phase::kFailed:
            return Progress::kFailed;
        default:
            phase_ = Phase::kDone;
            return Progress::kDone;
    }
}

AnswerReader::Progress AnswerReader::Head(std::string_view& bytes) {
    while (phase_ == Phase::kHead) {
        const std::size_t end = bytes.find('\n');
        const std::size_t take = end == std::string_view::npos ? bytes.size() : end + 1;
        // libcurl keeps one line in a buffer of kMaxHeadLine bytes with room for a terminating NUL.
        if (line_.size() + take >= kMaxHeadLine) {
            return Fail("Too long response header line: " + std::to_string(line_.size() + take) + " bytes");
        }
        if (end == std::string_view::npos) {
            line_.append(bytes);
            if (lines_ == 0 && !MayBeStatusLine(line_)) {
                return Fail("Received HTTP/0.9 when not allowed");
            }
            return Progress::kMore;
        }
        std::string_view line = bytes.substr(0, take);
        bytes.remove_prefix(take);
        if (!line_.empty()) {
            line_.append(line);
            line = line_;
        }
        const bool read = HeadLine(line);
        line_.clear();
        if (!read) {
            return Progress::kFailed;
        }
    }
    return phase_ == Phase::kDone ? Progress::kDone : Body(bytes);
}

// One whole line of a head, its line end included.
bool AnswerReader::HeadLine(std::string_view line) {
    // Every byte of every line of every head counts, the blank line and 1xx heads included.
    tally_.bytes += line.size();
    if (tally_.bytes > kMaxHeadBytes) {
        Fail("Too large response headers: " + std::to_string(tally_.bytes) + " > " +
             std::to_string(kMaxHeadBytes));
        return false;
    }
    if (lines_ == 0) {
        return StatusLine(line);
    }
    // A line that starts with CR ends the head as a blank line does, as in libcurl.
    if (line.front() == '\r' || line.front() == '\n') {
        if (status_ >= 100 && status_ < 200 && status_ != 101) {
            lines_ = 0;  // an interim answer: the real one's head follows
            return true;
        }
        return EndOfFinalHead();
    }
    ++lines_;
    if (line.find('\0') != std::string_view::npos) {
        Fail("Nul byte in header");
        return false;
    }
    // A line folded onto the one before it starts with a blank, which the first field of a head
    // cannot, nor the first of the fetch. libcurl keeps each field line up to its first CR, which
    // must hold the colon.
    const bool folded = IsBlank(line.front());
    if (folded ? lines_ == 2 && line.find(':') == std::string_view::npos
               : line.substr(0, line.find('\r')).find(':') == std::string_view::npos) {
        Fail("Header without colon");
        return false;
    }
    if (folded && !tally_.any_field) {
        Fail("Folded header line with no header before it");
        return false;
    }
    tally_.any_field = true;
    return Field(line);
}

// libcurl reads the status line with sscanf and takes much that RFC 9112 (4) does not: a version
// other than 1.x ("HTTP/2", "HTTP/2.0"), blanks and signs before the numbers, and any line that
// begins "HTTP/" it cannot read at all, as 200. This client takes "HTTP/1." DIGIT SP 3DIGIT with no
// fourth digit, and a minor version above 1 as 1.1 where libcurl refuses it (RFC 9112, 2.3).
bool AnswerReader::StatusLine(std::string_view line) {
    if (!MayBeStatusLine(line)) {
        Fail("Received HTTP/0.9 when not allowed");
        return false;
    }
    if (line.size() < 9 || line.substr(0, 7) != "HTTP/1." || !IsDigit(line[7]) || line[8] != ' ') {
        Fail("Unsupported HTTP version in response");
        return false;
    }
    const std::string_view code = line.substr(9, 3);
    // Every line ends in its LF, so a complete code has a byte after it.
    if (line.size() < 13 || !std::all_of(code.begin(), code.end(), IsDigit) || IsDigit(line[12]) ||
        code < "100") {
        Fail("Unsupported response code in HTTP response");
        return false;
    }
    if (line.find('\0') != std::string_view::npos) {
        Fail("Nul byte in header");
        return false;
    }
    lines_ = 1;
    status_ = static_cast<long>(*ParseUnsigned(code, 10));
    http10_ = line[7] == '0';
    close_marked_ = http10_;
    // Interim answers, 204 and 304 have no body: their length and codings are not looked at.
    bodyless_ = (status_ >= 100 && status_ < 200) || status_ == 204 || status_ == 304;
    has_length_ = false;
    has_transfer_coding_ = false;
    last_coding_chunked_ = false;
    chunked_seen_ = false;
    codings_ = 0;
    unsupported_coding_.clear();
    location_.clear();
    return true;
}

// Fields are known by their name and colon at the start of the line, in any case, as libcurl knows
// them; folded continuation lines are no field.
bool AnswerReader::Field(std::string_view line) {
    constexpr std::string_view kLength = "Content-Length:";
    constexpr std::string_view kCoding = "Transfer-Encoding:";
    constexpr std::string_view kLocation = "Location:";
    constexpr std::string_view kConnection = "Connection:";
    if (!bodyless_ && StartsWithNoCase(line, kLength)) {
        return ContentLength(line.substr(kLength.size()));
    }
    if (!bodyless_ && StartsWithNoCase(line, kCoding)) {
        return TransferEncoding(line.substr(kCoding.size()));
    }
    if (StartsWithNoCase(line, kConnection)) {
        Connection(line.substr(kConnection.size()));
    }
    if (status_ >= 300 && status_ < 400 && location_.empty() && StartsWithNoCase(line, kLocation)) {
        // As libcurl copies a value: white space skipped, then up to the first CR or LF, trimmed.
        const std::string_view value = Trim(line.substr(kLocation.size()), IsSpace);
        location_ = Trim(value.substr(0, value.find_first_of("\r\n")), IsSpace);
    }
    return true;
}

// libcurl's reading of a Connection field, by words anywhere in the value up to its first CR (or
// LF): on HTTP/1.0 one that holds "keep-alive" keeps the connection open, else one that holds
// "close" marks it as ending after this answer; the last such field counts.
void AnswerReader::Connection(std::string_view value) {
    const std::size_t cr = value.find('\r');
    value = value.substr(0, cr != std::string_view::npos ? cr : value.find('\n'));
    auto holds = [value](std::string_view word) {
        for (std::size_t at = 0; at + word.size() <= value.size(); ++at) {
            if (StartsWithNoCase(value.substr(at), word)) {
                return true;
            }
        }
        return false;
    };
    if (http10_ && holds("keep-alive")) {
        close_marked_ = false;
    } else if (holds("close")) {
        close_marked_ = true;
    }
}

// A list of one decimal length, repeated or not ("6, 6": RFC 9110, 8.6). libcurl reads the leading
// digits of the last Content-Length and passes over what follows them, a sign, and an overflow
// (then reading to the end of the stream); RFC 9110 and RFC 9112 (6.3) call each of those and two
// different lengths an invalid answer, and so does this client.
bool AnswerReader::ContentLength(std::string_view value) {
    // The line's own end goes; blanks around the list and its elements are the only white space
    // taken (libcurl, too, refuses a CR or LF before the digits).
    value.remove_suffix(1);
    if (!value.empty() && value.back() == '\r') {
        value.remove_suffix(1);
    }
    value = Trim(value, IsBlank);
    std::optional<std::uint64_t> length;
    bool first = true;
    for (;;) {
        const std::size_t comma = value.find(',');
        const std::string_view element = Trim(value.substr(0, comma), IsBlank);
        if (!element.empty() || first) {
            const std::optional<std::uint64_t> number = ParseUnsigned(element, 10);
            if (!number || (length && *number != *length)) {
                Fail("Invalid Content-Length: value");
                return false;
            }
            length = number;
        }
        first = false;
        if (comma == std::string_view::npos) {
            break;
        }
        value.remove_prefix(comma + 1);
    }
    if (has_length_ && length_ != *length) {
        Fail("Invalid Content-Length: value");
        return false;
    }
    has_length_ = true;
    length_ = *length;
    return true;
}

// The codings, split as libcurl splits them. The body is framed by chunks when chunked is the last
// coding (RFC 9112, 6.3; identity, libcurl's no-op, does not count); libcurl takes chunks wherever
// chunked stands. No other coding is decoded here: a body that arrives under one fails (libcurl
// decodes gzip, deflate, br and zstd, which nobody asked the server for).
bool AnswerReader::TransferEncoding(std::string_view value) {
    has_transfer_coding_ = true;
    std::size_t at = 0;
    do {
        while (at < value.size() && (IsBlank(value[at]) || value[at] == ',')) {
            ++at;
        }
        const std::size_t start = at;
        std::size_t length = 0;
        for (; at < value.size() && value[at] != ','; ++at) {
            if (!IsSpace(value[at])) {
                length = at - start + 1;
            }
        }
        const std::string_view coding = value.substr(start, length);
        if (EqualsNoCase(coding, "chunked")) {
            last_coding_chunked_ = true;
            chunked_seen_ = true;
        } else if (!coding.empty()) {
            if (codings_++ >= kMaxCodings) {
                Fail("Reject response due to more than " + std::to_string(kMaxCodings) +
                     " content encodings");
                return false;
            }
            if (!EqualsNoCase(coding, "identity") && !EqualsNoCase(coding, "none")) {
                last_coding_chunked_ = false;
                if (unsupported_coding_.empty()) {
                    unsupported_coding_ = coding;
                }
            }
        }
    } while (at < value.size());
    // Without chunks so far only the end of the stream can end the body: libcurl marks the
    // connection as ending after this answer.
    if (!chunked_seen_) {
        close_marked_ = true;
    }
    return true;
}

bool AnswerReader::EndOfFinalHead() {
    // Chunks before another coding frame nothing here, and libcurl, which reads the chunks, fails
    // such an answer when they do not come: no answer of that kind counts.
    if (has_transfer_coding_ && chunked_seen_ && !last_coding_chunked_) {
        Fail("Unsupported transfer coding: " + unsupported_coding_);
        return false;
    }
    // A redirect to follow: its body is read as libcurl reads it before it follows, by its framing
    // and kept nowhere. Where libcurl takes the connection as ending after the answer, the first
    // byte of the body ends it, whatever the framing; otherwise the body's chunks must be whole and
    // well formed, and a length is waited for but not missed when the stream ends short of it.
    if (stop_at_redirect_ && status_ >= 300 && status_ < 400 && !location_.empty()) {
        redirect_ = location_;
        discard_ = true;
    }
    if (status_ == 204 || status_ == 304) {
        phase_ = Phase::kDone;
    } else if (bodyless_) {
        phase_ = Phase::kToEnd;  // 101 without an upgrade asked for: libcurl reads on to the end
    } else if (has_transfer_coding_) {
        // Codings make the length meaningless; without chunks only the end of the stream ends it.
        phase_ = last_coding_chunked_ ? Phase::kChunks : Phase::kToEnd;
    } else if (has_length_) {
        left_ = length_;
        phase_ = left_ == 0 ? Phase::kDone : Phase::kLength;
    } else {
        phase_ = Phase::kToEnd;
    }
    // An HTTP/1.1 body that only the end of the stream ends marks the connection as ending too.
    close_marked_ = close_marked_ || (phase_ == Phase::kToEnd && !http10_);
    return true;
}

// A trailer line is kept as a field line is: a colon in it, or folded onto a field before it; and
// no NUL (libcurl's store of fields ends the line there).
bool AnswerReader::TrailerLineEnds() {
    if (trailer_ + 3 > kTrailerBuffer) {
        Fail("Out of memory in chunked-encoding");
        return false;
    }
    const bool folded = IsBlank(trailer_first_);
    if (trailer_nul_ || (folded ? !tally_.any_field : !trailer_colon_)) {
        Fail("Failed reading the chunked-encoded stream");
        return false;
    }
    tally_.any_field = true;
    trailer_ = 0;
    trailer_colon_ = false;
    trailer_nul_ = false;
    return true;
}

bool AnswerReader::Deliver(std::string_view bytes) {
    if (bytes.empty() || discard_) {
        return true;
    }
    if (!unsupported_coding_.empty()) {
        Fail("Unsupported transfer coding: " + unsupported_coding_);
        return false;
    }
    if (max_bytes_ != 0 && body_.size() + bytes.size() >= max_bytes_) {
        body_.append(bytes.substr(0, max_bytes_ - body_.size()));
        phase_ = Phase::kDone;
        return false;
    }
    body_.append(bytes);
    return true;
}

AnswerReader::Progress AnswerReader::Body(std::string_view bytes) {
    if (discard_ && close_marked_ && !bytes.empty()) {
        phase_ = Phase::kDone;
        return Progress::kDone;
    }
    switch (phase_) {
        case Phase::kLength: {
            const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(left_, bytes.size()));
            left_ -= take;
            if (Deliver(bytes.substr(0, take)) && left_ == 0) {
                phase_ = Phase::kDone;
            }
            break;
        }
        case Phase::kToEnd:
            Deliver(bytes);
            break;
        case Phase::kChunks:
            return Chunks(bytes);
        default:
            break;
    }
    return phase_ == Phase::kDone     ? Progress::kDone
           : phase_ == Phase::kFailed ? Progress::kFailed
                                      : Progress::kMore;
}

// The chunk framing as libcurl reads it: a size of at most 16 hex digits below 2^63, anything up to
// the LF after it (extensions), the data, any CRs and an LF, and after the last chunk trailer lines
// up to a blank line.
AnswerReader::Progress AnswerReader::Chunks(std::string_view bytes) {
    constexpr const char* kBad = "Malformed encoding found in chunked-encoding";
    std::size_t i = 0;
    while (i < bytes.size()) {
        const char c = bytes[i];
        switch (chunk_) {
            case Chunk::kHex:
                if (IsHexDigit(c)) {
                    if (hex_.size() == kMaxHexDigits) {
                        return Fail("Too long hexadecimal number in chunked-encoding");
                    }
                    hex_ += c;
                    ++i;
                } else {
                    const std::optional<std::uint64_t> size = ParseUnsigned(hex_, 16);
                    if (!size) {
                        return Fail("Illegal or missing hexadecimal sequence in chunked-encoding");
                    }
                    chunk_left_ = *size;
                    hex_.clear();
                    chunk_ = Chunk::kLineEnd;
                }
                break;
            case Chunk::kLineEnd:
                if (c == '\n') {
                    chunk_ = chunk_left_ == 0 ? Chunk::kTrailer : Chunk::kData;
                }
                ++i;
                break;
            case Chunk::kData: {
                const std::size_t take =
                    static_cast<std::size_t>(std::min<std::uint64_t>(chunk_left_, bytes.size() - i));
                if (!Deliver(bytes.substr(i, take))) {
                    return phase_ == Phase::kDone ? Progress::kDone : Progress::kFailed;
                }
                chunk_left_ -= take;
                i += take;
                if (chunk_left_ == 0) {
                    chunk_ = Chunk::kDataEnd;
                }
                break;
            }
            case Chunk::kDataEnd:
                if (c == '\n') {
                    chunk_ = Chunk::kHex;
                } else if (c != '\r') {
                    return Fail(kBad);
                }
                ++i;
                break;
            case Chunk::kTrailer:
                if (c == '\r' || c == '\n') {
                    if (trailer_ == 0) {
                        chunk_ = Chunk::kTrailerEnd;  // looked at again there
                        break;
                    }
                    if (!TrailerLineEnds()) {
                        return Progress::kFailed;
                    }
                    chunk_ = Chunk::kTrailerCr;
                    if (c == '\n') {
                        break;  // looked at again there
                    }
                } else {
                    if (++trailer_ + 1 > kTrailerBuffer) {
                        return Fail("Out of memory in chunked-encoding");
                    }
                    trailer_first_ = trailer_ == 1 ? c : trailer_first_;
                    trailer_colon_ = trailer_colon_ || c == ':';
                    trailer_nul_ = trailer_nul_ || c == '\0';
                }
                ++i;
                break;
            case Chunk::kTrailerCr:
                if (c != '\n') {
                    return Fail(kBad);
                }
                chunk_ = Chunk::kTrailerEnd;
                ++i;
                break;
            case Chunk::kTrailerEnd:
                // After a trailer line's end: another trailer line, or the blank line's CR or LF.
                if (c != '\r' && c != '\n') {
                    chunk_ = Chunk::kTrailer;
                    break;
                }
                if (c == '\r') {
                    ++i;
                }
                chunk_ = Chunk::kStop;
                break;
            case Chunk::kStop:
                if (c != '\n') {
                    return Fail(kBad);
                }
                phase_ = Phase::kDone;
                return Progress::kDone;
        }
    }
    return Progress::kMore;
}

}  // namespace kaldera::inet
