/*
 * Composes a whole message into a replacement file. EncodeMessageToFile makes a boundary only when
 * attachments exist, writes the message header, then the first body item, then each attachment
 * part, stops at the first nonzero code, and commits only after all three steps succeed. Body
 * items and attachments are owned CEncodeATCH parts filled from CHeaderITEM records when added. An
 * empty boundary marks a single-part message throughout: boundary lines are skipped and the body
 * gets no part header.
 */
#include "mailnet/mime_encode_mail.h"

#include <sys/time.h>

#include <chrono>
#include <ctime>
#include <new>
#include <random>

#include "mailnet/attachment_file.h"
#include "mailnet/replacement_file.h"

namespace {

constexpr int kBoundaryLength = 30;

bool WriteAll(FILE* out, const CString& text) {
    // An empty string counts as written without calling fwrite. Otherwise every byte must be
    // accepted, so any short write gives false.
    return text.IsEmpty() ||
           std::fwrite(text.GetString(), 1, text.GetLength(), out) == static_cast<size_t>(text.GetLength());
}

}  // namespace

CEncodeMAIL::CEncodeMAIL() {
    InitializeEncodeMAIL();
}

CEncodeMAIL::~CEncodeMAIL() {
    InitializeEncodeMAIL();
}

int CEncodeMAIL::InitializeEncodeMAIL() {
    (void)InitializeEncodeHEAD();
    TerminateEncodeMAIL();
    return 0;
}

void CEncodeMAIL::TerminateEncodeMAIL() {
    bodyItems_.clear();
    attachments_.clear();
}

int CEncodeMAIL::EncodeAddBodyItem(CHeaderITEM& item) {
    try {
        auto part = std::make_unique<CEncodeATCH>();
        // The part is reset before the copy, so part fields the item does not carry keep their
        // initial values.
        if (item.contentType.IsEmpty() || part->InitializeATCH() != 0) {
            return -391;
        }
        part->contentType = item.contentType;
        part->contentDesc = item.contentDesc;
        part->boundary = item.boundary;
        part->charset = item.charset;
        part->encodeType = item.encodeType;
        part->messageText = item.messageText;
        bodyItems_.push_back(std::move(part));
        return 0;
    } catch (const std::bad_alloc&) {
        return -393;
    }
}

int CEncodeMAIL::EncodeAddAttchment(CHeaderITEM& item) {
    try {
        auto part = std::make_unique<CEncodeATCH>();
        if (item.contentType.IsEmpty() || item.filePath.IsEmpty() || item.encodeType.IsEmpty() ||
            !quillet::OpenAttachmentFile(item.filePath.GetString()) || part->InitializeATCH() != 0) {
            return -392;
        }
        part->contentType = item.contentType;
        part->contentDesc = item.contentDesc;
        part->boundary = item.boundary;
        part->charset = item.charset;
        part->encodeType = item.encodeType;
        part->fileName = item.fileName;
        part->filePath = item.filePath;
        part->typeParam = item.typeParam;
        attachments_.push_back(std::move(part));
        return 0;
    } catch (const std::bad_alloc&) {
        return -393;
    }
}

int CEncodeMAIL::EncodeMessageToFile(char* messageFile) {
    try {
        CString mark;
        if (!attachments_.empty()) {
            if (int result = CreateMultipartBoundary(&mark, kBoundaryLength); result != 0) {
                return result;
            }
        }
        if (messageFile == nullptr) {
            return -384;
        }
        // The message takes the place of `messageFile` only when it was written whole: a caller that
        // sends it after a failure finds the file it had before (or none), not a message with a part
        // missing.
        quillet::ReplacementFile out(messageFile);
        if (!out.Open()) {
            return -384;
        }
        int result = EncodeMessageHeaderToFile(out.stream(), mark);
        if (result == 0) {
            result = EncodeMessageBodyToFile(out.stream(), mark);
        }
        if (result == 0) {
            result = EncodeAttachmentListToFile(out.stream(), mark);
        }
        if (result != 0) {
            return result;
        }
        return out.Commit() ? 0 : -385;  // content that never reached the file
    } catch (const std::bad_alloc&) {
        return -393;
    }
}

