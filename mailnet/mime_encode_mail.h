// CEncodeMAIL: a complete outgoing message written into a file: the message header (CEncodeHEAD), then
// the body text alone or, when files are attached, a multipart/mixed body whose first part is the body
// text and one part per attached file. The caller sets the message fields it inherits, adds a body item
// and attachments as CHeaderITEM records, and asks for the file.
//
// Results: 0; -391 body item refused; -392 attachment refused (a missing field, or a file that does not
// open or is no regular file: a folder, a device such as /dev/zero, a FIFO, a socket); -393 memory
// exhausted; -384 message file not created; -385 short write; the codes of the header and part writers
// pass through (-386 for an attached file that fails to read). A failed composition leaves the file that
// was there before, or none, never part of a message. Nothing throws.
//
// Without a body item no body part is written: the message holds only its header (and, with
// attachments, the attachment parts).
#pragma once

#include <cstdio>
#include <memory>
#include <vector>

#include "mailnet/mime_encode_atch.h"
#include "mailnet/quillet_export.h"
#include "platform/mfc/cstring.h"

// How a caller describes one part. The library never creates one and never reads `reserved`.
class QUILLET_API CHeaderITEM {
public:
    void* reserved = nullptr;
    CString contentType;  // required
    CString charset;
    CString encodeType;  // required for an attachment
    CString boundary;
    CString contentDesc;
    CString fileName;     // attachment: display name
    CString filePath;     // attachment: required, must open for reading
    CString typeParam;    // attachment
    CString messageText;  // body item: the text
};

class QUILLET_API CEncodeMAIL : public CEncodeATCH {
public:
    CEncodeMAIL();
    ~CEncodeMAIL() override;
    CEncodeMAIL(const CEncodeMAIL&) = delete;
    CEncodeMAIL& operator=(const CEncodeMAIL&) = delete;

    // Every field back to its default, every item destroyed. 0.
    int InitializeEncodeMAIL();
    [[nodiscard]] int EncodeAddBodyItem(CHeaderITEM& item);
    [[nodiscard]] int EncodeAddAttchment(CHeaderITEM& item);
    [[nodiscard]] int EncodeMessageToFile(char* messageFile);

    int GetBodyItemCount() const { return static_cast<int>(bodyItems_.size()); }
    int GetAttachmentCount() const { return static_cast<int>(attachments_.size()); }

private:
    void TerminateEncodeMAIL();
    int EncodeMessageHeaderToFile(FILE* out, CString boundary);
    int EncodeMessageBodyToFile(FILE* out, CString boundary);
    int EncodeAttachmentListToFile(FILE* out, CString boundary);
    int EncodeMessageBoundaryToFile(FILE* out, CString boundary, int kind);
    int CreateMultipartBoundary(CString* boundary, int length);

    std::vector<std::unique_ptr<CEncodeATCH>> bodyItems_;
    std::vector<std::unique_ptr<CEncodeATCH>> attachments_;
};
