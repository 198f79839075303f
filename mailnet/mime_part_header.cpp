/*
 * Reads a MIME part header into the object's fields (type, charset, file name, boundary,
 * description, transfer encoding) and writes those fields back out as header lines. Decoding runs
 * through WalkHeaderFields, which cuts the header into folded fields with GetNextField, copies
 * each one, takes its key with GetFieldType, and hands key and copy to a handler that calls the
 * matching DecodeField method. Every decoder writes into the same members that
 * InitializeAttachmentHEAD fills with defaults, so a field that is missing or that fails leaves
 * its default in place. The file name is cut to its last path element only after all fields are
 * read. Encoding joins the three field encoders in a fixed order and ends with a blank line.
 */
#include "mailnet/mime_part_header.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "mailnet/header_value.h"
#include "mailnet/mime_encoded_word.h"
#include "mailnet/mime_parameter.h"
#include "mailnet/mime_text.h"

using quillet::mime::DecodeEncodedWords;
using quillet::mime::ExtendedParameter;
using quillet::mime::HeaderValue;
using quillet::mime::LastPathElement;
using quillet::mime::MimeParameter;
using quillet::mime::NextFieldKey;
using quillet::mime::NextToken;
using quillet::mime::ReadFirstItem;
using quillet::mime::ReadParameters;
using quillet::mime::SkipBlanksAndComments;
using quillet::mime::Unfold;
using quillet::mime::UpperInPlace;

namespace {

// Delimiters of the tokenizer of the field name and the description: keys; values (no blank, so a
// description keeps its blanks).
constexpr const char* kKeySet = " \t\";=\r\n";
// With no blank in this set, a description such as "Annual report" comes back whole, not only its
// first word.
constexpr const char* kValueSet = "\t\";=\r\n";

// Any Content-Transfer-Encoding token not in this list is stored as BINARY.
constexpr const char* kEncodeNamesKept[] = {"7BIT",     "8BIT",     "BINARY", "BASE64", "QUOTED-PRINTABLE",
                                            "BINHEX40", "MULTIPART"};

CString Upper(CString text) {
    text.MakeUpper();
    return text;
}

// Pairs with the new[] in DecodeCreateField, so the field copy is freed on every return from
// WalkHeaderFields, including the one that passes on a handler's result.
struct FieldCopyDeleter {
    void operator()(char* field) const { delete[] field; }
};

// A parameter value as a MIME token when it is one, else as a quoted string (RFC 2045): a name with
// blanks, separators or 8-bit bytes would otherwise be cut or misread by the reader. Backslash and
// quote are escaped; a line break cannot stand in a header value and becomes a blank.
CString QuotedParameterValue(const CString& value) {
    constexpr std::string_view kSpecials = "()<>@,;:\\\"/[]?= \t";
    const std::string& text = value.str();
    // Example: report.pdf passes as a token and stays bare, because '.' is not among the specials;
    // "my file.pdf" fails the test on its blank. An empty value is never a token and comes out as
    // "".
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
        // Example: a"b becomes "a\"b" with its quotes, and a CR or LF inside becomes a blank.
        quoted += (ch == '\r' || ch == '\n') ? ' ' : ch;
    }
    quoted += '"';
    return CString(std::move(quoted));
}

}  // namespace

CAttachmentHEAD::CAttachmentHEAD() {
    InitializeAttachmentHEAD();
}

CAttachmentHEAD::~CAttachmentHEAD() = default;

// Defaults for a part whose header names no fields: text/plain in US-ASCII with a binary encoding.
// Decoding replaces only the fields that the header gives.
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

// Returns 0 when the text runs out or when header is null, -300 when a field copy cannot be made,
// and otherwise the first nonzero result from the handler, which stops the walk.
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
        // GetNextField returns its argument only at the terminating NUL, so this is the one normal
        // way out of the loop.
        if (end <= pos) {
            return 0;
        }
        std::unique_ptr<char[], FieldCopyDeleter> copy(DecodeCreateField(pos, end));
        if (!copy) {
            return -300;
        }
        // A field with no colon has no key, so the handler is not called and the field is skipped.
        if (GetFieldType(copy.get(), name) != nullptr) {
            char* cursor = name;
            // The key keeps its colon, for example "CONTENT-TYPE:", and handlers compare against
            // it in that form. An over-long name leaves name empty, so the key is "".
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

// Runs after every field has been read, so it also cuts a name taken from Content-Description. For
// example, C:\tmp\a.txt becomes a.txt, and a name with no element left becomes empty.
void CAttachmentHEAD::CutFileName() {
    if (!fileName.IsEmpty()) {
        fileName = CString(LastPathElement(fileName.str()));
    }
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
        // A failed allocation anywhere in the walk or its handlers reports as -311. Fields already
        // decoded keep their new values.
        return -311;
    }
}

