#include "mailnet/mime_decode_mail.h"

#include "mailnet/attachment_file.h"

#include <iterator>
#include <new>

CDecodeMAIL::CDecodeMAIL(CDecodeMAIL* parentPart) : parent(parentPart) {
    (void)InitializeDecodeMAIL(nullptr, 0, 0);
}

CDecodeMAIL::~CDecodeMAIL() {
    (void)TerminateDecodeMAIL();
}

int CDecodeMAIL::DecodeCleanAttachmentItems() {
    bodyParts.clear();
    attachments.clear();
    return 0;
}

void CDecodeMAIL::CloseOwnFile() {
    if (!messagePath.IsEmpty() && file != nullptr) {
        std::fclose(file);
        file = nullptr;
    }
    messagePath.Empty();
}

int CDecodeMAIL::InitializeDecodeMAIL(FILE* messageFile, long start, long end) {
    DecodeCleanAttachmentItems();
    if (!messagePath.IsEmpty() && messageFile != file) {
        CloseOwnFile();
    }
    return InitializeATCH(messageFile, start, end);
}

int CDecodeMAIL::TerminateDecodeMAIL() {
    CloseOwnFile();
    (void)TerminateATCH();
    DecodeCleanAttachmentItems();
    return 0;
}

int CDecodeMAIL::DecodeMessageMAIL(char* path) {
    try {
        int result = 0;
        if (path != nullptr) {
            (void)TerminateDecodeMAIL();  // the previous message's file is let go, not leaked
            // A regular file only: a FIFO would hold the open (or the read) for ever, a device such as
            // /dev/zero never ends.
            FILE* opened = quillet::OpenAttachmentFile(path).release();
            if (opened == nullptr) {
                return -351;
            }
            messagePath = path;
            file = opened;
            if (std::fseek(opened, 0, SEEK_END) != 0) {
                CloseOwnFile();
                return -351;
            }
            result = DecodeMessageMAIL(opened, 0, std::ftell(opened));
        } else {
            result = DecodeMessageMAIL(file, partStart, partEnd);
        }
        if (result != 0) {
            // No part may outlive the file it reads; a file handed in by the caller stays open.
            DecodeCleanAttachmentItems();
            CloseOwnFile();
        }
        return result;
    } catch (...) {
        DecodeCleanAttachmentItems();
        CloseOwnFile();
        return -359;
    }
}

int CDecodeMAIL::DecodeMessageMAIL(FILE* messageFile, long start, long end) {
    if (messageFile == nullptr) {
        return -358;
    }
    try {
        if (int result = InitializeDecodeMAIL(messageFile, start, end); result != 0) {
            return result;
        }
        if (int result = DecodeHeaderDetail(); result != 0) {
            return result;
        }
        if (GetContentType(contentType) == kMimeMessageRfc822) {
            // The message only wraps another one: decode that one in its place.
            if (int result = InitializeDecodeMAIL(messageFile, bodyStart, end); result != 0) {
                return result;
            }
            if (int result = DecodeHeaderDetail(); result != 0) {
                return result;
            }
        }
        return DecodeMessagesDetails(messageFile);
    } catch (...) {
        return -359;
    }
}

int CDecodeMAIL::DecodeMessagesDetails(FILE* messageFile) {
    if (messageFile == nullptr) {
        return -350;
    }
    try {
        if (!boundary.IsEmpty()) {
            if (int result = DecodeLocateMultiparts(messageFile, headerEnd, partEnd); result != 0) {
                return result;
            }
        } else if (!fileName.IsEmpty()) {
            // A single-part message whose body is a named file: the whole message becomes its one
            // attachment and the message keeps an empty text body.
            std::unique_ptr<CDecodeMAIL> part(new (std::nothrow) CDecodeMAIL(this));
            if (!part) {
                return -356;
            }
            if (int result = part->InitializeDecodeMAIL(messageFile, partStart, partEnd); result != 0) {
                return result;
            }
            if (int result = part->DecodeHeaderDetail(); result != 0) {
                return result;
            }
            attachments.push_back(std::move(part));
            InitializeAttachmentHEAD();
            partStart = partEnd = headerEnd = bodyStart = bodyLength = 0;
        }
        return DecodeLocateMessageBodyParts(messageFile);
    } catch (...) {
        return -359;
    }
}

