/*
 * Decodes one MIME part held in a byte range of an open message file. DecodeHeaderDetail uses
 * CSearchFILE::FindTextA to find the empty line, hands the header bytes to the inherited
 * DecodeMessageHEAD and records where the body starts. DecodeToFile then picks a body decoder from
 * encodeType. Each decoder runs inside RunDecoder, which seeks to bodyStart, opens a
 * ReplacementFile when a path is given, and passes an OutputSink that sends each decoded chunk to
 * the file, the text, or both. The file position is shared state and every step seeks before it
 * reads; without DecodeHeaderDetail, bodyLength stays 0 and every decode is empty.
 */
#include "mailnet/mime_decode_atch.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string_view>

#include "mailnet/replacement_file.h"

namespace {

// A character's position in this string is its 6-bit base64 value; FindBase64Val searches the copy
// held in base64Alphabet.
constexpr const char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr const char kBinHexAlphabet[] = "!\"#$%&'()*+,-012345689@ABCDEFGHIJKLMNPQRSTUVXYZ[`abcdefhijklmpqr";
// The read size of the copy and base64 loops and the line buffer of FindTextA, which keeps one
// byte back, so a line piece holds at most 511 bytes.
constexpr size_t kBlockSize = 512;

}  // namespace

// Reads the file line by line from start, counting each byte into offset, so the result is an
// absolute file offset. The file position is left wherever the search stopped, so callers seek
// again before they read.
long CSearchFILE::FindTextA(FILE* file, const char* text, long start, int /*flag*/, long length) {
    // An empty text, a missing file or an empty range gives -1 before the file is touched.
    if (file == nullptr || text == nullptr || *text == '\0' || length <= 0) {
        return -1;
    }
    if (std::fseek(file, start, SEEK_SET) != 0) {
        return -1;
    }
    const std::string_view wanted(text);
    const bool emptyLine = text[0] == '\r';
    // The range bounds only where a line may start: a line that starts before limit is searched
    // whole, even past limit.
    const long limit = start + length;
    long offset = start;
    bool lineStart = true;
    char line[kBlockSize];
    while (offset < limit) {
        size_t count = 0;
        int ch = 0;
        // Collects one line, or its first 511 bytes; the LF is kept so the next piece knows
        // whether it starts a new line.
        while (count < kBlockSize - 1 && (ch = getc_unlocked(file)) != EOF) {
            line[count++] = static_cast<char>(ch);
            if (ch == '\n') {
                break;
            }
        }
        // End of file reached before the range ends.
        if (count == 0) {
            break;
        }
        // The rest of a long line is not a line of its own: a boundary or an empty line starts a line.
        if (lineStart) {
            // For "\r" the match is a line whose first byte is CR, the empty line of CR LF files;
            // the offset returned is that CR.
            if (emptyLine) {
                if (line[0] == '\r') {
                    return offset;
                }
            } else if (line[0] == '-') {
                // The text may lie anywhere in the first piece of a '-' line: searching "--b1" in
                // the line "--b1--" returns the offset of its first byte.
                const size_t found = std::string_view(line, count).find(wanted);
                if (found != std::string_view::npos) {
                    return offset + static_cast<long>(found);
                }
            }
        }
        // Only a piece ending in LF closes its line: a 600-byte line is read as 511 bytes and then
        // 89, and the second piece is never searched.
        lineStart = line[count - 1] == '\n';
        offset += static_cast<long>(count);
    }
    return -1;
}

// Where decoded bytes go: the output file and/or the text. A failed file write is remembered.
struct CDecodeATCH::OutputSink {
    FILE* out = nullptr;
    CString* text = nullptr;
    bool failed = false;

    void Put(const char* data, size_t size) {
        if (size == 0) {
            return;
        }
        // A short fwrite marks the sink failed, but later chunks are still written; RunDecoder
        // turns the flag into -351 once the decoder returns.
        if (out != nullptr && std::fwrite(data, 1, size, out) != size) {
            failed = true;
        }
        // The text receives every byte even when the file write failed.
        if (text != nullptr) {
            *text += CString(data, static_cast<int>(size));
        }
    }
};

// InitializeATCH resets the header fields and the range; the alphabets are copied with their
// terminators into the 128-byte members.
CDecodeATCH::CDecodeATCH() : base64Alphabet{}, binHexAlphabet{}, file(nullptr) {
    (void)InitializeATCH(nullptr, 0, 0);
    std::memcpy(base64Alphabet, kBase64Alphabet, sizeof kBase64Alphabet);
    std::memcpy(binHexAlphabet, kBinHexAlphabet, sizeof kBinHexAlphabet);
}

