/*
 * Parses the text of a mail header into the CString fields of CDecodeHEAD. DecodeMessageHEAD lets
 * WalkHeaderFields visit each field and routes it by key to a handler from a fixed table, skipping
 * keys the table lacks. Single-valued fields take the trimmed text after the colon, and address
 * fields are split into entries and rejoined as "Name <address>" joined by "; ". After the walk
 * the file name is cut or given a default, and a missing received date takes the sent date.
 * Allocation failure is returned as a code instead of thrown.
 */
#include "mailnet/mime_decode_head.h"

#include <cstring>
#include <new>

#include "mailnet/mime_text.h"

using quillet::mime::NextToken;

CDecodeHEAD::CDecodeHEAD() {
    (void)InitializeDecodeHEAD();
}

CDecodeHEAD::~CDecodeHEAD() = default;

int CDecodeHEAD::InitializeDecodeHEAD() {
    // Resets the attachment fields, then empties every message field, so one object can decode
    // part after part.
    InitializeAttachmentHEAD();
    for (CString* field : {&replyTo, &from, &to, &cc, &subject, &sendDate, &recvDate, &messageId, &priority,
                           &mailer, &references}) {
        field->Empty();
    }
    return 0;
}

int CDecodeHEAD::DecodeMessageHEAD(char* header) {
    using Handler = int (CDecodeHEAD::*)(char*);
    struct Route {
        const char* key;
        Handler handler;
    };
    // Keys are compared exactly, colon included, with the key the walk passes. SENDER: shares the
    // From handler, which empties the list first, so whichever of From and Sender is decoded last
    // fills from.
    static constexpr Route kRoutes[] = {
        {"CONTENT-TYPE:", &CDecodeHEAD::DecodeFieldContentType},
        {"CONTENT-DISPOSITION:", &CDecodeHEAD::DecodeFieldContentDisp},
        {"CONTENT-DESCRIPTION:", &CDecodeHEAD::DecodeFieldContentDesc},
        {"CONTENT-TRANSFER-ENCODING:", &CDecodeHEAD::DecodeFieldEncodeType},
        {"READ:", &CDecodeHEAD::DecodeFieldRead},
        {"STATUS:", &CDecodeHEAD::DecodeFieldStatus},
        {"FROM:", &CDecodeHEAD::DecodeFieldFrom},
        {"SENDER:", &CDecodeHEAD::DecodeFieldFrom},
        {"REPLY-TO:", &CDecodeHEAD::DecodeFieldReplyTO},
        {"TO:", &CDecodeHEAD::DecodeFieldTO},
        {"CC:", &CDecodeHEAD::DecodeFieldCC},
        {"SUBJECT:", &CDecodeHEAD::DecodeFieldSubject},
        {"DATE:", &CDecodeHEAD::DecodeFieldSendDate},
        {"RECEIVED:", &CDecodeHEAD::DecodeFieldRecvDate},
        {"MESSAGE-ID:", &CDecodeHEAD::DecodeFieldMessageID},
        {"X-PRIORITY:", &CDecodeHEAD::DecodeFieldPriorityX},
        {"X-MAILER:", &CDecodeHEAD::DecodeFieldMailerX},
        {"REFERENCES:", &CDecodeHEAD::DecodeFieldReferences},
    };
    try {
        int result = WalkHeaderFields(header, [this](std::string_view key, char* field) {
            for (const Route& route : kRoutes) {
                if (key == route.key) {
                    return (this->*route.handler)(field);
                }
            }
            return 0;
        });
        // A nonzero result of the walk is returned before the file name and dates are derived.
        if (result != 0) {
            return result;
        }
        // A named part has its name passed through CutFileName; an unnamed message/rfc822 part
        // gets a fixed .eml name.
        if (!fileName.IsEmpty()) {
            CutFileName();
        } else if (GetContentType(contentType) == kMimeMessageRfc822) {
            fileName = "Undefined Message.eml";
        }
        // A header without Received takes its date from Date.
        if (recvDate.IsEmpty()) {
            recvDate = sendDate;
        }
        return 0;
    } catch (const std::bad_alloc&) {
        return -311;
    }
}

