// CDecodeATCH: one part of a mail message that lies in an open message file (byte range partStart to
// partEnd). DecodeHeaderDetail reads the part's header (up to the empty line) and finds the body;
// DecodeToFile decodes the body by its Content-Transfer-Encoding (7bit, 8bit, binary: copied; base64;
// quoted-printable; BinHex: refused) into a file, into a string, or both.
//
// The message file is not owned: the object never closes it. All parts of one message share the
// FILE* and each decoder seeks before it reads, so one message is used from one thread at a time.
// Files use CR LF line ends; a part without an empty line after its header is refused (-355).
//
// Result codes: 0; -351 the output file could not be created or written; -352 the header or the
// body could not be read (a read error of the message file: the output file stays as it was); -355
// no file, no empty line in the part, seek failure or header decode failure; -357 no memory for a
// buffer; -358 no file, neither output, or the seek to the body failed; -359 an exception was
// caught; -360 BinHex requested. Nothing throws.
//
// CSearchFILE finds the lines that delimit headers and parts: boundary lines ("--boundary", searched
// in lines that begin with '-') and the empty line (searched as "\r").
#pragma once

#include <cstdio>

#include "mailnet/mime_decode_head.h"

class QUILLET_API CSearchFILE {
public:
    CSearchFILE() = default;
    ~CSearchFILE() = default;
    CSearchFILE& operator=(const CSearchFILE&) = default;

    // File offset of `text` in the first line, starting in [start, start + length), that holds it:
    // a text beginning with CR matches the first line that begins with CR; any other text is searched
    // (case-sensitively) only in lines that begin with '-'. -1 when there is none. `flag` is unused.
    // Lines longer than 511 bytes are read in pieces; only a line's first piece is searched.
    long FindTextA(FILE* file, const char* text, long start, int flag, long length);
};

class QUILLET_API CDecodeATCH : public CDecodeHEAD {
public:
    CDecodeATCH();
    virtual ~CDecodeATCH();

    // Binds the object to [start, end) of `file` and resets every header field. 0, -359.
    [[nodiscard]] int InitializeATCH(FILE* file, long start, long end);
    // Unbinds the file (not closed) and resets every header field. 0, -359.
    [[nodiscard]] int TerminateATCH();
    // Reads and decodes the part's header; sets headerEnd, bodyStart, bodyLength. A header of three
    // bytes or fewer is not read (the defaults stay). 0, -352, -355, -357, -359.
    [[nodiscard]] int DecodeHeaderDetail();
    // Decodes the body by encodeType into `path` (created or truncated; remembered in filePath) and/or
    // `text` (emptied first; receives every decoded byte). The decoder's result, -352, -359.
    [[nodiscard]] int DecodeToFile(const char* path, CString* text);

    char base64Alphabet[128];
    char binHexAlphabet[128];
    FILE* file;       // the message file, not owned
    long partStart;   // first byte of the part (its header)
    long partEnd;     // just past the part
    long headerEnd;   // the empty line that ends the header
    long bodyStart;   // first body byte
    long bodyLength;  // partEnd - bodyStart, never negative

protected:
    [[nodiscard]] int Decode7bit(const char* path, CString* text);
    [[nodiscard]] int Decode8bit(const char* path, CString* text);
    [[nodiscard]] int DecodeBinary(const char* path, CString* text);
    [[nodiscard]] int DecodeBase64(const char* path, CString* text);
    [[nodiscard]] int DecodeQuotedPrintable(const char* path, CString* text);
    [[nodiscard]] int DecodeBinHex(const char* path, CString* text);

    // Position 0..63 of `c` in base64Alphabet, 255 when absent.
    unsigned char FindBase64Val(char c);
    // Decodes the 4 characters of `in` into `out`; the number of valid bytes (1, 2 or 3).
    int DecodeBase64Bytes(unsigned char* in, unsigned char* out);
    // Value of `count` hexadecimal digits (either case); -1 when one of them is not a hex digit.
    long HexToDec(char* digits, int count);

private:
    struct OutputSink;
    using BodyDecoder = int (CDecodeATCH::*)(OutputSink& sink);
    // The frame every decoder shares: checks, seek to the body, output file, exceptions.
    [[nodiscard]] int RunDecoder(const char* path, CString* text, BodyDecoder decoder);
    int CopyBody(OutputSink& sink);
    int Base64Body(OutputSink& sink);
    int QuotedPrintableBody(OutputSink& sink);
};