int CEncodeMAIL::EncodeMessageHeaderToFile(FILE* out, CString mark) {
    // These assignments stay on this object after the call. A later call with attachments keeps
    // the charset, description and encoding that an earlier call without attachments copied from
    // the body item, and that charset appears in the multipart header.
    if (!attachments_.empty()) {
        contentType = "MULTIPART/MIXED";
        boundary = mark;
    } else if (!bodyItems_.empty()) {
        const CEncodeATCH& body = *bodyItems_.front();
        contentType = body.contentType;
        contentDesc = body.contentDesc;
        charset = body.charset;
        encodeType = body.encodeType;
    }
    CString header;
    if (int result = EncodeMessageHEAD(&header); result != 0) {
        return result;
    }
    return WriteAll(out, header) ? 0 : -385;
}

int CEncodeMAIL::EncodeMessageBodyToFile(FILE* out, CString mark) {
    if (!attachments_.empty()) {
        // The boundary writer returns 0 or a negative code, so only a negative code stops here.
        if (int result = EncodeMessageBoundaryToFile(out, mark, 0); result < 0) {
            return result;
        }
    }
    if (bodyItems_.empty()) {
        return 0;
    }
    // Later body items stay in the list but are not written.
    const int result = bodyItems_.front()->EncodeMessageTextToFile(out, mark.IsEmpty() ? 0 : 1);
    return result < 0 ? result : 0;
}

int CEncodeMAIL::EncodeAttachmentListToFile(FILE* out, CString mark) {
    if (attachments_.empty()) {
        return 0;
    }
    for (const auto& part : attachments_) {
        // Each part is preceded by a separator line. The part's own trailing CR LF and the
        // separator's leading CR LF give the blank line seen before each boundary.
        if (int result = EncodeMessageBoundaryToFile(out, mark, 0); result != 0) {
            return result;
        }
        if (int result = part->EncodeAttachmentToFile(out, 1); result != 0) {
            return result;
        }
    }
    // The closing line follows the last part only. An empty list returned above without writing
    // any boundary.
    return EncodeMessageBoundaryToFile(out, mark, 1);
}

int CEncodeMAIL::EncodeMessageBoundaryToFile(FILE* out, CString mark, int kind) {
    // An empty mark is the single-part case, so nothing is written. A kind other than 0
    // (separator) or 1 (closing) is ignored as well.
    if (mark.IsEmpty() || (kind != 0 && kind != 1)) {
        return 0;
    }
    if (out == nullptr) {
        return -383;
    }
    // For mark "M", kind 1 gives "\r\n--M--\r\n" and kind 0 gives "\r\n--M\r\n".
    const CString line = "\r\n--" + mark + (kind == 1 ? "--\r\n" : "\r\n");
    return WriteAll(out, line) ? 0 : -385;
}

int CEncodeMAIL::CreateMultipartBoundary(CString* mark, int length) {
    if (mark == nullptr) {
        return -393;
    }
    try {
        mark->Empty();
        timeval now{};
        ::gettimeofday(&now, nullptr);
        std::tm utc{};
        ::gmtime_r(&now.tv_sec, &utc);
        // The prefix is "Mark=_" followed by the unpadded UTC date, time and milliseconds. With a
        // four-digit year it has at most 23 characters (6 + 4 + five two-digit fields + 3), so a
        // length of 30 leaves at least 7 random characters.
        mark->Format("Mark=_%d%d%d%d%d%d%d", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour,
                     utc.tm_min, utc.tm_sec, static_cast<int>(now.tv_usec / 1000));
        // A generator of this call's own, seeded from the millisecond tick count, so that no caller's
        // use of the C library's shared generator is disturbed.
        const auto ticks = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now().time_since_epoch());
        std::minstd_rand random(static_cast<std::minstd_rand::result_type>(ticks.count()));
        // Characters are added one at a time until `length` is reached. Left then shortens the
        // mark only when the prefix alone was already longer.
        while (mark->GetLength() < length) {
            *mark += base64Table[random() % 63];  // A-Z, a-z, 0-9 and '+', never '/'
        }
        *mark = mark->Left(length);
        return 0;
    } catch (const std::bad_alloc&) {
        return -393;
    }
}
