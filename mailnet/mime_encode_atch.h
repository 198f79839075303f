// CEncodeATCH: one MIME part written to an open file: optionally its part header (CAttachmentHEAD),
// then its content in the transfer encoding named by encodeType. The content is the file at filePath
// (EncodeAttachmentToFile) or messageText (EncodeMessageTextToFile).
//
// Encodings: 7BIT (a NUL or a byte above 127 stops it), QUOTED-PRINTABLE (line breaks encoded as
// =0D=0A, soft breaks after 73 characters, a final blank or tab encoded), BASE64 (76-character lines,
// CR LF after each), 8BIT and BINARY (copied). BINHEX40 is refused.
//
// Results: 0; -383 null output stream (or an empty text for a BINARY text part written directly);
// -384 output file not created; -385 short write; -386 source file opened but no regular file (a
// folder, a device, a FIFO: nothing is read from it) or not read to its end (a read error); -387 source
// file not opened (missing, not permitted, a socket); -389 7bit content holds a NUL or a byte above 127;
// -394 encoding not handled; part header codes pass through. An encoder that fails part-way leaves what
// it wrote.
#pragma once

#include <cstdio>
#include <functional>

#include "mailnet/mime_encode_head.h"
#include "mailnet/quillet_export.h"

class QUILLET_API CEncodeATCH : public CEncodeHEAD {
public:
    CEncodeATCH();
    ~CEncodeATCH() override;

    // Only the part header fields back to their initial values; the message fields stay. 0.
    [[nodiscard]] int InitializeATCH();

    // Header flag exactly 1: the part header is written first (at the end of the stream).
    [[nodiscard]] int EncodeAttachmentToFile(char* outputFile, int header);
    [[nodiscard]] int EncodeAttachmentToFile(FILE* out, int header);
    // As above for messageText; an empty text writes only the header.
    [[nodiscard]] int EncodeMessageTextToFile(char* outputFile, int header);
    [[nodiscard]] int EncodeMessageTextToFile(FILE* out, int header);

protected:
    [[nodiscard]] int Encode7bit(FILE* out);
    [[nodiscard]] int EncodeQuotedPrintable(FILE* out);
    [[nodiscard]] int EncodeBase64(FILE* out);
    [[nodiscard]] int Encode8bit(FILE* out);
    [[nodiscard]] int EncodeBinary(FILE* out);
    [[nodiscard]] int EncodeBinHex(FILE* out);
    [[nodiscard]] int EncodeText7bit(FILE* out);
    [[nodiscard]] int EncodeTextQuotedPrintable(FILE* out);
    [[nodiscard]] int EncodeTextBase64(FILE* out);
    [[nodiscard]] int EncodeText8bit(FILE* out);
    [[nodiscard]] int EncodeTextBinary(FILE* out);
    [[nodiscard]] int EncodeTextBinHex(FILE* out);

    // Four characters for `count` (1..3) bytes of `in`, '=' for the missing ones.
    void EncodeBase64Bytes(unsigned char* in, unsigned char* out, int count);
    // Position of `c` in the base64 alphabet, 255 when absent.
    unsigned char FindBase64Val(char c);

    char base64Table[128];
    char binHexTable[128];  // BinHex characters; no encoder reads them

private:
    // Reads up to `size` bytes of the content into `buffer`; 0 at the end. False on a read error.
    using Source = std::function<bool(unsigned char* buffer, size_t size, size_t* got)>;
    enum class Content { kFile, kText };

    int EncodePart(FILE* out, int header, Content content);
    int EncodeFile(FILE* out, int (CEncodeATCH::*encoder)(FILE*, const Source&));
    int EncodeText(FILE* out, int (CEncodeATCH::*encoder)(FILE*, const Source&));
    static int EncodeToNamedFile(char* outputFile, const std::function<int(FILE*)>& encode);

    int Copy7bit(FILE* out, const Source& source);
    int CopyQuotedPrintable(FILE* out, const Source& source);
    int CopyBase64(FILE* out, const Source& source);
    int Copy8bit(FILE* out, const Source& source);
    int CopyBinary(FILE* out, const Source& source);
};