// Only unbinds; the message file stays open for its owner.
CDecodeATCH::~CDecodeATCH() {
    (void)TerminateATCH();
}

// When InitializeDecodeHEAD fails no range member changes. On success the derived positions are
// zeroed, so a bodyStart left by an earlier part is never used before DecodeHeaderDetail runs
// again.
int CDecodeATCH::InitializeATCH(FILE* messageFile, long start, long end) {
    try {
        if (InitializeDecodeHEAD() != 0) {
            return -359;
        }
        file = messageFile;
        partStart = start;
        partEnd = end;
        headerEnd = 0;
        bodyStart = 0;
        bodyLength = 0;
        return 0;
    } catch (...) {
        return -359;
    }
}

int CDecodeATCH::TerminateATCH() {
    return InitializeATCH(nullptr, 0, 0);
}

int CDecodeATCH::DecodeHeaderDetail() {
    try {
        if (file == nullptr) {
            return -355;
        }
        CSearchFILE search;
        // pos is the CR of the first line in the part that begins with CR, so the header is
        // everything before it, the last header line's CR LF included.
        const long pos = search.FindTextA(file, "\r", partStart, 0, partEnd - partStart);
        // FindTextA left the position past the empty line; the header is read again from the
        // part's start.
        if (pos < 0 || std::fseek(file, partStart, SEEK_SET) != 0) {
            return -355;
        }
        const long length = pos - partStart;
        // A part that begins with its empty line has length 0 and takes the else branch, as does
        // any header of 3 bytes or fewer.
        if (length > 3) {
            std::unique_ptr<char[]> header(new (std::nothrow) char[static_cast<size_t>(length) + 1]);
            if (!header) {
                return -357;
            }
            const size_t read = std::fread(header.get(), 1, static_cast<size_t>(length), file);
            // A short read still decodes what arrived; only a read of nothing is -352.
            if (read < 1) {
                return -352;
            }
            header[read] = '\0';
            headerText = header.get();
            if (DecodeMessageHEAD(header.get()) != 0) {
                return -355;
            }
        } else {
            // No header: the fields keep the values they have, and what follows from them is derived
            // as for a header that names nothing (a digest's embedded message is named).
            char none[] = "";
            if (DecodeMessageHEAD(none) != 0) {
                return -355;
            }
        }
        headerEnd = pos;
        // Skips the CR LF of the empty line. For "Subject: x\r\n\r\n" with partEnd 13, pos is 12
        // and bodyStart 14, so bodyLength clamps -1 to 0.
        bodyStart = pos + 2;
        bodyLength = std::max(0L, partEnd - bodyStart);
        return 0;
    } catch (...) {
        return -359;
    }
}

int CDecodeATCH::DecodeToFile(const char* path, CString* text) {
    try {
        if (path != nullptr) {
            // filePath is set before decoding and keeps the path even when the decoder fails or
            // refuses.
            filePath = path;
        }
        // A missing Content-Transfer-Encoding and any name GetEncodeType does not map fall to
        // DecodeBinary, which copies the bytes unchanged.
        switch (GetEncodeType(encodeType)) {
            case kMime7bit:
                return Decode7bit(path, text);
            case kMimeQuotedPrintable:
                return DecodeQuotedPrintable(path, text);
            case kMimeBase64:
                return DecodeBase64(path, text);
            case kMime8bit:
                return Decode8bit(path, text);
            case kMimeBinHex40:
                return DecodeBinHex(path, text);
            default:
                return DecodeBinary(path, text);
        }
    } catch (...) {
        return -359;
    }
}

