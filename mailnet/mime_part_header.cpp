#include "mailnet/mime_part_header.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <initializer_list>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "mailnet/header_value.h"
#include "mailnet/mime_text.h"

using quillet::mime::HeaderValue;
using quillet::mime::NextFieldKey;
using quillet::mime::NextToken;
using quillet::mime::UpperInPlace;

namespace {

// Delimiters of the parameter tokenizer: keys; values (no blank, so quoted values keep their blanks);
// boundaries (no blank and no '=', which boundaries may contain).
constexpr const char* kKeySet = " \t\";=\r\n";
constexpr const char* kValueSet = "\t\";=\r\n";
constexpr const char* kBoundarySet = "\t\";\r\n";
// Characters that cannot stand in a file's display name.
constexpr const char* kFileNameSeparators = "\\/:*?\"<>|";

constexpr const char* kEncodeNamesKept[] = {"7BIT",     "8BIT",     "BINARY", "BASE64", "QUOTED-PRINTABLE",
                                            "BINHEX40", "MULTIPART"};

CString Upper(CString text) {
    text.MakeUpper();
    return text;
}

struct FieldCopyDeleter {
    void operator()(char* field) const { delete[] field; }
};

// A parameter value as a MIME token when it is one, else as a quoted string (RFC 2045): a name with
// blanks, separators or 8-bit bytes would otherwise be cut or misread by the reader. Backslash and
// quote are escaped; a line break cannot stand in a header value and becomes a blank.
CString QuotedParameterValue(const CString& value) {
    constexpr std::string_view kSpecials = "()<>@,;:\\\"/[]?= \t";
    const std::string& text = value.str();
    const bool token = !text.empty() && std::all_of(text.begin(), text.end(), [&](char ch) {
        const auto byte = static_cast<unsigned char>(ch);
        return byte > 32 && byte < 127 && kSpecials.find(ch) == std::string_view::npos;
    });
    if (token) {
        return value;
    }
    std::string quoted = "\"";
    for (char ch : text) {
        if (ch == '\\' || ch == '"') {
            quoted += '\\';
        }
        quoted += (ch == '\r' || ch == '\n') ? ' ' : ch;
    }
    quoted += '"';
    return CString(std::move(quoted));
}

// The pieces of a parameter given the RFC 2231 way in one field: "NAME*" (one extended value,
// charset'language'%XX...), or numbered sections "NAME*0", "NAME*1*", ... (a '*' after the number marks
// an extended section, only the first of which carries charset and language). The decoded value keeps
// the bytes of its charset.
class ExtendedParameter {
public:
    // `names`: the parameter's names, upper-cased ("NAME" and "FILENAME" for a file name).
    explicit ExtendedParameter(std::initializer_list<std::string_view> names) : names_(names) {}

    // True when `key` (upper-cased) names a piece of this parameter; its value is then taken.
    bool Accepts(std::string_view key) {
        for (std::string_view name : names_) {
            if (key.size() <= name.size() || key.substr(0, name.size()) != name || key[name.size()] != '*') {
                continue;
            }
            std::string_view rest = key.substr(name.size() + 1);
            extended_ = rest.empty() || rest.back() == '*';
            if (!rest.empty() && rest.back() == '*') {
                rest.remove_suffix(1);
            }
            section_ = 0;
            for (char ch : rest) {
                if (ch < '0' || ch > '9' || section_ > 999) {
                    return false;
                }
                section_ = section_ * 10 + (ch - '0');
            }
            return true;
        }
        return false;
    }
    // The value of the piece that Accepts last named.
    void Add(const char* value) {
        if (value != nullptr) {
            sections_[section_] = {extended_, value};
        }
    }
    bool empty() const { return sections_.empty(); }
    // The sections in order, extended ones percent-decoded, the first one's charset and language
    // dropped.
    CString Decoded() const {
        std::string name;
        for (const auto& [section, piece] : sections_) {
            std::string_view text = piece.second;
            if (!piece.first) {
                name += text;
                continue;
            }
            if (section == sections_.begin()->first) {
                const size_t charsetEnd = text.find('\'');
                const size_t languageEnd =
                    charsetEnd == std::string_view::npos ? charsetEnd : text.find('\'', charsetEnd + 1);
                if (languageEnd != std::string_view::npos) {
                    text.remove_prefix(languageEnd + 1);
                }
            }
            name += PercentDecoded(text);
        }
        return CString(std::move(name));
    }

private:
    static int HexValue(char ch) {
        if (ch >= '0' && ch <= '9') {
            return ch - '0';
        }
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        return ch >= 'A' && ch <= 'F' ? ch - 'A' + 10 : -1;
    }
    // "%XX" becomes its byte; a '%' not followed by two hex digits stays as written.
    static std::string PercentDecoded(std::string_view text) {
        std::string out;
        for (size_t i = 0; i < text.size(); ++i) {
            const int high = text[i] == '%' && i + 2 < text.size() ? HexValue(text[i + 1]) : -1;
            const int low = high >= 0 ? HexValue(text[i + 2]) : -1;
            if (low >= 0) {
                out += static_cast<char>(high * 16 + low);
                i += 2;
            } else {
                out += text[i];
            }
        }
        return out;
    }

