#include "mailnet/mime_encode_atch.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "mailnet/attachment_file.h"
#include "mailnet/replacement_file.h"

namespace {

constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kBinHexAlphabet[] = "!\"#$%&'()*+,-012345689@ABCDEFGHIJKLMNPQRSTUVXYZ[`abcdefhijklmpqr";

// Block sizes of the encoders: only the 7bit one shows (how much a failing part has written) and the
// base64 one (57 input bytes make one 76-character line).
constexpr size_t k7bitBlock = 997;
constexpr size_t kQuotedPrintableBlock = 100;
constexpr size_t kBase64Line = 57;
constexpr size_t k8bitBlock = 998;
constexpr size_t kBinaryBlock = 1000;
// A quoted-printable line longer than this is ended with a soft break before the next character.
constexpr size_t kQuotedPrintableLine = 72;

bool WriteAll(FILE* out, const void* data, size_t size) {
    return size == 0 || std::fwrite(data, 1, size, out) == size;
}

}  // namespace

CEncodeATCH::CEncodeATCH() {
    std::memset(base64Table, 0, sizeof base64Table);
    std::memcpy(base64Table, kBase64Alphabet, sizeof kBase64Alphabet);
    std::memset(binHexTable, 0, sizeof binHexTable);
    std::memcpy(binHexTable, kBinHexAlphabet, sizeof kBinHexAlphabet);
}

CEncodeATCH::~CEncodeATCH() = default;

int CEncodeATCH::InitializeATCH() {
    InitializeAttachmentHEAD();
    return 0;
}

int CEncodeATCH::EncodeToNamedFile(char* outputFile, const std::function<int(FILE*)>& encode) {
    if (outputFile == nullptr) {
        return -384;
    }
    // The file takes the place of `outputFile` only when the part was written whole: a caller that
    // sends it after a failure finds the file it had before (or none), not a part cut short.
    quillet::ReplacementFile out(outputFile);
    if (!out.Open()) {
        return -384;
    }
    const int result = encode(out.stream());
    if (result != 0) {
        return result;
    }
    return out.Commit() ? 0 : -385;  // content that never reached the file
}

int CEncodeATCH::EncodeAttachmentToFile(char* outputFile, int header) {
    return EncodeToNamedFile(outputFile,
                             [this, header](FILE* out) { return EncodeAttachmentToFile(out, header); });
}

int CEncodeATCH::EncodeMessageTextToFile(char* outputFile, int header) {
    return EncodeToNamedFile(outputFile,
                             [this, header](FILE* out) { return EncodeMessageTextToFile(out, header); });
}

int CEncodeATCH::EncodeAttachmentToFile(FILE* out, int header) {
    return EncodePart(out, header, Content::kFile);
}

int CEncodeATCH::EncodeMessageTextToFile(FILE* out, int header) {
    return EncodePart(out, header, Content::kText);
}

int CEncodeATCH::EncodePart(FILE* out, int header, Content content) {
    if (header == 1) {
        if (out == nullptr) {
            return -383;
        }
        // The display name of a file is its last path part ('/' separates the parts of a path here).
        if (fileName.IsEmpty() && !filePath.IsEmpty()) {
            fileName = filePath.Mid(filePath.ReverseFind('/') + 1);
        }
        CString text;
        if (int result = EncodeAttachmentHEAD(&text); result != 0) {
            return result;
        }
        if (std::fseek(out, 0, SEEK_END) != 0 || !WriteAll(out, text.GetString(), text.GetLength())) {
            return -385;
        }
    }
    if (content == Content::kText && messageText.IsEmpty()) {
        return 0;
    }
    using Encoder = int (CEncodeATCH::*)(FILE*);
    static constexpr Encoder kFileEncoders[] = {
        &CEncodeATCH::Encode7bit, &CEncodeATCH::EncodeQuotedPrintable, &CEncodeATCH::EncodeBase64,
        &CEncodeATCH::Encode8bit, &CEncodeATCH::EncodeBinary,          &CEncodeATCH::EncodeBinHex};
    static constexpr Encoder kTextEncoders[] = {
        &CEncodeATCH::EncodeText7bit,   &CEncodeATCH::EncodeTextQuotedPrintable,
        &CEncodeATCH::EncodeTextBase64, &CEncodeATCH::EncodeText8bit,
        &CEncodeATCH::EncodeTextBinary, &CEncodeATCH::EncodeTextBinHex};
    // A name the lookup does not know (it would map it to BINARY) is refused as well: the header says
    // that encoding, and nothing here writes it. An empty name is the lookup's BINARY.
    const int index = GetEncodeType(encodeType);
    if (index < 0 || index >= kMimeEncodeTypeCount ||
        (!encodeType.IsEmpty() && encodeType.CompareNoCase(kMimeEncodeTypeNames[index]) != 0)) {
        return -394;
    }
    return (this->*(content == Content::kFile ? kFileEncoders : kTextEncoders)[index])(out);
}