int CDecodeATCH::RunDecoder(const char* path, CString* text, BodyDecoder decoder) {
    // Checked before anything is touched, so the text is not emptied and no output file is
    // created.
    if (file == nullptr || (path == nullptr && text == nullptr)) {
        return -358;
    }
    // A decode that fails leaves no partial attachment behind: the file is put in place when whole.
    std::optional<quillet::ReplacementFile> out;
    try {
        if (text != nullptr) {
            text->Empty();
        }
        std::clearerr(file);  // an error of an earlier read is no error of this one
        if (std::fseek(file, bodyStart, SEEK_SET) != 0) {
            return -358;
        }
        if (path != nullptr) {
            out.emplace(path);
            if (!out->Open()) {
                return -351;
            }
        }
        // A decoder sees only the sink and never knows whether a file, a text or both receive its
        // bytes.
        OutputSink sink{out ? out->stream() : nullptr, text};
        // A decoder error such as -357 returns before Commit, leaving the destination uncommitted.
        if (int result = (this->*decoder)(sink); result != 0) {
            return result;
        }
        // A body the message file failed to give whole is no decoded attachment.
        if (std::ferror(file)) {
            return -352;
        }
        // Commit runs only after the whole body is decoded and every write succeeded; a failed
        // Commit is also -351.
        if (sink.failed || (out && !out->Commit())) {
            return -351;
        }
        return 0;
    } catch (...) {
        return -359;  // the new file is removed by its owner
    }
}

// 7bit, 8bit and binary share CopyBody, since none of them changes the bytes.
int CDecodeATCH::Decode7bit(const char* path, CString* text) {
    return RunDecoder(path, text, &CDecodeATCH::CopyBody);
}

int CDecodeATCH::Decode8bit(const char* path, CString* text) {
    return RunDecoder(path, text, &CDecodeATCH::CopyBody);
}

int CDecodeATCH::DecodeBinary(const char* path, CString* text) {
    return RunDecoder(path, text, &CDecodeATCH::CopyBody);
}

int CDecodeATCH::DecodeBase64(const char* path, CString* text) {
    return RunDecoder(path, text, &CDecodeATCH::Base64Body);
}

int CDecodeATCH::DecodeQuotedPrintable(const char* path, CString* text) {
    return RunDecoder(path, text, &CDecodeATCH::QuotedPrintableBody);
}

// Refused before RunDecoder, so no output file is created and the text is left as it was.
int CDecodeATCH::DecodeBinHex(const char* /*path*/, CString* /*text*/) {
    return -360;
}

// Copies bodyLength bytes in 512-byte blocks. A short or failed read ends the copy with 0, and
// RunDecoder's ferror check decides whether it was an error.
int CDecodeATCH::CopyBody(OutputSink& sink) {
    char block[kBlockSize];
    for (long remaining = bodyLength; remaining > 0;) {
        const size_t want = std::min(kBlockSize, static_cast<size_t>(remaining));
        const size_t read = std::fread(block, 1, want, file);
        if (read < 1) {
            break;
        }
        sink.Put(block, read);
        remaining -= static_cast<long>(read);
    }
    return 0;
}

int CDecodeATCH::Base64Body(OutputSink& sink) {
    unsigned char block[kBlockSize];
    // One block is enough: at most 512 new characters plus 3 carried over make 128 groups, 384
    // bytes.
    unsigned char decoded[kBlockSize / 4 * 3];
    unsigned char group[4];
    int grouped = 0;  // carries over from one block to the next
    for (long remaining = bodyLength; remaining > 0;) {
        const size_t want = std::min(kBlockSize, static_cast<size_t>(remaining));
        const size_t read = std::fread(block, 1, want, file);
        if (read < 1) {
            break;
        }
        remaining -= static_cast<long>(read);
        size_t produced = 0;
        for (size_t i = 0; i < read; ++i) {
            const unsigned char ch = block[i];
            // Every character outside the alphabet is ignored (RFC 2045): line ends, blanks, tabs of an
            // indented body, stray bytes; a pad stands only in the third or fourth place of a group.
            if (ch == '=' ? grouped < 2 : FindBase64Val(static_cast<char>(ch)) == 255) {
                continue;
            }
            group[grouped++] = ch;
            // A pad does not end the data: after QQ== the next four characters start a new group,
            // so "QQ==QUJD" gives "AABC".
            if (grouped == 4) {
                produced += static_cast<size_t>(DecodeBase64Bytes(group, decoded + produced));
                grouped = 0;
            }
        }
        // Written once per block, so a group split across two blocks comes out with the block that
        // completes it.
        sink.Put(reinterpret_cast<const char*>(decoded), produced);
    }
    return 0;  // an incomplete last group is dropped
}

