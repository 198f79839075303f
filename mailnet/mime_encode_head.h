// CEncodeHEAD: the header block of an outgoing message: Date, From, To, Cc, Subject, the message's own
// Content-Type and Content-Transfer-Encoding lines (CAttachmentHEAD's writers over this object's part
// fields), References, X-Priority, X-Mailer, then "MIME-Version: 1.0" and the empty line. Values are
// written as the caller set them (no folding, no encoded words, no address parsing).
//
// Results: 0; a null output gives the writer's code (-321 Date, -322 From, -323 To, -324 Cc, -325
// Subject, -329 X-Priority, -330 X-Mailer and References); -331 memory exhausted; the part header
// writers' codes pass through. Nothing throws.
#pragma once

#include "mailnet/mime_part_header.h"
#include "mailnet/quillet_export.h"
#include "platform/mfc/cstring.h"

class QUILLET_API CEncodeHEAD : public CAttachmentHEAD {
public:
    CEncodeHEAD();
    ~CEncodeHEAD() override;

    // Part header fields back to CAttachmentHEAD's initial values, message fields to the defaults
    // below. 0, -331.
    [[nodiscard]] int InitializeEncodeHEAD();
    // The whole header into `header` (-321 when it is null); on failure it holds the lines built before the
    // failing writer.
    [[nodiscard]] int EncodeMessageHEAD(CString* header);

    CString from;
    CString to;
    CString cc;
    CString sendDate;  // written verbatim; empty: now, as "Tue, 09 May 00 14:03:07 GMT"
    CString subject;
    CString priority;  // "0"
    CString mailer;    // "Vizorovi Revu Vivedov"
    CString references;

protected:
    [[nodiscard]] int EncodeFieldDate(CString* line);
    [[nodiscard]] int EncodeFieldFrom(CString* line);
    [[nodiscard]] int EncodeFieldTo(CString* line);
    [[nodiscard]] int EncodeFieldCc(CString* line);
    [[nodiscard]] int EncodeFieldSubject(CString* line);
    [[nodiscard]] int EncodeFieldPriorityX(CString* line);
    [[nodiscard]] int EncodeFieldMailerX(CString* line);
    [[nodiscard]] int EncodeFieldReferences(CString* line);

private:
    // "<name>: <value>\r\n" into `line`, or nothing when the value is empty and the line optional.
    static int EncodeLine(CString* line, const char* name, const CString& value, bool optional, int nullCode);
};