int CEncodeATCH::EncodeFile(FILE* out, int (CEncodeATCH::*encoder)(FILE*, const Source&)) {
    if (out == nullptr) {
        return -383;
    }
    // The source that was added may have become something else since (a folder, a device, a FIFO):
    // only a regular file is read, so nothing waits for a writer or writes without end.
    bool notRegular = false;
    const quillet::ReadableFile in = quillet::OpenAttachmentFile(filePath.GetString(), &notRegular);
    if (!in) {
        return notRegular ? -386 : -387;
    }
    FILE* file = in.get();
    const int result = (this->*encoder)(out, [file](unsigned char* buffer, size_t size, size_t* got) {
        *got = std::fread(buffer, 1, size, file);
        return *got == size || !std::ferror(file);
    });
    // A source that could not be read to its end (a read error) is not sent as if it were shorter.
    return result == 0 && std::ferror(file) ? -386 : result;
}

int CEncodeATCH::EncodeText(FILE* out, int (CEncodeATCH::*encoder)(FILE*, const Source&)) {
    if (out == nullptr) {
        return -383;
    }
    const std::string& text = messageText.str();
    size_t position = 0;
    return (this->*encoder)(out, [&text, &position](unsigned char* buffer, size_t size, size_t* got) {
        *got = std::min(size, text.size() - position);
        std::memcpy(buffer, text.data() + position, *got);
        position += *got;
        return true;
    });
}

int CEncodeATCH::Encode7bit(FILE* out) {
    return EncodeFile(out, &CEncodeATCH::Copy7bit);
}
int CEncodeATCH::EncodeQuotedPrintable(FILE* out) {
    return EncodeFile(out, &CEncodeATCH::CopyQuotedPrintable);
}
int CEncodeATCH::EncodeBase64(FILE* out) {
    return EncodeFile(out, &CEncodeATCH::CopyBase64);
}
int CEncodeATCH::Encode8bit(FILE* out) {
    return EncodeFile(out, &CEncodeATCH::Copy8bit);
}
int CEncodeATCH::EncodeBinary(FILE* out) {
    return EncodeFile(out, &CEncodeATCH::CopyBinary);
}
int CEncodeATCH::EncodeBinHex(FILE* out) {
    return out == nullptr ? -383 : -394;
}

int CEncodeATCH::EncodeText7bit(FILE* out) {
    return EncodeText(out, &CEncodeATCH::Copy7bit);
}
int CEncodeATCH::EncodeTextQuotedPrintable(FILE* out) {
    return EncodeText(out, &CEncodeATCH::CopyQuotedPrintable);
}
int CEncodeATCH::EncodeTextBase64(FILE* out) {
    return EncodeText(out, &CEncodeATCH::CopyBase64);
}
int CEncodeATCH::EncodeText8bit(FILE* out) {
    return EncodeText(out, &CEncodeATCH::Copy8bit);
}
int CEncodeATCH::EncodeTextBinary(FILE* out) {
    return messageText.IsEmpty() ? -383 : EncodeText(out, &CEncodeATCH::CopyBinary);
}
int CEncodeATCH::EncodeTextBinHex(FILE* out) {
    return out == nullptr ? -383 : -394;
}

