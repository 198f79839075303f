// CClientDNS: a small resolver client. It sends one DNS question at a time over TCP (port 53) to a name
// server the caller names, parses the whole answer (answer, authority and additional sections) into
// lists of CRecordDNS and lets the caller read them back by section and index. Results are 0 or a -4xx
// code (see the constants below).
//
// Beyond the original client:
//  - query names are checked before they are encoded: a trailing dot is the root (encoded once), empty
//    labels, labels over 63 bytes and names over 255 encoded bytes are refused with -407;
//  - every read of a response is bounds-checked (full 12-byte header, unsigned lengths, compression
//    pointers with a hop limit), and the TCP length prefix and body are read until complete;
//  - AAAA data is given as IPv6 text and TXT data as its character-strings run together (they were
//    read as domain names, which turned long strings into compression pointers);
//  - the object owns its socket and records: it cannot be copied, only moved.
#pragma once

#include <memory>

#include "mailnet/client_ws.h"
#include "mailnet/quillet_export.h"
#include "platform/mfc/coblist.h"
#include "platform/mfc/cstring.h"

// One resource record in text form.
class QUILLET_API CRecordDNS : public CObject {
public:
    static constexpr int kTextSize = 512;

    CRecordDNS();
    ~CRecordDNS() override;
    CRecordDNS(const CRecordDNS&) = default;
    CRecordDNS& operator=(const CRecordDNS&) = default;

    // All texts empty, all numbers 0.
    void ResetRecordDNS();

    char name[kTextSize];   // owner name, dotted text
    int type;               // record type code
    int ttl;                // the record's 32-bit time to live
    char data[kTextSize];   // A: dotted address; MX: exchange; SOA: primary server; HINFO: CPU; MINFO:
                            // responsible mailbox; AAAA: IPv6 text; TXT: the strings; other: a name
    char data2[kTextSize];  // SOA: responsible mailbox; HINFO: OS; MINFO: error mailbox; else empty
    int preference;         // MX preference, else 0
    int serial;
    int refresh;
    int retry;
    int expire;
    int minimum;
};

class QUILLET_API CClientDNS {
public:
    static constexpr unsigned kPort = 53;
    static constexpr int kTimeOut = 60;
    // Section codes of the record accessors.
    static constexpr int kAnswerSection = 101;
    static constexpr int kAuthoritySection = 102;
    static constexpr int kAdditionalSection = 103;

    // Result codes.
    static constexpr int kFailed = -400;
    static constexpr int kEmptyServer = -401;
    static constexpr int kSocketFailed = -402;
    static constexpr int kConnectFailed = -403;
    static constexpr int kTimeOutFailed = -405;
    static constexpr int kNotConnected = -406;
    static constexpr int kBadName = -407;
    static constexpr int kNoMemory = -408;
    static constexpr int kSendFailed = -409;
    static constexpr int kReceiveFailed = -410;
    static constexpr int kTruncated = -411;
    static constexpr int kException = -412;
    static constexpr int kFormatError = -413;
    static constexpr int kServerFailure = -414;
    static constexpr int kNameError = -415;
    static constexpr int kNotImplemented = -416;
    static constexpr int kRefused = -417;

    CClientDNS();
    virtual ~CClientDNS();
    CClientDNS(const CClientDNS&) = delete;
    CClientDNS& operator=(const CClientDNS&) = delete;
    CClientDNS(CClientDNS&& other) noexcept;
    CClientDNS& operator=(CClientDNS&& other) noexcept;

    // Empties the three record lists and frees the response; the argument is not used.
    int InitializationDNS(unsigned long unused);
    int ConnectDNS(CString server);
    int CloseDNS();
    // One question: `type` and `cls` are the low bytes of QTYPE and QCLASS; `recursive` 1 sets RD.
    // The records found are appended to the lists.
    int QueryDNS(CString name, int type, int cls, int recursive);
    // 0 when the last response had the AA bit, else -400.
    int IsAuthoritativeLookup();
    int GetAnswerRecordNumber(int* n);
    int GetAuthorityRecordNumber(int* n);
    int GetAdditionalRecordNumber(int* n);
    // `rec` is emptied, then filled with a copy of record `index` (from 0); -400 past the end.
    int GetAnswerRecord(int index, CRecordDNS* rec);
    int GetAuthorityRecord(int index, CRecordDNS* rec);
    int GetAdditionalRecord(int index, CRecordDNS* rec);
    // The zone name found in the authority section, or -400 with `out` empty.
    int GetDomainName(CString* out);
    // Type code of a type name (any case; 255 for an unknown name) and name of a code ("ALL").
    int GetNslookupType(CString text, int* type);
    int GetNslookupType(int type, CString* text);

    // A time budget for everything the object does on the network from now on (see CClientWS).
    void SetDeadline(CClientWS::Clock::time_point deadline) { socket.SetDeadline(deadline); }

private:
    friend struct CClientDNSTestAccess;  // tests and fuzz targets feed responses directly

    // Writes the TCP message (length prefix included) into `packet` (`capacity` bytes); gives its
    // length without the prefix, or -407.
    int BuildQuery(unsigned char* packet, int capacity, const char* name, int type, int cls, int recursive);
    int ExecuteQuery(const unsigned char* packet, int length);
    // Steps after the response is in: RCODE, AA bit, counts, records; frees the response on success.
    int ParseResponse();
    // Receives until `length` bytes are in, the peer stops, or `until` passes; the count received.
    int ReceiveExactly(unsigned char* buf, int length, CClientWS::Clock::time_point until);
    int GetResponseErrorCode();
    int IsAuthoritativeLookup(int* flag);
    int ExtractRecordsNumber();
    int ExtractRecordsDetail(int offset);
    int ExtractRecord(int offset, int* next, CRecordDNS* rec);
    int ExpandName(int offset, int* next, char* out, int size);
    int GetBString(int offset, int* next, char* out, int size);
    static unsigned long MakeLong(unsigned char b0, unsigned char b1, unsigned char b2, unsigned char b3);
    int GetRecordNumber(int* n, int section);
    int GetRecord(int index, CRecordDNS* rec, int section);
    int ReleaseRecordList(CObList* list);
    CObList* SectionList(int section);
    void FreeResponse();

    int timeOut;
    CClientWS socket;
    int questionLength;
    std::unique_ptr<unsigned char[]> response;
    int responseSize;
    int connected;
    int authoritative;
    int answerCount;
    int authorityCount;
    int additionalCount;
    CObList answerList;
    CObList authorityList;
    CObList additionalList;
};