    std::vector<std::string_view> names_;
    std::map<int, std::pair<bool, std::string>> sections_;
    bool extended_ = false;
    int section_ = 0;
};

}  // namespace

CAttachmentHEAD::CAttachmentHEAD() {
    InitializeAttachmentHEAD();
}

CAttachmentHEAD::~CAttachmentHEAD() = default;

void CAttachmentHEAD::InitializeAttachmentHEAD() {
    contentType = "TEXT/PLAIN";
    contentDesc.Empty();
    boundary.Empty();
    fileName.Empty();
    charset = "US-ASCII";
    typeParam.Empty();
    encodeType = "BINARY";
    filePath.Empty();
    headerText.Empty();
    messageText.Empty();
}

int CAttachmentHEAD::WalkHeaderFields(char* header, const FieldHandler& handler) {
    if (header == nullptr) {
        return 0;
    }
    char name[kFieldNameSize];
    char* pos = header;
    for (;;) {
        while (*pos == '\r') {
            ++pos;
        }
        while (*pos == '\n') {
            ++pos;
        }
        char* end = GetNextField(pos);
        if (end <= pos) {
            return 0;
        }
        std::unique_ptr<char[], FieldCopyDeleter> copy(DecodeCreateField(pos, end));
        if (!copy) {
            return -300;
        }
        if (GetFieldType(copy.get(), name) != nullptr) {
            char* cursor = name;
            char* token = NextToken(cursor, " \t\r\n");
            std::string key;
            if (token != nullptr) {
                UpperInPlace(token);
                key = token;
            }
            if (int result = handler(key, copy.get()); result != 0) {
                return result;
            }
        }
        pos = end;
    }
}

void CAttachmentHEAD::CutFileName() {
    if (fileName.IsEmpty()) {
        return;
    }
    const std::string& name = fileName.str();
    size_t first = name.find_first_not_of(kFileNameSeparators);
    if (first == std::string::npos) {
        fileName.Empty();
        return;
    }
    size_t last = name.find_first_of(kFileNameSeparators, first);
    fileName = CString(name.substr(first, last == std::string::npos ? std::string::npos : last - first));
}

int CAttachmentHEAD::DecodeAttachmentHEAD(char* header) {
    try {
        int result = WalkHeaderFields(header, [this](std::string_view key, char* field) {
            // The part header ignores its handlers' results: a field that fails is left out.
            if (key == "CONTENT-TYPE:") {
                (void)DecodeFieldContentType(field);
            } else if (key == "CONTENT-DESCRIPTION:") {
                (void)DecodeFieldContentDesc(field);
            } else if (key == "CONTENT-TRANSFER-ENCODING:") {
                (void)DecodeFieldEncodeType(field);
            }
            return 0;
        });
        if (result != 0) {
            return result;
        }
        CutFileName();
        return 0;
    } catch (const std::bad_alloc&) {
        return -311;
    }
}