int CDecodeATCH::QuotedPrintableBody(OutputSink& sink) {
    const size_t size = static_cast<size_t>(bodyLength);
    // The whole body is held at once, twice. Output never outgrows input, because each step writes
    // at most one byte for every byte it consumes.
    std::unique_ptr<char[]> in(new (std::nothrow) char[size + 1]);
    std::unique_ptr<char[]> out(new (std::nothrow) char[size + 1]);
    if (!in || !out) {
        return -357;
    }
    // A short read decodes only what arrived; RunDecoder reports the read error afterwards.
    const size_t read = std::fread(in.get(), 1, size, file);
    const char* data = in.get();
    size_t produced = 0;
    size_t i = 0;
    while (i < read) {
        if (data[i] != '=') {
            out[produced++] = data[i++];
            continue;
        }
        if (i + 1 >= read) {
            break;  // a lone '=' at the end
        }
        const char first = data[i + 1];
        // Only a space, tab or CR after '=' starts a soft break: "x= \t\r\ny" drops everything
        // from '=' through the LF and gives "xy". An '=' followed by LF goes on to the escape
        // checks below.
        if (first == ' ' || first == '\t' || first == '\r') {
            // Soft line break: drop through the next LF.
            const void* lf = std::memchr(data + i + 1, '\n', read - i - 1);
            i = lf != nullptr ? static_cast<size_t>(static_cast<const char*>(lf) - data) + 1 : read;
            continue;
        }
        if (first == '=') {
            // "==41": the first '=' is dropped and "=41" gives "A".
            ++i;  // the second '=' starts the escape
            continue;
        }
        if (i + 2 >= read) {
            break;  // escape cut short by the end of the data
        }
        if (data[i + 2] == '=') {
            // "=4=41" drops "=4", then decodes "=41" as "A".
            i += 2;  // "=c" dropped, the '=' starts the next escape
            continue;
        }
        // The caller has checked i + 2 < read, so both digits exist. "ZZ" or "\ny" give -1, and
        // the '=' is copied as plain text.
        const long value = HexToDec(in.get() + i + 1, 2);
        if (value < 0) {
            out[produced++] = data[i++];  // not an escape: the '=' stands as written
            continue;
        }
        // "=3d" gives 61, the '=' character.
        out[produced++] = static_cast<char>(value & 0xFF);
        i += 3;
    }
    sink.Put(out.get(), produced);
    return 0;
}

// A linear search of the first 64 bytes of base64Alphabet; a NUL gives 255 without a search.
unsigned char CDecodeATCH::FindBase64Val(char c) {
    if (c == '\0') {
        return 255;
    }
    const void* found = std::memchr(base64Alphabet, c, 64);
    return found == nullptr ? 255
                            : static_cast<unsigned char>(static_cast<const char*>(found) - base64Alphabet);
}

// Example "QUJD": Q=16, U=20, J=9, D=3 give the bytes 65, 66, 67, "ABC". A pad maps to 255, so the
// bytes past the returned count carry no meaning.
int CDecodeATCH::DecodeBase64Bytes(unsigned char* in, unsigned char* out) {
    const unsigned a = FindBase64Val(static_cast<char>(in[0]));
    const unsigned b = FindBase64Val(static_cast<char>(in[1]));
    const unsigned c = FindBase64Val(static_cast<char>(in[2]));
    const unsigned d = FindBase64Val(static_cast<char>(in[3]));
    // The cast to unsigned char drops the bits shifted above the low 8.
    out[0] = static_cast<unsigned char>((a << 2) | ((b >> 4) & 0x03));
    out[1] = static_cast<unsigned char>((b << 4) | ((c >> 2) & 0x0F));
    out[2] = static_cast<unsigned char>((c << 6) | (d & 0x3F));
    // The third place decides first: a pad there means one byte, whatever the fourth place holds.
    if (in[2] == '=') {
        return 1;
    }
    return in[3] == '=' ? 2 : 3;
}

// Reads exactly count characters. A NUL among them is not a hex digit and gives -1. "FF" gives 255
// and "a0" gives 160.
long CDecodeATCH::HexToDec(char* digits, int count) {
    long value = 0;
    for (int i = 0; i < count; ++i) {
        const char ch = digits[i];
        int digit = 0;
        if (ch >= '0' && ch <= '9') {
            digit = ch - '0';
        } else if (ch >= 'A' && ch <= 'F') {
            digit = ch - 'A' + 10;
        } else if (ch >= 'a' && ch <= 'f') {
            digit = ch - 'a' + 10;  // RFC 2045 asks decoders to accept lower case
        } else {
            return -1;
        }
        value = value * 16 + digit;
    }
    return value;
}
