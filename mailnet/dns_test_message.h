// A DNS response written byte by byte for the client's tests and the fuzz seeds: header, the question
// as the client sends it, then records in section order. Not part of the library.
#pragma once

#include <cstdint>
#include <string>

namespace quillet::testing {

// `dotted` as length-prefixed labels ending in a zero byte ("" is the root).
inline std::string DnsName(const std::string& dotted) {
    std::string out;
    size_t start = 0;
    while (start < dotted.size()) {
        size_t dot = dotted.find('.', start);
        if (dot == std::string::npos) {
            dot = dotted.size();
        }
        out += static_cast<char>(dot - start);
        out += dotted.substr(start, dot - start);
        start = dot + 1;
    }
    out += '\0';
    return out;
}

// A compression pointer to `offset`.
inline std::string DnsPointer(int offset) {
    return std::string{static_cast<char>(0xC0 | (offset >> 8)), static_cast<char>(offset & 0xFF)};
}

inline std::string Be16(unsigned value) {
    return std::string{static_cast<char>((value >> 8) & 0xFF), static_cast<char>(value & 0xFF)};
}

inline std::string Be32(uint32_t value) {
    return Be16(value >> 16) + Be16(value & 0xFFFF);
}

inline std::string CharString(const std::string& text) {
    return static_cast<char>(text.size()) + text;
}

class DnsResponse {
public:
    // Header flags: QR, and AA when `authoritative`; RCODE in the low bits of byte 3.
    DnsResponse(const std::string& qname, int qtype, bool authoritative = true, int rcode = 0)
        : question_(DnsName(qname) + Be16(static_cast<unsigned>(qtype)) + Be16(1)),
          flags_(static_cast<char>(0x80 | (authoritative ? 0x04 : 0))),
          rcode_(static_cast<char>(rcode)) {}

    // Length of the question the client sent for this name: header + name + type + class.
    int QuestionLength() const { return 12 + static_cast<int>(question_.size()); }
    // Offset of the question name in the message (for compression pointers).
    static constexpr int kQuestionName = 12;
    int Size() const { return QuestionLength() + static_cast<int>(records_.size()); }

    // One record; `owner` is already encoded (DnsName or DnsPointer). Sections must come in order:
    // every answer, then authority, then additional.
    DnsResponse& Add(int section, const std::string& owner, int type, uint32_t ttl,
                     const std::string& rdata) {
        records_ += owner + Be16(static_cast<unsigned>(type)) + Be16(1) + Be32(ttl) +
                    Be16(static_cast<unsigned>(rdata.size())) + rdata;
        ++counts_[section - 101];
        return *this;
    }
    // Raw bytes after the records (for truncation cases).
    DnsResponse& Raw(const std::string& bytes) {
        records_ += bytes;
        return *this;
    }
    // Overrides a header count (to claim more records than there are).
    DnsResponse& Count(int section, int count) {
        counts_[section - 101] = count;
        return *this;
    }

    std::string Bytes() const {
        std::string header = std::string{'\x86', '\x39', flags_, rcode_} + Be16(1) + Be16(counts_[0]) +
                             Be16(counts_[1]) + Be16(counts_[2]);
        return header + question_ + records_;
    }
    // With the TCP length prefix.
    std::string Framed() const {
        std::string body = Bytes();
        return Be16(static_cast<unsigned>(body.size())) + body;
    }

private:
    std::string question_;
    char flags_;
    char rcode_;
    std::string records_;
    unsigned counts_[3] = {0, 0, 0};
};

}  // namespace quillet::testing
