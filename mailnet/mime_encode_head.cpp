/*
 * Builds the message header block as one string. Each field writer formats one "Name: value\r\n"
 * line through EncodeLine, and EncodeMessageHEAD runs them in a fixed table order, appends each
 * line and closes with the MIME-Version line and the empty line. The Content-Type and transfer
 * encoding lines come from the inherited part writers reading this object's own part fields, so
 * those fields must be set before the header is built.
 */
#include "mailnet/mime_encode_head.h"

#include <new>

#include "mailnet/header_value.h"
#include "platform/mfc/ctime.h"

CEncodeHEAD::CEncodeHEAD() {
    (void)InitializeEncodeHEAD();
}

CEncodeHEAD::~CEncodeHEAD() = default;

int CEncodeHEAD::InitializeEncodeHEAD() {
    try {
        InitializeAttachmentHEAD();
        from.Empty();
        to.Empty();
        cc.Empty();
        sendDate.Empty();
        subject.Empty();
        priority = "0";
        mailer = "Vizorovi Revu Vivedov";
        references.Empty();
        return 0;
    } catch (const std::bad_alloc&) {
        return -331;
    }
}

int CEncodeHEAD::EncodeLine(CString* line, const char* name, const CString& value, bool optional,
                            int nullCode) {
    // The null check comes first, so each writer reports its own code for a null line before any
    // work.
    if (line == nullptr) {
        return nullCode;
    }
    try {
        line->Empty();
        // A required field is written even when empty, as "Subject: \r\n". An optional empty one
        // leaves the line empty, which the caller then appends as nothing.
        if (!(optional && value.IsEmpty())) {
            *line = CString(name) + ": " + quillet::mime::HeaderValue(value) + "\r\n";
        }
        return 0;
    } catch (const std::bad_alloc&) {
        return -331;
    }
}

int CEncodeHEAD::EncodeFieldDate(CString* line) {
    try {
        // An empty sendDate becomes the current time in GMT with a two-digit year. A set one is
        // used as given, with no check of its form.
        const CString date =
            sendDate.IsEmpty() ? CTime::GetCurrentTime().FormatGmt("%a, %d %b %y %H:%M:%S GMT") : sendDate;
        return EncodeLine(line, "Date", date, false, -321);
    } catch (const std::bad_alloc&) {
        return -331;
    }
}

int CEncodeHEAD::EncodeFieldFrom(CString* line) {
    return EncodeLine(line, "From", from, true, -322);
}

int CEncodeHEAD::EncodeFieldTo(CString* line) {
    return EncodeLine(line, "To", to, true, -323);
}

int CEncodeHEAD::EncodeFieldCc(CString* line) {
    return EncodeLine(line, "Cc", cc, true, -324);
}

int CEncodeHEAD::EncodeFieldSubject(CString* line) {
    return EncodeLine(line, "Subject", subject, false, -325);
}

int CEncodeHEAD::EncodeFieldPriorityX(CString* line) {
    return EncodeLine(line, "X-Priority", priority, false, -329);
}

int CEncodeHEAD::EncodeFieldMailerX(CString* line) {
    return EncodeLine(line, "X-Mailer", mailer, false, -330);
}

int CEncodeHEAD::EncodeFieldReferences(CString* line) {
    return EncodeLine(line, "References", references, true, -330);
}

int CEncodeHEAD::EncodeMessageHEAD(CString* header) {
    if (header == nullptr) {
        return -321;  // the first writer's code for a null output
    }
    try {
        header->Empty();
        using Writer = int (CEncodeHEAD::*)(CString*);
        static constexpr Writer kWriters[] = {
            &CEncodeHEAD::EncodeFieldDate,       &CEncodeHEAD::EncodeFieldFrom,
            &CEncodeHEAD::EncodeFieldTo,         &CEncodeHEAD::EncodeFieldCc,
            &CEncodeHEAD::EncodeFieldSubject,    &CEncodeHEAD::EncodeFieldContentType,
            &CEncodeHEAD::EncodeFieldEncodeType, &CEncodeHEAD::EncodeFieldReferences,
            &CEncodeHEAD::EncodeFieldPriorityX,  &CEncodeHEAD::EncodeFieldMailerX,
        };
        // One buffer is reused for every line; EncodeLine empties it before filling it.
        CString line;
        for (Writer writer : kWriters) {
            // The first nonzero code stops the loop, leaving in `header` only the lines of the
            // writers before it.
            if (int result = (this->*writer)(&line); result != 0) {
                return result;
            }
            *header += line;
        }
        *header += "MIME-Version: 1.0\r\n\r\n";
        return 0;
    } catch (const std::bad_alloc&) {
        return -331;
    }
}
