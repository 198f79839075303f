// CDecodeHEAD: the header block of an Internet mail message read into plain text fields (address
// lists, subject, dates, message identifier, priority, mailer, references) on top of the MIME part
// fields of CAttachmentHEAD. Values are kept as text; encoded words and dates are not interpreted.
//
// Address lists are stored as "Display Name <address>" or "address" entries joined with "; ".
// Result codes: 0; -300 no memory for a field copy; -302/-304/-305/-306 an address field (To, From or
// Sender, Reply-To, Cc) could not be decoded; -311 memory exhausted. Nothing throws.
#pragma once

#include "mailnet/mime_part_header.h"

class QUILLET_API CDecodeHEAD : public CAttachmentHEAD {
public:
    CDecodeHEAD();
    virtual ~CDecodeHEAD();

    // Resets the part fields and empties the message fields. 0, -311.
    [[nodiscard]] int InitializeDecodeHEAD();
    // Parses a NUL-terminated header block into the fields. Does not reset first: a field named again
    // replaces the earlier value. 0, -300, the first failing handler's code.
    [[nodiscard]] int DecodeMessageHEAD(char* header);

    CString replyTo;
    CString from;  // From or Sender, whichever comes later
    CString to;
    CString cc;
    CString subject;   // first line of the value, trimmed
    CString sendDate;  // Date
    CString recvDate;  // after the ';' of the last Received field; else sendDate
    CString messageId;
    CString priority;  // X-Priority
    CString mailer;    // X-Mailer
    CString references;

protected:
    [[nodiscard]] int DecodeFieldReplyTO(char* field);
    [[nodiscard]] int DecodeFieldFrom(char* field);
    [[nodiscard]] int DecodeFieldTO(char* field);
    [[nodiscard]] int DecodeFieldCC(char* field);
    [[nodiscard]] int DecodeFieldSubject(char* field);
    [[nodiscard]] int DecodeFieldSendDate(char* field);
    [[nodiscard]] int DecodeFieldRecvDate(char* field);
    [[nodiscard]] int DecodeFieldMessageID(char* field);
    [[nodiscard]] int DecodeFieldPriorityX(char* field);
    [[nodiscard]] int DecodeFieldMailerX(char* field);
    [[nodiscard]] int DecodeFieldReferences(char* field);
    // Read: and Status: are recognised and ignored.
    [[nodiscard]] int DecodeFieldRead(char* field);
    [[nodiscard]] int DecodeFieldStatus(char* field);

private:
    [[nodiscard]] int DecodeUserNameEmail(char* field, CString& list);
    [[nodiscard]] int DecodeOneUserEmailAddr(CString entry, CString& name, CString& address);
    // The first line of the value after the colon (after `separator` when given), trimmed, into
    // `target`, which is emptied first. 0, -311.
    [[nodiscard]] int DecodeSingleValue(char* field, CString& target, char separator = '\0');
    [[nodiscard]] int DecodeAddressField(char* field, CString& list, int failure);
};