// Empties target first, so a field without a colon, or without the separator, leaves it empty. For
// Received, with ';', the value is what follows the first ';' after the colon, up to the line end,
// trimmed.
int CDecodeHEAD::DecodeSingleValue(char* field, CString& target, char separator) {
    try {
        target.Empty();
        char* cursor = std::strchr(field, ':');
        if (cursor == nullptr) {
            return 0;
        }
        ++cursor;
        if (separator != '\0') {
            cursor = std::strchr(cursor, separator);
            if (cursor == nullptr) {
                return 0;
            }
            ++cursor;
        }
        if (char* token = NextToken(cursor, "\r\n")) {
            target = token;
            target.Trim();
        }
        return 0;
    } catch (const std::bad_alloc&) {
        return -311;
    }
}

int CDecodeHEAD::DecodeFieldSubject(char* field) {
    return DecodeSingleValue(field, subject);
}
int CDecodeHEAD::DecodeFieldSendDate(char* field) {
    return DecodeSingleValue(field, sendDate);
}
int CDecodeHEAD::DecodeFieldRecvDate(char* field) {
    return DecodeSingleValue(field, recvDate, ';');
}
int CDecodeHEAD::DecodeFieldMessageID(char* field) {
    return DecodeSingleValue(field, messageId);
}
int CDecodeHEAD::DecodeFieldPriorityX(char* field) {
    return DecodeSingleValue(field, priority);
}
int CDecodeHEAD::DecodeFieldMailerX(char* field) {
    return DecodeSingleValue(field, mailer);
}
int CDecodeHEAD::DecodeFieldReferences(char* field) {
    return DecodeSingleValue(field, references);
}

// Read and Status are accepted and ignored.
int CDecodeHEAD::DecodeFieldRead(char* /*field*/) {
    return 0;
}
int CDecodeHEAD::DecodeFieldStatus(char* /*field*/) {
    return 0;
}

// Every failure of the list decode, -311 included, becomes the field's own code.
int CDecodeHEAD::DecodeAddressField(char* field, CString& list, int failure) {
    return DecodeUserNameEmail(field, list) == 0 ? 0 : failure;
}

int CDecodeHEAD::DecodeFieldReplyTO(char* field) {
    return DecodeAddressField(field, replyTo, -305);
}
int CDecodeHEAD::DecodeFieldFrom(char* field) {
    return DecodeAddressField(field, from, -304);
}
int CDecodeHEAD::DecodeFieldTO(char* field) {
    return DecodeAddressField(field, to, -302);
}
int CDecodeHEAD::DecodeFieldCC(char* field) {
    return DecodeAddressField(field, cc, -306);
}

int CDecodeHEAD::DecodeUserNameEmail(char* field, CString& list) {
    try {
        list.Empty();
        char* cursor = std::strchr(field, ':');
        if (cursor == nullptr) {
            return 0;
        }
        ++cursor;
        CString name;
        CString address;
        // Entries are split at ',' and ';'. Example "To: "Alice" <a@x>, b@y" gives "Alice <a@x>;
        // b@y".
        while (char* entry = NextToken(cursor, ",;")) {
            if (int result = DecodeOneUserEmailAddr(entry, name, address); result != 0) {
                return result;
            }
            if (!list.IsEmpty()) {
                list += "; ";
            }
            list += name.IsEmpty() ? address : name + " <" + address + ">";
        }
        return 0;
    } catch (const std::bad_alloc&) {
        return -311;
    }
}

// entry is taken by value, so the Replace calls change only the local copy.
int CDecodeHEAD::DecodeOneUserEmailAddr(CString entry, CString& name, CString& address) {
    try {
        name.Empty();
        address.Empty();
        const int open = entry.Find('<');
        if (open < 0) {
            // Without '<' the whole entry is the address, with any '>' turned into a space.
            entry.Replace('>', ' ');
            address = entry;
        } else {
            name = entry.Left(open);
            name.Replace('\'', ' ');
            name.Replace('"', ' ');
            const int close = entry.Find('>', open + 1);
            // Without a closing '>' the rest of the entry after '<' is the address.
            address = close < 0 ? entry.Mid(open + 1) : entry.Mid(open + 1, close - open - 1);
        }
        name.Trim();
        address.Trim();
        return 0;
    } catch (const std::bad_alloc&) {
        return -311;
    }
}
