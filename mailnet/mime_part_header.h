// CAttachmentHEAD: the MIME header of one message part (content type and its parameters, description,
// transfer encoding) and the content-type and transfer-encoding index tables that the whole MIME code of
// the library (decode and encode chains) shares. The header text is parsed field by field; values are
// kept as written, keys are matched without regard to case. Parameters are read by mime_parameter.h:
// quoted strings by RFC 5322's rules, RFC 822 comments wherever blanks may stand (in
// Content-Transfer-Encoding too), a boundary of any length; a file name written as RFC 2047 encoded
// words or given the RFC 2231 way (name*=charset'lang'%XX..., numbered sections name*0*=, name*1=;
// counted only when the same field does not give it the plain way) is decoded to UTF-8, and a name
// holding a path keeps its last element.
//
// Result codes: 0 success; -300 no memory for a field copy; -311 memory exhausted while decoding;
// -326/-327/-328 null output of a field encoder (or contentType empty for -326); -331 memory exhausted
// while encoding or mapping; -332 transfer-encoding index outside 0..5. Nothing throws.
#pragma once

#include <functional>
#include <string_view>

#include "mailnet/quillet_export.h"
#include "platform/mfc/coblist.h"
#include "platform/mfc/cstring.h"

// Content-type index (GetContentType); the same numbers serve the decode and the encode chain.
enum MimeContentIndex : int {
    kMimeTextPlain = 0,
    kMimeTextHtml = 1,
    kMimeImageGif = 2,
    kMimeImageJpeg = 3,
    kMimeMultipartMixed = 4,
    kMimeMultipartAlternative = 5,
    kMimeMessageRfc822 = 6,
    kMimeAudioBasic = 7,
    kMimeVideoMpeg = 8,
    kMimeApplicationOctetStream = 9,
    kMimeApplicationPostscript = 10,
    kMimeApplicationMsword = 11,
};
inline constexpr int kMimeContentTypeCount = 12;
// Names of the content-type index, upper case.
inline constexpr const char* kMimeContentTypeNames[kMimeContentTypeCount] = {
    "TEXT/PLAIN",
    "TEXT/HTML",
    "IMAGE/GIF",
    "IMAGE/JPEG",
    "MULTIPART/MIXED",
    "MULTIPART/ALTERNATIVE",
    "MESSAGE/RFC822",
    "AUDIO/BASIC",
    "VIDEO/MPEG",
    "APPLICATION/OCTET-STREAM",
    "APPLICATION/POSTSCRIPT",
    "APPLICATION/MSWORD",
};

// Transfer-encoding index (GetEncodeType).
enum MimeEncodeIndex : int {
    kMime7bit = 0,
    kMimeQuotedPrintable = 1,
    kMimeBase64 = 2,
    kMime8bit = 3,
    kMimeBinary = 4,
    kMimeBinHex40 = 5,
};
inline constexpr int kMimeEncodeTypeCount = 6;
inline constexpr const char* kMimeEncodeTypeNames[kMimeEncodeTypeCount] = {
    "7BIT", "QUOTED-PRINTABLE", "BASE64", "8BIT", "BINARY", "BINHEX40",
};

class QUILLET_API CAttachmentHEAD : public CObject {
public:
    CAttachmentHEAD();
    virtual ~CAttachmentHEAD();

    // Puts every field back to its initial value.
    void InitializeAttachmentHEAD();
    // Parses a NUL-terminated header block (CR LF lines, RFC 822 folding) into the fields. Content-Type,
    // Content-Description and Content-Transfer-Encoding are read; other fields are skipped. 0, -300.
    [[nodiscard]] int DecodeAttachmentHEAD(char* header);
    // The part header for the fields, ending in the empty line. 0, the first field encoder's error,
    // -326 for a null `out`, -311.
    [[nodiscard]] int EncodeAttachmentHEAD(CString* out);

    // Index of `type` (always 0; nothing is stored through a null `index`).
    int GetContentType(CString type, int* index);
    // Name of content-type `index`; an index outside the table gives "TEXT/PLAIN". 0, -331.
    [[nodiscard]] int GetContentType(int index, CString* name);
    // Index of `encoding` (always 0; nothing is stored through a null `index`).
    int GetEncodeType(CString encoding, int* index);
    // Name of transfer-encoding `index`. 0; -332 for an index outside 0..5 (`name` unchanged); -331.
    [[nodiscard]] int GetEncodeType(int index, CString* name);

    // Fields, with their initial values.
    CString contentType;  // "TEXT/PLAIN": type/subtype as written
    CString contentDesc;  // Content-Description
    CString boundary;     // multipart boundary, unquoted
    CString fileName;     // name or filename parameter (display name)
    CString charset;      // "US-ASCII"
    CString typeParam;    // type parameter
    CString encodeType;   // "BINARY": transfer encoding, upper-cased on decode
    CString filePath;     // decode: last output file; encode: file to attach
    CString headerText;   // raw header text of the part
    CString messageText;  // in-memory text of the part (encode side)

    // Size of the caller's buffer for GetFieldType: a field name of this length or more (colon
    // included) is not copied and counts as an unknown field.
    static constexpr int kFieldNameSize = 512;

protected:
    // Parameter handlers; each receives a writable copy of the whole field and cuts it up. 0, -311.
    [[nodiscard]] int DecodeFieldContentType(char* field);
    [[nodiscard]] int DecodeFieldContentDisp(char* field);
    [[nodiscard]] int DecodeFieldContentDesc(char* field);
    [[nodiscard]] int DecodeFieldEncodeType(char* field);

    // Just past the field that starts at `text` (its last LF not followed by blank or tab), or the end
    // of the text.
    char* GetNextField(char* text);
    // New NUL-terminated copy of [begin, end) with 100 spare bytes, or null without memory.
    char* DecodeCreateField(char* begin, char* end);
    void DecodeDestroyField(char* field);
    // Copies the field's name up to and including its first colon into `name` (kFieldNameSize bytes)
    // and returns the position just past that colon; null without a colon. A name too long for the
    // buffer is stored empty.
    char* GetFieldType(char* field, char* name);

    int GetContentType(CString type);
    int GetEncodeType(CString encoding);
    // The part of `path` after its last backslash. 0, -311.
    [[nodiscard]] int GetFileDisplayName(CString path, CString* name);

    [[nodiscard]] int EncodeFieldContentType(CString* out);
    [[nodiscard]] int EncodeFieldContentDesc(CString* out);
    [[nodiscard]] int EncodeFieldEncodeType(CString* out);

    // The field walk shared by the part and the message header decoders: for each field with a colon,
    // `handler` gets the upper-cased key (first token of the name, colon included; empty when the name
    // is blank or too long) and a writable copy of the whole field. A non-zero handler result ends the
    // walk with that result. -300 when a copy cannot be made.
    using FieldHandler = std::function<int(std::string_view key, char* field)>;
    [[nodiscard]] int WalkHeaderFields(char* header, const FieldHandler& handler);
    // Keeps the last path element of fileName ('\' and '/' both separate; empty when there is none),
    // so that a saved attachment stays in the folder it is saved to.
    void CutFileName();

private:
    // Content-Type and Content-Disposition share the parameter reader.
    int DecodeParameters(char* field);
};