int CEncodeATCH::Copy7bit(FILE* out, const Source& source) {
    unsigned char block[k7bitBlock];
    for (size_t got; source(block, sizeof block, &got) && got > 0;) {
        for (size_t i = 0; i < got; ++i) {
            if (block[i] == 0 || block[i] > 127) {
                return -389;
            }
        }
        if (!WriteAll(out, block, got)) {
            return -385;
        }
    }
    return 0;
}

int CEncodeATCH::Copy8bit(FILE* out, const Source& source) {
    unsigned char block[k8bitBlock];
    for (size_t got; source(block, sizeof block, &got) && got > 0;) {
        if (!WriteAll(out, block, got)) {
            return -385;
        }
    }
    return 0;
}

int CEncodeATCH::CopyBinary(FILE* out, const Source& source) {
    unsigned char block[kBinaryBlock];
    for (size_t got; source(block, sizeof block, &got) && got > 0;) {
        if (!WriteAll(out, block, got)) {
            return -385;
        }
    }
    return 0;
}

int CEncodeATCH::CopyQuotedPrintable(FILE* out, const Source& source) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string line;
    unsigned char block[kQuotedPrintableBlock];
    size_t got = 0;
    while (source(block, sizeof block, &got) && got > 0) {
        for (size_t i = 0; i < got; ++i) {
            if (line.size() > kQuotedPrintableLine) {
                line += "=\r\n";
                if (!WriteAll(out, line.data(), line.size())) {
                    return -385;
                }
                line.clear();
            }
            const unsigned char byte = block[i];
            if (byte == '\t' || byte == ' ' || (byte >= 33 && byte <= 126 && byte != '=')) {
                line += static_cast<char>(byte);
            } else {
                line += '=';
                line += kHex[byte >> 4];
                line += kHex[byte & 0x0F];
            }
        }
    }
    // Decoders may strip white space at the end of an encoded line: a final blank or tab is encoded so
    // that it survives.
    if (!line.empty() && (line.back() == ' ' || line.back() == '\t')) {
        const unsigned char last = static_cast<unsigned char>(line.back());
        line.back() = '=';
        line += kHex[last >> 4];
        line += kHex[last & 0x0F];
    }
    return WriteAll(out, line.data(), line.size()) ? 0 : -385;
}

int CEncodeATCH::CopyBase64(FILE* out, const Source& source) {
    unsigned char input[kBase64Line];
    unsigned char output[kBase64Line / 3 * 4 + 2];
    for (size_t got; source(input, sizeof input, &got) && got > 0;) {
        size_t length = 0;
        for (size_t i = 0; i < got; i += 3) {
            EncodeBase64Bytes(input + i, output + length, static_cast<int>(std::min<size_t>(3, got - i)));
            length += 4;
        }
        output[length++] = '\r';
        output[length++] = '\n';
        if (!WriteAll(out, output, length)) {
            return -385;
        }
    }
    return 0;
}

void CEncodeATCH::EncodeBase64Bytes(unsigned char* in, unsigned char* out, int count) {
    const unsigned b0 = in[0];
    const unsigned b1 = count > 1 ? in[1] : 0;
    const unsigned b2 = count > 2 ? in[2] : 0;
    out[0] = static_cast<unsigned char>(base64Table[b0 >> 2]);
    out[1] = static_cast<unsigned char>(base64Table[((b0 & 0x03) << 4) | (b1 >> 4)]);
    out[2] = count > 1 ? static_cast<unsigned char>(base64Table[((b1 & 0x0F) << 2) | (b2 >> 6)]) : '=';
    out[3] = count > 2 ? static_cast<unsigned char>(base64Table[b2 & 0x3F]) : '=';
}

unsigned char CEncodeATCH::FindBase64Val(char c) {
    for (int i = 0; i < 64; ++i) {
        if (base64Table[i] == c) {
            return static_cast<unsigned char>(i);
        }
    }
    return 255;
}