// Shared by Content-Type and Content-Disposition. Only a Content-Type key changes contentType,
// while the parameters of either field are applied.
int CAttachmentHEAD::DecodeParameters(char* field) {
    try {
        char* cursor = field;
        const std::string key = NextFieldKey(cursor, kKeySet);
        const std::string value = Unfold(cursor);
        if (key == "CONTENT-TYPE:") {
            // The type as written; no type at all keeps the one there is.
            if (std::string type = ReadFirstItem(value); !type.empty()) {
                contentType = CString(std::move(type));
            }
        }
        // A file name or boundary given the RFC 2231 way counts when the field does not give it the
        // plain way.
        ExtendedParameter extendedName{"NAME", "FILENAME"};
        ExtendedParameter extendedBoundary{"BOUNDARY"};
        bool plainName = false;
        bool plainBoundary = false;
        // A parameter whose name has a '*' (NAME*, FILENAME*0*) matches none of the plain names
        // and goes to the RFC 2231 collectors. NAME and FILENAME both count as names, and BOUNDARY
        // as a boundary.
        for (const MimeParameter& parameter : ReadParameters(value)) {
            if (parameter.name == "CHARSET") {
                charset = CString(parameter.value);
            } else if (parameter.name == "NAME" || parameter.name == "FILENAME") {
                // Mail programs write names as RFC 2047 encoded words, quoted or not.
                fileName = CString(DecodeEncodedWords(parameter.value));
                plainName = true;
            } else if (parameter.name == "TYPE") {
                typeParam = CString(parameter.value);
            } else if (parameter.name == "BOUNDARY") {
                // Any length counts (RFC 2046: 1 to 70 characters); a blank before a quoted value is
                // white space, not the value.
                boundary = CString(parameter.value);
                plainBoundary = true;
            } else if (!extendedName.Take(parameter.name, parameter.value)) {
                (void)extendedBoundary.Take(parameter.name, parameter.value);
            }
        }
        // A plain name or boundary wins over an RFC 2231 one in either order. Example:
        // filename*0*=utf-8''%C3%A9 followed by filename*1=.txt, with no plain filename, yields
        // "é.txt" in UTF-8.
        if (!plainName && !extendedName.empty()) {
            fileName = CString(extendedName.Decoded());
        }
        if (!plainBoundary && !extendedBoundary.empty()) {
            boundary = CString(extendedBoundary.Decoded());
        }
        return 0;
    } catch (const std::bad_alloc&) {
        return -311;
    }
}

int CAttachmentHEAD::DecodeFieldContentType(char* field) {
    return DecodeParameters(field);
}

int CAttachmentHEAD::DecodeFieldContentDisp(char* field) {
    return DecodeParameters(field);
}

// The description is also the fallback file name. It is used only when no name has been set by the
// time this field is read, and a Content-Type name that comes later replaces it.
int CAttachmentHEAD::DecodeFieldContentDesc(char* field) {
    try {
        char* cursor = field;
        if (NextFieldKey(cursor, kKeySet) != "CONTENT-DESCRIPTION:") {
            return 0;
        }
        // The description ends at the first tab, quote, ';', '=' or line break.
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
        const std::string value = Unfold(cursor);
        std::string_view rest = value;
        SkipBlanksAndComments(rest);
        // Example: " base64 (sent as is)" gives "base64", and "x-token/a" gives "x-token".
        std::string token(rest.substr(0, rest.find_first_of(" \t/(")));
        if (token.empty()) {
            return 0;  // no value: the encoding stays as it was
        }
        UpperInPlace(token.data());
        // Resetting first means an unknown encoding replaces an earlier known one instead of
        // keeping it.
        encodeType = "BINARY";
        for (const char* name : kEncodeNamesKept) {
            if (token == name) {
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
        // A newline followed by a blank or tab is a fold and stays inside the field. Example: in
        // "A: x\r\n\ty\r\nB: z" the first newline continues the field, and the second returns a
        // pointer to 'B'.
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

// Copies the key including its colon into name, which must hold kFieldNameSize bytes, and returns
// a pointer just past the colon.
char* CAttachmentHEAD::GetFieldType(char* field, char* name) {
    char* colon = std::strchr(field, ':');
    if (colon == nullptr) {
        return nullptr;
    }
    const size_t length = static_cast<size_t>(colon - field) + 1;
    // A key of kFieldNameSize characters or more, counting the colon, would overflow name.
    if (length >= static_cast<size_t>(kFieldNameSize)) {
        name[0] = '\0';  // longer than any known field: an unknown key
    } else {
        std::memcpy(name, field, length);
        name[length] = '\0';
    }
    return colon + 1;
}

// Returns the key's index in kMimeContentTypeNames, compared without regard to case. An empty type
// gives text/plain, and an unknown one gives application/octet-stream.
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

// These overloads always return 0. The index goes out only when the pointer is not null.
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

// An index out of range gives the text/plain name. GetEncodeType below instead returns -332 for an
// out-of-range index.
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

// Only '\\' separates path elements here. A path with none comes back whole, and a null name gives
// -311.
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
        // Each encoder empties line before it writes, so one buffer serves all three. On an
        // encoder's error, out keeps only the lines already added.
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
        // The encoder fails when contentType is empty. DecodeParameters never sets it empty, while
        // the Get/Set paths are not shown.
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
            // Fills the fileName member itself from filePath, so the name stays set after this
            // call.
            if (int result = GetFileDisplayName(filePath, &fileName); result != 0) {
                return result;
            }
        }
        if (!fileName.IsEmpty()) {
            text += ";\r\n\tname=" + QuotedParameterValue(fileName);
        }
        if (!boundary.IsEmpty()) {
            // The boundary is always written in quotes, through HeaderValue and not
            // QuotedParameterValue, so any quote or backslash inside it is not escaped.
            text += ";\r\n\tboundary=\"" + HeaderValue(boundary) + "\"";
        }
        text += "\r\n";
        *out = text;
        return 0;
    } catch (const std::bad_alloc&) {
        return -331;
    }
}

// Writes nothing and returns 0 when there is no description, since the field is optional.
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
