#include "mailnet/mime_encoded_word.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <optional>

#include "platform/inet/ascii_text.h"

namespace quillet::mime {

namespace {

constexpr std::string_view kWhiteSpace = " \t\r\n";
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// B encoding: base64, characters outside the alphabet skipped, missing padding tolerated.
std::string DecodeB(std::string_view text) {
    std::string out;
    unsigned bits = 0;
    int count = 0;
    for (char ch : text) {
        int value = -1;
        if (ch >= 'A' && ch <= 'Z') {
            value = ch - 'A';
        } else if (ch >= 'a' && ch <= 'z') {
            value = ch - 'a' + 26;
        } else if (ch >= '0' && ch <= '9') {
            value = ch - '0' + 52;
        } else if (ch == '+') {
            value = 62;
        } else if (ch == '/') {
            value = 63;
        }
        if (value < 0) {
            continue;
        }
        bits = (bits << 6) | static_cast<unsigned>(value);
        if (++count % 4 != 1) {
            const int shift = 2 * (4 - (count % 4 == 0 ? 4 : count % 4));
            out += static_cast<char>((bits >> shift) & 0xFF);
        }
    }
    return out;
}

struct EncodedWord {
    std::string_view charset;  // without a language
    std::string bytes;         // decoded from Q or B, still in the charset
    size_t end = 0;            // just past its "?="
};

// The encoded word that begins at text[at] ("=?"), if it is one.
std::optional<EncodedWord> ParseEncodedWord(std::string_view text, size_t at) {
    const size_t charsetStart = at + 2;
    const size_t charsetEnd = text.find('?', charsetStart);
    if (charsetEnd == std::string_view::npos || charsetEnd == charsetStart || charsetEnd + 2 >= text.size() ||
        text[charsetEnd + 2] != '?') {
        return std::nullopt;
    }
    std::string_view charset = text.substr(charsetStart, charsetEnd - charsetStart);
    const char encoding = text[charsetEnd + 1];
    if (charset.find_first_of(kWhiteSpace) != std::string_view::npos ||
        (encoding != 'Q' && encoding != 'q' && encoding != 'B' && encoding != 'b')) {
        return std::nullopt;
    }
    const size_t payloadStart = charsetEnd + 3;
    const size_t payloadEnd = text.find("?=", payloadStart);
    if (payloadEnd == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view payload = text.substr(payloadStart, payloadEnd - payloadStart);
    if (payload.find_first_of(kWhiteSpace) != std::string_view::npos) {
        return std::nullopt;
    }
    charset = charset.substr(0, charset.find('*'));  // RFC 2231 language
    return EncodedWord{
        charset, encoding == 'Q' || encoding == 'q' ? DecodeHexEscapes(payload, '=', true) : DecodeB(payload),
        payloadEnd + 2};
}

class Converter {
public:
    explicit Converter(std::string_view charset) {
        const std::string name(charset);
        handle_ = ::iconv_open("UTF-8", name.c_str());
        if (handle_ == kNone) {
            // Names such as "latin-1" that iconv knows only without their dashes.
            std::string plain;
            std::copy_if(name.begin(), name.end(), std::back_inserter(plain),
                         [](char ch) { return ch != '-' && ch != '_'; });
            handle_ = ::iconv_open("UTF-8", plain.c_str());
        }
    }
    ~Converter() {
        if (handle_ != kNone) {
            ::iconv_close(handle_);
        }
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    bool valid() const { return handle_ != kNone; }

    std::string Convert(std::string_view bytes) {
        std::string out;
        char* in = const_cast<char*>(bytes.data());
        size_t inLeft = bytes.size();
        char buffer[256];
        while (inLeft > 0) {
            char* next = buffer;
            size_t outLeft = sizeof buffer;
            const size_t done = ::iconv(handle_, &in, &inLeft, &next, &outLeft);
            const int error = errno;
            out.append(buffer, static_cast<size_t>(next - buffer));
            if (done != static_cast<size_t>(-1) || error == E2BIG) {
                continue;
            }
            // An invalid sequence: its first byte goes as U+FFFD. One cut at the end: all of it.
            out += kReplacement;
            if (error == EILSEQ) {
                ++in;
                --inLeft;
            } else {
                inLeft = 0;
            }
        }
        // A stateful charset (ISO-2022-JP) may still owe its last shift.
        for (;;) {
            char* next = buffer;
            size_t outLeft = sizeof buffer;
            const size_t done = ::iconv(handle_, nullptr, nullptr, &next, &outLeft);
            out.append(buffer, static_cast<size_t>(next - buffer));
            if (done != static_cast<size_t>(-1) || errno != E2BIG) {
                return out;
            }
        }
    }

private:
    static inline const iconv_t kNone = reinterpret_cast<iconv_t>(-1);
    iconv_t handle_ = kNone;
};

int HexValue(char ch) {
    if (ch >= '0' && ch <= '9') {
        return ch - '0';
    }
    if (ch >= 'a' && ch <= 'f') {
        return ch - 'a' + 10;
    }
    return ch >= 'A' && ch <= 'F' ? ch - 'A' + 10 : -1;
}

}  // namespace

std::string DecodeHexEscapes(std::string_view text, char marker, bool underscoreBlank) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        const int high = text[i] == marker && i + 2 < text.size() ? HexValue(text[i + 1]) : -1;
        const int low = high >= 0 ? HexValue(text[i + 2]) : -1;
        if (low >= 0) {
            out += static_cast<char>(high * 16 + low);
            i += 2;
        } else {
            out += underscoreBlank && text[i] == '_' ? ' ' : text[i];
        }
    }
    return out;
}

std::string ConvertToUtf8(std::string_view bytes, std::string_view charset) {
    if (charset.empty() || bytes.empty()) {
        return std::string(bytes);
    }
    Converter converter(charset);
    return converter.valid() ? converter.Convert(bytes) : std::string(bytes);
}

std::string DecodeEncodedWords(std::string_view text) {
    std::string out;
    size_t literal = 0;  // start of the text not yet copied
    size_t from = 0;
    bool afterWord = false;
    // The bytes of a run of adjacent words in one charset, converted together: mail programs split a
    // long name into words wherever a line ends, inside a multi-byte character too.
    std::string_view runCharset;
    std::string run;
    const auto endRun = [&] {
        out += ConvertToUtf8(run, runCharset);
        run.clear();
    };
    for (size_t at; (at = text.find("=?", from)) != std::string_view::npos;) {
        std::optional<EncodedWord> word = ParseEncodedWord(text, at);
        if (!word) {
            from = at + 1;
            continue;
        }
        const std::string_view between = text.substr(literal, at - literal);
        // Only white space between two encoded words: it separates them and is no part of the text.
        const bool adjacent = afterWord && between.find_first_not_of(kWhiteSpace) == std::string_view::npos;
        if (!adjacent || !kaldera::inet::EqualsNoCase(word->charset, runCharset)) {
            endRun();
        }
        if (!adjacent) {
            out += between;
        }
        runCharset = word->charset;
        run += word->bytes;
        literal = from = word->end;
        afterWord = true;
    }
    endRun();
    out += text.substr(literal);
    return out;
}

}  // namespace quillet::mime