void CDecodeMAIL::ExcludeBoundaryLineEnd() {
    if (bodyLength < 2 || std::fseek(file, partEnd - 2, SEEK_SET) != 0) {
        return;
    }
    char lineEnd[2] = {};
    if (std::fread(lineEnd, 1, 2, file) == 2 && lineEnd[0] == '\r' && lineEnd[1] == '\n') {
        partEnd -= 2;
        bodyLength -= 2;
    }
}

long CDecodeMAIL::PastLineEnd(FILE* messageFile, long from) {
    if (std::fseek(messageFile, from, SEEK_SET) != 0) {
        return -1;
    }
    long offset = from;
    for (int ch = 0; (ch = getc_unlocked(messageFile)) != EOF;) {
        ++offset;
        if (ch == '\n') {
            break;
        }
    }
    return offset;
}

bool CDecodeMAIL::IsDelimiterLine(FILE* messageFile, long at, long length) {
    // It begins a line...
    if (at > 0 && (std::fseek(messageFile, at - 1, SEEK_SET) != 0 || getc_unlocked(messageFile) != '\n')) {
        return false;
    }
    // ...and holds nothing after the delimiter but "--" (the closing one), blanks and tabs.
    if (std::fseek(messageFile, at + length, SEEK_SET) != 0) {
        return false;
    }
    int ch = getc_unlocked(messageFile);
    if (ch == '-') {
        if (getc_unlocked(messageFile) != '-') {
            return false;
        }
        ch = getc_unlocked(messageFile);
    }
    while (ch == ' ' || ch == '\t') {
        ch = getc_unlocked(messageFile);
    }
    return ch == '\r' || ch == '\n' || ch == EOF;
}

long CDecodeMAIL::FindDelimiterLine(FILE* messageFile, const CString& delimiter, long from, long to) {
    CSearchFILE search;
    for (long start = from; start >= 0 && start < to;) {
        const long pos = search.FindTextA(messageFile, delimiter, start, 0, to - start);
        if (pos < start || pos >= to) {
            return -1;
        }
        if (IsDelimiterLine(messageFile, pos, delimiter.GetLength())) {
            return pos;
        }
        start = PastLineEnd(messageFile, pos);
    }
    return -1;
}

bool CDecodeMAIL::ClosingDelimiterAt(FILE* messageFile, long at) {
    char dashes[2] = {};
    return std::fseek(messageFile, at, SEEK_SET) == 0 && std::fread(dashes, 1, 2, messageFile) == 2 &&
           dashes[0] == '-' && dashes[1] == '-';
}

int CDecodeMAIL::DecodeLocateMultiparts(FILE* messageFile, long from, long to) {
    const int type = SplitType(contentType);
    if (type != kMimeMultipartMixed && type != kMimeMultipartAlternative && type != kMimeMessageRfc822) {
        return 0;
    }
    if (boundary.IsEmpty()) {
        return -356;
    }
    const CString delimiter = "--" + boundary;
    // The parts of a digest are messages unless their header says otherwise (RFC 2046).
    const bool digest = contentType.CompareNoCase("multipart/digest") == 0;
    long pos = FindDelimiterLine(messageFile, delimiter, from, to);
    if (pos < 0) {
        return -356;
    }
    for (;;) {
        if (ClosingDelimiterAt(messageFile, pos + delimiter.GetLength())) {
            return 0;  // the closing boundary: what follows it is no part
        }
        // The part starts after the boundary line, whatever padding follows the delimiter on it.
        const long start = PastLineEnd(messageFile, pos + delimiter.GetLength());
        if (start < 0) {
            return 0;
        }
        pos = FindDelimiterLine(messageFile, delimiter, start, to);
        // Without a further boundary line the body was cut short (a size limit, a dropped connection)
        // before its closing one: the rest is the last part, as mail readers keep it.
        const bool cut = pos < 0;
        const long end = cut ? to : pos;
        if (end - start <= 2) {
            if (cut) {
                return 0;
            }
            continue;  // an empty part
        }
        std::unique_ptr<CDecodeMAIL> part(new (std::nothrow) CDecodeMAIL(this));
        if (!part) {
            return -356;
        }
        if (int result = part->InitializeDecodeMAIL(messageFile, start, end); result != 0) {
            return result;
        }
        if (digest) {
            part->contentType = "message/rfc822";
        }
        if (int result = part->DecodeHeaderDetail(); result != 0) {
            return cut ? 0 : result;  // a part cut inside its header has no body to keep
        }
        part->ExcludeBoundaryLineEnd();
        attachments.push_back(std::move(part));
        if (cut) {
            return 0;
        }
    }
}

