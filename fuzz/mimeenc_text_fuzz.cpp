// Typed address lists and message texts from a user: the recipient parsers of CEmailDATA and
// CEmailUSER, the body's dot-stuffing, and the quoted-printable and base64 text encoders. Besides memory
// errors it checks what readers rely on: dot-stuffing undone gives the body back, the encoders' output
// decodes to the input and keeps to its line lengths.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "mailnet/email_data.h"
#include "mailnet/email_user.h"
#include "mailnet/mime_encode_atch.h"

namespace {

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// What the text encoder writes for `text` in `encoding`.
std::string Encoded(const std::string& text, const char* encoding) {
    char* buffer = nullptr;
    size_t size = 0;
    FILE* out = ::open_memstream(&buffer, &size);
    Check(out != nullptr);
    CEncodeATCH part;
    part.encodeType = encoding;
    part.messageText = CString(text);
    Check(part.EncodeMessageTextToFile(out, 0) == 0);
    std::fclose(out);
    std::string result(buffer, size);
    std::free(buffer);
    return result;
}

int Hex(char ch) {
    if (ch >= '0' && ch <= '9') {
        return ch - '0';
    }
    Check(ch >= 'A' && ch <= 'F');
    return ch - 'A' + 10;
}

void CheckQuotedPrintable(const std::string& text) {
    const std::string encoded = Encoded(text, "QUOTED-PRINTABLE");
    std::string decoded;
    size_t lineLength = 0;
    for (size_t i = 0; i < encoded.size(); ++i) {
        if (encoded.compare(i, 3, "=\r\n") == 0) {
            Check(lineLength <= 75);
            lineLength = 0;
            i += 2;
        } else if (encoded[i] == '=') {
            Check(i + 2 < encoded.size());
            decoded += static_cast<char>(Hex(encoded[i + 1]) * 16 + Hex(encoded[i + 2]));
            lineLength += 3;
            i += 2;
        } else {
            Check(encoded[i] != '\r' && encoded[i] != '\n');
            decoded += encoded[i];
            ++lineLength;
        }
    }
    Check(lineLength <= 76);
    Check(encoded.empty() || (encoded.back() != ' ' && encoded.back() != '\t'));
    Check(decoded == text);
}

void CheckBase64(const std::string& text) {
    const std::string encoded = Encoded(text, "BASE64");
    const size_t lines = (text.size() + 56) / 57;
    const size_t fullLines = text.size() / 57;
    Check(encoded.size() == fullLines * 78 + (lines > fullLines ? ((text.size() % 57 + 2) / 3) * 4 + 2 : 0));
    for (size_t at = 76; at < encoded.size(); at += 78) {
        Check(encoded.compare(at, 2, "\r\n") == 0);
    }
}

void CheckDotStuffing(const std::string& text) {
    CEmailDATA data;
    data.bodyText = CString(text);
    Check(data.BuildMessageBodyDATA() == 1);
    const std::string& sent = data.bodyText.str();
    Check(sent.size() >= 2 && sent.compare(sent.size() - 2, 2, "\r\n") == 0);
    // Undo as a server does: one dot off every line that begins with one.
    std::string received;
    for (size_t start = 0; start < sent.size();) {
        size_t end = sent.find("\r\n", start);
        end = end == std::string::npos ? sent.size() : end + 2;
        std::string_view line(sent.data() + start, end - start);
        Check(line != ".\r\n");  // never the end of the data
        if (!line.empty() && line[0] == '.') {
            line.remove_prefix(1);
        }
        received += line;
        start = end;
    }
    Check(received == text || received == text + "\r\n");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    // Up to the first NUL: the typed texts (split at the first two newlines into To, Cc and Bcc).
    const std::string typed = input.substr(0, input.find('\0'));
    const size_t first = typed.find('\n');
    const size_t second = first == std::string::npos ? first : typed.find('\n', first + 1);
    CEmailDATA message;
    message.toText = CString(typed.substr(0, first));
    if (first != std::string::npos) {
        message.ccText =
            CString(typed.substr(first + 1, second == std::string::npos ? second : second - first - 1));
    }
    if (second != std::string::npos) {
        message.bccText = CString(typed.substr(second + 1));
    }
    (void)message.BuildMessageHeaderDATA();
    for (int kind = 0; kind < 3; ++kind) {
        for (int i = 0; i < message.GetRecipientNumber(kind); ++i) {
            CString address, name;
            Check(message.GetRecipient(kind, address, name, i) == 1);
            Check(!address.IsEmpty());
        }
    }
    CEmailUSER users;
    (void)users.AddEmailUSER(CString(typed));
    CString list;
    Check(users.GetEmailUserList(&list) == 0);

    CheckDotStuffing(input);
    CheckQuotedPrintable(input);
    CheckBase64(input);
    return 0;
}
