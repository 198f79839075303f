/*
 * Holds one outgoing message's fields and turns them into the texts sent after DATA.
 * BuildMessageHeaderDATA parses the typed To, Cc and Bcc strings into three recipient vectors
 * through AddMultipleRecipients. It then writes them back out with GetMultipleRecipients and
 * assembles the header. BuildMessageBodyDATA dot-stuffs bodyText in place. Recipients maps a kind
 * code to its vector and is the one kind check for every recipient method. Each public operation
 * catches bad_alloc and returns 0, leaving whatever was already appended.
 */
#include "mailnet/email_data.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "mailnet/attachment_file.h"
#include "mailnet/header_value.h"
#include "platform/mfc/ctime.h"

namespace {

// Names of the content type codes 1..10; code 0 and any other value give "TEXT/PLAIN".
constexpr const char* kContentTypeNames[] = {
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
};

}  // namespace

CEmailDATA::CEmailDATA() {
    ResetContent();
}

CEmailDATA::~CEmailDATA() {
    ResetContent();
}

void CEmailDATA::ResetContent() {
    headerText.Empty();
    callerNumber = 0;
    contentTypeCode = 0;
    callerText.Empty();
    from.Empty();
    toText.Empty();
    ccText.Empty();
    bccText.Empty();
    subject.Empty();
    callerText2.Empty();
    callerText3.Empty();
    callerLong = 0;
    bodyText.Empty();
    // Elements destroyed and storage released.
    std::vector<CRecipient>().swap(toList_);
    std::vector<CRecipient>().swap(ccList_);
    std::vector<CRecipient>().swap(bccList_);
    std::vector<CAttachmentItem>().swap(attachments_);
}

// Null for any kind but kTo, kCc or kBcc; every caller treats null as failure or as an empty
// array.
std::vector<CRecipient>* CEmailDATA::Recipients(int kind) {
    switch (kind) {
        case kTo:
            return &toList_;
        case kCc:
            return &ccList_;
        case kBcc:
            return &bccList_;
        default:
            return nullptr;
    }
}

int CEmailDATA::GetRecipientNumber(int kind) {
    const std::vector<CRecipient>* list = Recipients(kind);
    return list == nullptr ? 0 : static_cast<int>(list->size());
}