int CDecodeMAIL::DecodeLocateMessageBodyParts(FILE* messageFile) {
    const int type = SplitType(contentType);
    if (type != kMimeMultipartMixed && type != kMimeMultipartAlternative) {
        return 0;
    }
    while (!attachments.empty()) {
        CDecodeMAIL* first = attachments.front().get();
        const int partType = SplitType(first->contentType);
        // An alternative without a boundary cannot be opened: it stays an attachment with its body.
        if (partType == kMimeMessageRfc822 || partType == kMimeMultipartMixed ||
            (partType == kMimeMultipartAlternative && first->boundary.IsEmpty())) {
            return 0;
        }
        if (partType == kMimeMultipartAlternative) {
            if (NestingDepth() >= kMaxAlternativeNesting) {
                return 0;  // left unopened, an attachment of this part
            }
            std::unique_ptr<CDecodeMAIL> alternative = std::move(attachments.front());
            attachments.erase(attachments.begin());
            if (int result = alternative->DecodeMessagesDetails(messageFile); result != 0) {
                return result;
            }
            for (std::unique_ptr<CDecodeMAIL>& part : alternative->bodyParts) {
                part->parent = this;
                bodyParts.push_back(std::move(part));
            }
            // Whatever else the alternative holds (a related branch with the HTML version and its
            // images, named parts, nested multiparts) takes its place among the attachments, as it
            // stays an attachment when the alternative is the message itself: nothing is dropped.
            for (std::unique_ptr<CDecodeMAIL>& part : alternative->attachments) {
                part->parent = this;
            }
            attachments.insert(attachments.begin(), std::make_move_iterator(alternative->attachments.begin()),
                               std::make_move_iterator(alternative->attachments.end()));
            return 0;  // the alternative ends the text
        }
        if (!first->fileName.IsEmpty()) {
            return 0;
        }
        bodyParts.push_back(std::move(attachments.front()));
        attachments.erase(attachments.begin());
    }
    return 0;
}

int CDecodeMAIL::SplitType(const CString& type) {
    const int index = GetContentType(type);
    if (index == kMimeApplicationOctetStream && type.GetLength() > 10 &&
        type.Left(10).CompareNoCase("MULTIPART/") == 0) {
        return kMimeMultipartMixed;  // related, signed, report, digest, ...: split as mixed
    }
    return index;
}

int CDecodeMAIL::NestingDepth() const {
    int depth = 0;
    for (const CDecodeMAIL* above = parent; above != nullptr; above = above->parent) {
        ++depth;
    }
    return depth;
}

int CDecodeMAIL::DecodeGetMessageHeader(CString* header) {
    if (header == nullptr) {
        return -358;
    }
    try {
        *header = headerText;
        return 0;
    } catch (...) {
        return -359;
    }
}

int CDecodeMAIL::DecodeGetMessageBody(CString* body) {
    if (body == nullptr) {
        return -358;
    }
    try {
        body->Empty();
        if (!bodyParts.empty()) {
            for (const std::unique_ptr<CDecodeMAIL>& part : bodyParts) {
                const int type = GetContentType(part->contentType);
                if (type == kMimeTextPlain || type == kMimeTextHtml) {
                    return part->DecodeToFile(nullptr, body);
                }
            }
            return 0;
        }
        // A multipart without a boundary was never split: its body is its text, as mail readers show
        // it, not nothing.
        const int type = SplitType(contentType);
        if ((type == kMimeMultipartMixed && !boundary.IsEmpty()) || type == kMimeMessageRfc822) {
            return 0;
        }
        return DecodeToFile(nullptr, body);
    } catch (...) {
        return -359;
    }
}

int CDecodeMAIL::DecodeGetAttachmentNumber(int* count) {
    if (count == nullptr) {
        return -358;
    }
    *count = static_cast<int>(attachments.size());
    return 0;
}

int CDecodeMAIL::DecodeGetAttachmentDetails(int index, CDecodeMAIL** part) {
    if (part == nullptr || index < 0 || static_cast<size_t>(index) >= attachments.size()) {
        return -358;
    }
    *part = attachments[static_cast<size_t>(index)].get();
    return 0;
}

int CDecodeMAIL::DecodeAttachmentToFile(int index, char* path) {
    if (path == nullptr || index < 0 || static_cast<size_t>(index) >= attachments.size()) {
        return -358;
    }
    return attachments[static_cast<size_t>(index)]->DecodeToFile(path, nullptr);
}