int CAttachmentHEAD::DecodeParameters(char* field, int boundaryRetries) {
    try {
        char* cursor = field;
        auto value = [&cursor](const char* delimiters) {
            char* token = NextToken(cursor, delimiters);
            return CString(token);
        };
        // A file name or boundary given the RFC 2231 way counts when the field does not give it the
        // plain way.
        ExtendedParameter extendedName{"NAME", "FILENAME"};
        ExtendedParameter extendedBoundary{"BOUNDARY"};
        bool plainName = false;
        bool plainBoundary = false;
        for (bool first = true;; first = false) {
            std::string key;
            if (first) {
                key = NextFieldKey(cursor, kKeySet);
            } else if (char* token = NextToken(cursor, kKeySet)) {
                UpperInPlace(token);
                key = token;
            }
            if (key.empty()) {
                if (!plainName && !extendedName.empty()) {
                    fileName = extendedName.Decoded();
                }
                if (!plainBoundary && !extendedBoundary.empty()) {
                    boundary = extendedBoundary.Decoded();
                }
                return 0;
            }
            if (key == "CONTENT-TYPE:") {
                contentType = value(kValueSet);
            } else if (key == "CHARSET") {
                charset = value(kValueSet);
            } else if (key == "NAME" || key == "FILENAME") {
                fileName = value(kValueSet);
                plainName = true;
            } else if (extendedName.Accepts(key)) {
                extendedName.Add(NextToken(cursor, kValueSet));
            } else if (extendedBoundary.Accepts(key)) {
                extendedBoundary.Add(NextToken(cursor, kBoundarySet));
            } else if (key == "TYPE") {
                typeParam = value(kValueSet);
            } else if (key == "BOUNDARY") {
                // A too-short value is usually a stray token (a blank before the quote): try the next.
                char* token = NextToken(cursor, kBoundarySet);
                for (int retry = 0; retry < boundaryRetries && (token == nullptr || std::strlen(token) < 5);
                     ++retry) {
                    token = NextToken(cursor, kBoundarySet);
                }
                boundary = CString(token);
                plainBoundary = true;
            }
        }
    } catch (const std::bad_alloc&) {
        return -311;
    }
}

int CAttachmentHEAD::DecodeFieldContentType(char* field) {
    return DecodeParameters(field, 2);
}

int CAttachmentHEAD::DecodeFieldContentDisp(char* field) {
    return DecodeParameters(field, 1);
}

int CAttachmentHEAD::DecodeFieldContentDesc(char* field) {
    try {
        char* cursor = field;
        if (NextFieldKey(cursor, kKeySet) != "CONTENT-DESCRIPTION:") {
            return 0;
        }
        contentDesc = CString(NextToken(cursor, kValueSet));
        if (fileName.IsEmpty()) {
            fileName = contentDesc;
        }
        return 0;
    } catch (const std::bad_alloc&) {
        return -311;
    }
}

int CAttachmentHEAD::DecodeFieldEncodeType(char* field) {
    try {
        char* cursor = field;
        if (NextFieldKey(cursor, kKeySet) != "CONTENT-TRANSFER-ENCODING:") {
            return 0;
        }
        char* token = NextToken(cursor, " \t/\r\n");
        if (token == nullptr) {
            return 0;  // no value: the encoding stays as it was
        }
        UpperInPlace(token);
        encodeType = "BINARY";
        for (const char* name : kEncodeNamesKept) {
            if (std::strcmp(token, name) == 0) {
                encodeType = name;
            }
        }
        return 0;
    } catch (const std::bad_alloc&) {
        return -311;
    }
}

char* CAttachmentHEAD::GetNextField(char* text) {
    char* pos = text;
    for (; *pos != '\0'; ++pos) {
        if (*pos == '\n' && pos[1] != ' ' && pos[1] != '\t') {
            return pos + 1;
        }
    }
    return pos;
}

