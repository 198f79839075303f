// CEmailDATA: one outgoing plain message as a caller fills it in (sender, typed To/Cc/Bcc lists,
// subject, body, attachment files), and the two texts a mail sender transmits after DATA: the header
// text and the body made safe for the transfer (dot-stuffed, ending in CR LF). The typed lists are
// parsed into CRecipient records; attachments are kept as CAttachmentItem records. CEmailDATA writes no
// MIME parts (CEncodeMAIL composes multipart messages).
//
// Results: 1 success, 0 failure. Nothing throws; memory exhaustion gives 0 with what was done kept.
// Typed list syntax: items separated by ';' or ','; an item is a bare address or a name followed by
// the address in angle brackets. Nothing is trimmed or unquoted.
#pragma once

#include <cstdint>
#include <vector>

#include "mailnet/quillet_export.h"
#include "platform/mfc/cstring.h"

class QUILLET_API CRecipient {
public:
    CRecipient() = default;
    CRecipient(const CString& address, const CString& name) : address(address), name(name) {}

    CString address;  // the mailbox, without angle brackets
    CString name;     // the display name as typed (not trimmed)
};

class QUILLET_API CAttachmentItem {
public:
    CAttachmentItem() = default;

    CString displayName;  // filled from the path when empty (AddAttachmentItem)
    CString filePath;     // the file on disk
    CString userText1;    // kept and returned unchanged: the caller's
    CString userText2;
    CString userText3;
    int32_t tag = 0;   // the caller's
    int32_t size = 0;  // the file's length, filled in by GetAttachmentItem
};

class QUILLET_API CEmailDATA {
public:
    // Recipient kinds.
    static constexpr int kTo = 0;
    static constexpr int kCc = 1;
    static constexpr int kBcc = 2;

    CEmailDATA();
    virtual ~CEmailDATA();

    // Empties the header and body texts, the caller's fields, the typed lists, the subject, the
    // recipient arrays and the attachments. The content type name keeps its value.
    void ResetContent();

    int GetRecipientNumber(int kind);
    // Entry `index` of the array of `kind` into `address` and `name`; 0 (both untouched) for a kind
    // outside 0..2 or an index outside the array.
    int GetRecipient(int kind, CString& address, CString& name, int index);

    int GetAttachmentItemNumber();
    // Appends a copy of `item` when its file opens for reading; an empty display name is first set, in
    // the caller's item too, to the last component of the path.
    int AddAttachmentItem(CAttachmentItem& item);
    // Copies entry `index` into `item` with its size set to the file's length; 0 when the file no
    // longer opens (the copied fields and size 0 stay in `item`) or the index is outside the list
    // (`item` untouched).
    int GetAttachmentItem(CAttachmentItem* item, int index);

    // Parses the typed lists into the recipient arrays (appending to what they hold) and builds the
    // header text: Date (local time, English names), From, To, Cc, Subject, a Content-Type line when
    // there are attachments, X-Mailer. Bcc is never written. 0 when a list does not parse (header text
    // unchanged) or there is no recipient at all.
    int BuildMessageHeaderDATA();
    // Rewrites the body for the transfer after DATA: every line that begins with '.' gets one more '.'
    // in front, and the body ends in CR LF.
    int BuildMessageBodyDATA();

    CString headerText;           // output of BuildMessageHeaderDATA
    int16_t callerNumber = 0;     // the caller's; cleared by ResetContent
    int16_t contentTypeCode = 0;  // 0..10, names in BuildMessageHeaderDATA
    CString callerText;           // the caller's; cleared by ResetContent
    CString from;
    CString toText;   // typed To list
    CString ccText;   // typed Cc list
    CString bccText;  // typed Bcc list
    CString subject;
    CString callerText2;  // the caller's; cleared by ResetContent
    CString callerText3;
    int32_t callerLong = 0;
    CString bodyText;         // input of BuildMessageBodyDATA, rewritten in place
    CString contentTypeName;  // output of BuildMessageHeaderDATA

private:
    int AddRecipient(CString address, CString name, int kind);
    int AddMultipleRecipients(const char* list, int kind);
    int GetMultipleRecipients(CString* text, int kind);
    std::vector<CRecipient>* Recipients(int kind);

    std::vector<CRecipient> toList_;
    std::vector<CRecipient> ccList_;
    std::vector<CRecipient> bccList_;
    std::vector<CAttachmentItem> attachments_;
};
