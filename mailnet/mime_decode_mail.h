// CDecodeMAIL: a whole Internet mail message in a file, decoded into its header fields, its text
// (bodyParts) and its attachments. A multipart body is split at its boundary lines into parts, each a
// CDecodeMAIL of its own (a child of the message, sharing its file): the leading unnamed parts are the
// text, a leading multipart/alternative part gives its own leading unnamed parts as the text, and the first
// named part, embedded message or nested multipart/mixed part and everything after it are attachments. What
// a leading alternative holds besides its text (a related branch, named parts, nested multiparts) comes
// first among the attachments, as when the alternative is the message itself. Every multipart type but
// alternative (related, signed, report, digest) is split as mixed; a digest's parts are embedded messages
// unless their header gives a type. A boundary line is "--" + boundary at the start of a line with nothing
// after it but "--", blanks and tabs; a boundary may be of any length. A body whose closing boundary is
// missing (cut short) keeps its last part, up to the end. A multipart without a boundary parameter is not
// split: its body is its text. A single-part message with a file name is one attachment and an empty text.
// A message whose own type is message/rfc822 is replaced by the message it wraps.
//
// Ownership: an object owns the parts in its two lists (deleted with it or at the next decode) and
// closes only a file that it opened itself (DecodeMessageMAIL(path)). Pointers handed out by
// DecodeGetAttachmentDetails stay owned by the message. One thread at a time per message.
//
// The CR LF before a boundary line belongs to the boundary (RFC 2046), not to the part's data.
//
// Result codes: 0; -350 no file; -351 the message file could not be opened, or is no regular file (a
// FIFO, a device, a socket: refused at once, never waited for or read without end); -356 no memory for a
// part, or a boundary parameter whose first boundary line is missing (a multipart without a boundary
// parameter is no error: its body is its text); -358 null argument, index out of range or no file;
// -359 an exception was caught; the codes of CDecodeATCH pass through.
#pragma once

#include <memory>
#include <vector>

#include "mailnet/mime_decode_atch.h"

class QUILLET_API CDecodeMAIL : public CDecodeATCH {
public:
    using PartList = std::vector<std::unique_ptr<CDecodeMAIL>>;

    explicit CDecodeMAIL(CDecodeMAIL* parent = nullptr);
    virtual ~CDecodeMAIL();
    CDecodeMAIL(const CDecodeMAIL&) = delete;
    CDecodeMAIL& operator=(const CDecodeMAIL&) = delete;

    // Deletes all parts and binds [start, end) of `file` (a file opened by this object and not named
    // again here is closed). 0, -359.
    [[nodiscard]] int InitializeDecodeMAIL(FILE* file, long start, long end);
    // Closes a file that this object opened, unbinds the range, deletes all parts. 0.
    [[nodiscard]] int TerminateDecodeMAIL();
    // Opens the message at `path` (read only) and decodes it; a message decoded before is let go
    // first. With a null `path`, decodes the range bound by InitializeDecodeMAIL. On success the file
    // stays open for the getters. On failure the parts are deleted and a file opened here is closed.
    [[nodiscard]] int DecodeMessageMAIL(char* path);
    // Decodes the message in [start, end) of the caller's `file` (never closed here). 0, -358, -359,
    // or the error of a step.
    [[nodiscard]] int DecodeMessageMAIL(FILE* file, long start, long end);
    // Splits this object's decoded header and body into parts (see above). 0, -350, -356, -359.
    [[nodiscard]] int DecodeMessagesDetails(FILE* file);
    // The raw header text. 0, -358.
    [[nodiscard]] int DecodeGetMessageHeader(CString* header);
    // The decoded text: the first text/plain or text/html body part, or this object's own body.
    [[nodiscard]] int DecodeGetMessageBody(CString* body);
    [[nodiscard]] int DecodeGetAttachmentNumber(int* count);
    // The attachment at zero-based `index` (still owned by this object). 0, -358.
    [[nodiscard]] int DecodeGetAttachmentDetails(int index, CDecodeMAIL** part);
    // Decodes attachment `index` into the file `path`. The decoder's result, -358.
    [[nodiscard]] int DecodeAttachmentToFile(int index, char* path);

    CString messagePath;   // set while this object holds a message file that it opened
    CDecodeMAIL* parent;   // the object whose list holds this part; null for a message
    PartList bodyParts;    // the parts that make up the text, in message order
    PartList attachments;  // every other part, in message order

private:
    int DecodeCleanAttachmentItems();
    [[nodiscard]] int DecodeLocateMultiparts(FILE* file, long from, long to);
    [[nodiscard]] int DecodeLocateMessageBodyParts(FILE* file);
    // Closes the file when this object opened it.
    void CloseOwnFile();
    // Offset just past the LF that ends the line holding `from` (the end of the file without one);
    // -1 when the file cannot be positioned.
    static long PastLineEnd(FILE* file, long from);
    // Takes the CR LF that precedes the boundary line at partEnd out of the body.
    void ExcludeBoundaryLineEnd();
    // True when the delimiter of `length` bytes at `at` makes a delimiter line: it begins the line
    // and only "--", blanks and tabs follow it there (RFC 2046), so a short boundary is not found
    // inside a longer one or in text.
    static bool IsDelimiterLine(FILE* file, long at, long length);
    // Offset of the first delimiter line of `delimiter` that begins in [from, to); -1 when none.
    static long FindDelimiterLine(FILE* file, const CString& delimiter, long from, long to);
    // True when the delimiter that ends just before `at` is a closing one ("--" follows it).
    static bool ClosingDelimiterAt(FILE* file, long at);
    // The content-type index by which parts are split and sorted: that of GetContentType, except that
    // every multipart type but alternative (related, signed, report, digest, ...) counts as mixed.
    int SplitType(const CString& type);
    // Number of objects above this one in the part tree (0 for a message).
    int NestingDepth() const;

public:
    // Alternatives nested deeper than this are not opened (the first one left unopened stays an attachment,
    // whole): each level costs a scan of the rest of the file and a frame of recursion, so a crafted message
    // could otherwise take minutes and end in a stack overflow. Real mail nests two or three levels.
    static constexpr int kMaxAlternativeNesting = 32;
};