char* CAttachmentHEAD::DecodeCreateField(char* begin, char* end) {
    try {
        const size_t length = static_cast<size_t>(end - begin);
        char* copy = new char[length + 100];
        std::memcpy(copy, begin, length);
        copy[length] = '\0';
        return copy;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void CAttachmentHEAD::DecodeDestroyField(char* field) {
    delete[] field;
}

char* CAttachmentHEAD::GetFieldType(char* field, char* name) {
    char* colon = std::strchr(field, ':');
    if (colon == nullptr) {
        return nullptr;
    }
    const size_t length = static_cast<size_t>(colon - field) + 1;
    if (length >= static_cast<size_t>(kFieldNameSize)) {
        name[0] = '\0';  // longer than any known field: an unknown key
    } else {
        std::memcpy(name, field, length);
        name[length] = '\0';
    }
    return colon + 1;
}

int CAttachmentHEAD::GetContentType(CString type) {
    if (type.IsEmpty()) {
        return kMimeTextPlain;
    }
    const CString upper = Upper(type);
    for (int index = 0; index < kMimeContentTypeCount; ++index) {
        if (upper == kMimeContentTypeNames[index]) {
            return index;
        }
    }
    return kMimeApplicationOctetStream;
}

int CAttachmentHEAD::GetEncodeType(CString encoding) {
    const CString upper = Upper(encoding);
    for (int index = 0; index < kMimeEncodeTypeCount; ++index) {
        if (upper == kMimeEncodeTypeNames[index]) {
            return index;
        }
    }
    return kMimeBinary;
}

int CAttachmentHEAD::GetContentType(CString type, int* index) {
    const int found = GetContentType(type);
    if (index != nullptr) {
        *index = found;
    }
    return 0;
}

int CAttachmentHEAD::GetEncodeType(CString encoding, int* index) {
    const int found = GetEncodeType(encoding);
    if (index != nullptr) {
        *index = found;
    }
    return 0;
}

int CAttachmentHEAD::GetContentType(int index, CString* name) {
    try {
        if (name != nullptr) {
            *name = (index >= 0 && index < kMimeContentTypeCount) ? kMimeContentTypeNames[index]
                                                                  : kMimeContentTypeNames[kMimeTextPlain];
        }
        return 0;
    } catch (const std::bad_alloc&) {
        return -331;
    }
}

int CAttachmentHEAD::GetEncodeType(int index, CString* name) {
    if (index < 0 || index >= kMimeEncodeTypeCount) {
        return -332;
    }
    try {
        if (name != nullptr) {
            *name = kMimeEncodeTypeNames[index];
        }
        return 0;
    } catch (const std::bad_alloc&) {
        return -331;
    }
}

int CAttachmentHEAD::GetFileDisplayName(CString path, CString* name) {
    try {
        if (name == nullptr) {
            return -311;
        }
        name->Empty();
        if (path.IsEmpty()) {
            return 0;
        }
        *name = path.Mid(path.ReverseFind('\\') + 1);
        return 0;
    } catch (const std::bad_alloc&) {
        return -311;
    }
}

int CAttachmentHEAD::EncodeAttachmentHEAD(CString* out) {
    if (out == nullptr) {
        return -326;
    }
    try {
        out->Empty();
        CString line;
        for (auto encoder :
             {&CAttachmentHEAD::EncodeFieldContentType, &CAttachmentHEAD::EncodeFieldContentDesc,
              &CAttachmentHEAD::EncodeFieldEncodeType}) {
            if (int result = (this->*encoder)(&line); result != 0) {
                return result;
            }
            *out += line;
        }
        *out += "\r\n";
        return 0;
    } catch (const std::bad_alloc&) {
        return -311;
    }
}

int CAttachmentHEAD::EncodeFieldContentType(CString* out) {
    if (out == nullptr) {
        return -326;
    }
    try {
        out->Empty();
        if (contentType.IsEmpty()) {
            return -326;
        }
        CString text;
        // Every value goes through HeaderValue: a line break in a caller's text must not end the field
        // and start one of its own (these lines also make the message header of a one-part message).
        text = "Content-Type: " + HeaderValue(contentType);
        if (!charset.IsEmpty()) {
            text += ";\r\n\tCharset=" + HeaderValue(charset);
        }
        if (fileName.IsEmpty()) {
            if (int result = GetFileDisplayName(filePath, &fileName); result != 0) {
                return result;
            }
        }
        if (!fileName.IsEmpty()) {
            text += ";\r\n\tname=" + QuotedParameterValue(fileName);
        }
        if (!boundary.IsEmpty()) {
            text += ";\r\n\tboundary=\"" + HeaderValue(boundary) + "\"";
        }
        text += "\r\n";
        *out = text;
        return 0;
    } catch (const std::bad_alloc&) {
        return -331;
    }
}

int CAttachmentHEAD::EncodeFieldContentDesc(CString* out) {
    if (out == nullptr) {
        return -327;
    }
    try {
        out->Empty();
        if (!contentDesc.IsEmpty()) {
            *out = "Content-Description: " + HeaderValue(contentDesc) + "\r\n";
        }
        return 0;
    } catch (const std::bad_alloc&) {
        return -331;
    }
}

int CAttachmentHEAD::EncodeFieldEncodeType(CString* out) {
    if (out == nullptr) {
        return -328;
    }
    try {
        out->Empty();
        if (!encodeType.IsEmpty()) {
            *out = "Content-Transfer-Encoding: " + HeaderValue(encodeType) + "\r\n";
        }
        return 0;
    } catch (const std::bad_alloc&) {
        return -331;
    }
}