int CEmailDATA::GetRecipient(int kind, CString& address, CString& name, int index) {
    const std::vector<CRecipient>* list = Recipients(kind);
    if (list == nullptr || index < 0 || index >= static_cast<int>(list->size())) {
        return 0;
    }
    try {
        // If copying the name throws, address has already been overwritten although 0 is returned.
        address = (*list)[index].address;
        name = (*list)[index].name;
        return 1;
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

int CEmailDATA::GetAttachmentItemNumber() {
    return static_cast<int>(attachments_.size());
}

int CEmailDATA::AddAttachmentItem(CAttachmentItem& item) {
    try {
        // Only tests that the file opens for reading; the returned handle is not kept.
        if (!quillet::OpenAttachmentFile(item.filePath.GetString())) {
            return 0;
        }
        if (item.displayName.IsEmpty()) {
            // Example: "/tmp/report.bin" gives ReverseFind 4, so Mid(5) is "report.bin"; a path
            // without '/' gives -1, so Mid(0) is the whole path.
            item.displayName = item.filePath.Mid(item.filePath.ReverseFind('/') + 1);
        }
        // The copy is pushed after displayName is filled, so the stored entry and the caller's
        // item agree.
        attachments_.push_back(item);
        return 1;
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

int CEmailDATA::GetAttachmentItem(CAttachmentItem* item, int index) {
    if (item == nullptr || index < 0 || index >= static_cast<int>(attachments_.size())) {
        return 0;
    }
    try {
        *item = attachments_[index];
        // Cleared before the file is reopened, so every failure below leaves size 0, not the
        // stored value.
        item->size = 0;
        quillet::ReadableFile file = quillet::OpenAttachmentFile(item->filePath.GetString());
        struct stat info {};
        // fstat on the open stream's descriptor measures the very file that opened rather than
        // looking the path up again.
        if (!file || ::fstat(::fileno(file.get()), &info) != 0) {
            return 0;
        }
        // The size field is 32 bits wide: larger files report its largest value.
        constexpr off_t kLargest = std::numeric_limits<int32_t>::max();
        // Example: a 5 GB file reports 2147483647.
        item->size = static_cast<int32_t>(info.st_size > kLargest ? kLargest : info.st_size);
        return 1;
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

int CEmailDATA::AddRecipient(CString address, CString name, int kind) {
    std::vector<CRecipient>* list = Recipients(kind);
    // An empty address is refused; AddMultipleRecipients ignores this result, which is how empty
    // items such as those in ";,;" vanish.
    if (list == nullptr || address.IsEmpty()) {
        return 0;
    }
    try {
        list->emplace_back(address, name);
        return 1;
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

int CEmailDATA::AddMultipleRecipients(const char* list, int kind) {
    // A null or empty list succeeds with nothing added, so an empty Cc or Bcc does not stop the
    // header.
    if (list == nullptr || *list == '\0') {
        return 1;
    }
    try {
        const std::string_view text(list);
        size_t start = 0;
        for (;;) {
            // Example: "Ann <box1>;box2" stops at 10 for the item "Ann <box1>", then finds no
            // separator and takes "box2" to the end.
            const size_t stop = text.find_first_of(";,", start);
            const std::string_view item =
                text.substr(start, stop == std::string_view::npos ? std::string_view::npos : stop - start);
            const size_t open = item.find('<');
            // Without '<' the whole untrimmed item is the address and the name is empty.
            if (open == std::string_view::npos) {
                (void)AddRecipient(CString(item), CString(), kind);
            } else {
                const size_t close = item.find('>');
                if (close == std::string_view::npos || close < open) {
                    return 0;  // entries parsed so far stay
                }
                (void)AddRecipient(CString(item.substr(open + 1, close - open - 1)),
                                   CString(item.substr(0, open)), kind);
            }
            // No separator was left, so this item was the last.
            if (stop == std::string_view::npos) {
                return 1;
            }
            start = stop + 1;
        }
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

int CEmailDATA::GetMultipleRecipients(CString* text, int kind) {
    const std::vector<CRecipient>* list = Recipients(kind);
    if (text == nullptr || list == nullptr) {
        return 0;
    }
    try {
        text->Empty();
        for (size_t i = 0; i < list->size(); ++i) {
            // Each entry is written as name, '<', address, '>'; an empty name gives "<box2>" and
            // "Ann " gives "Ann <box1>".
            if (i > 0) {
                *text += ", ";
            }
            *text += (*list)[i].name + "<" + (*list)[i].address + ">";
        }
        // The entry count, which the header builder adds up across the three kinds.
        return static_cast<int>(list->size());
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

int CEmailDATA::BuildMessageHeaderDATA() {
    try {
        const bool withAttachments = !attachments_.empty();
        // Parsing appends to the arrays, so a second build lists everyone twice; a failed To list
        // stops before Cc is parsed.
        if (AddMultipleRecipients(toText, kTo) == 0 || AddMultipleRecipients(ccText, kCc) == 0 ||
            AddMultipleRecipients(bccText, kBcc) == 0) {
            return 0;
        }
        CString to, cc, bcc;
        // Bcc is counted though never written, so a message with only Bcc recipients still builds.
        const int count = GetMultipleRecipients(&to, kTo) + GetMultipleRecipients(&cc, kCc) +
                          GetMultipleRecipients(&bcc, kBcc);
        if (count == 0) {
            return 0;
        }
        // %y gives a two-digit year and %Z the zone's abbreviation.
        const CString date = CTime::GetCurrentTime().Format("%a, %d %b %y %H:%M:%S %Z");
        CString header;
        using quillet::mime::HeaderValue;
        header.Format("Date: %s\r\nFrom: %s\r\nTo: %s\r\nCc: %s\r\nSubject: %s\r\n", date.GetString(),
                      HeaderValue(from).GetString(), HeaderValue(to).GetString(), HeaderValue(cc).GetString(),
                      HeaderValue(subject).GetString());
        if (withAttachments) {
            header += "Content-Type: text/plain\r\n";
        }
        header += "X-Mailer: Vizorovi Revu Vivedov\r\n";
        // The only write to headerText, so every earlier return leaves the previous header in
        // place.
        headerText = header;
        const int code = contentTypeCode;
        // Codes outside 1..10, such as 11 or -3, fall back to entry 0.
        contentTypeName = kContentTypeNames[code >= 1 && code <= 10 ? code : 0];
        return 1;
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

int CEmailDATA::BuildMessageBodyDATA() {
    try {
        // A line that begins with '.' would be read by the server as dot-stuffed (or, alone, as the
        // end of the data): every such line gets one more dot, which the server takes away again.
        CString body;
        const std::string& text = bodyText.str();
        // The first line has no CR LF before it, so its leading dot is checked on its own.
        if (!text.empty() && text[0] == '.') {
            body += '.';
        }
        size_t start = 0;
        // Example: "a\r\n.\r\n.\r\nb" finds CR LF dot at 1 and at 4. Each slice runs through the
        // CR LF and gets an extra dot. start = found + 2 makes the original dot begin the next
        // slice, giving "a\r\n..\r\n..\r\nb".
        for (size_t found; (found = text.find("\r\n.", start)) != std::string::npos; start = found + 2) {
            body += CString(std::string_view(text).substr(start, found + 2 - start));
            body += '.';
        }
        body += CString(std::string_view(text).substr(start));
        // Adds CR LF only when missing, so an empty body becomes "\r\n"; a bare LF at the end does
        // not count.
        if (body.GetLength() < 2 || body.Right(2) != "\r\n") {
            body += "\r\n";
        }
        bodyText = body;
        return 1;
    } catch (const std::bad_alloc&) {
        return 0;
    }
}
