/*
 * DNS client over TCP that carries out one request and response at a time. ConnectDNS opens a
 * CClientWS to the server. QueryDNS encodes the question behind a two-byte length prefix, sends it
 * and reads the length-prefixed response within one time-out. It then checks the header and
 * decodes each resource record into a CRecordDNS. The records are appended to three CObLists, for
 * the answer, authority and additional sections. Callers then read copies through GetRecord and
 * its wrappers. The raw response is freed after a successful parse, while the records stay until
 * InitializationDNS or destruction deletes them.
 */
#include "mailnet/dns_client.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "mailnet/library_log.h"

namespace {

// QueryDNS refuses names of this length or more, and BuildQuery reads no more characters than
// this.
constexpr int kNameBufferSize = 512;
constexpr int kPacketSize = 1024;
// The fixed DNS header: ID, flags, then four 16-bit section counts.
constexpr int kHeaderSize = 12;
// A label holds at most 63 bytes. In a response, a length byte above this is read as a compression
// pointer.
constexpr int kMaxLabel = 63;
// The encoded name is capped at 255 bytes, counting length bytes and the terminating zero.
constexpr int kMaxEncodedName = 255;
// Compression pointers followed in one name before it is taken as malformed (a cycle, or a chain no
// real server writes).
constexpr int kMaxPointerHops = 32;

// The transaction ID written into every query.
constexpr unsigned char kQueryId[2] = {0x86, 0x39};

struct TypeName {
    int code;
    const char* name;
};

// Lookup table for both GetNslookupType overloads, searched in order with the first match taken.
constexpr TypeName kTypeNames[] = {
    {1, "A"},   {2, "NS"},   {3, "MD"},     {4, "MF"},      {5, "CNAME"},   {6, "SOA"},    {7, "MB"},
    {8, "MG"},  {9, "MR"},   {10, "NULL"},  {11, "WKS"},    {12, "PTR"},    {13, "HINFO"}, {14, "MINFO"},
    {15, "MX"}, {16, "TXT"}, {252, "AXFR"}, {253, "MAILB"}, {254, "MAILA"}, {255, "ALL"},
};

constexpr int kTypeA = 1;
constexpr int kTypeSOA = 6;
constexpr int kTypeHINFO = 13;
constexpr int kTypeMINFO = 14;
constexpr int kTypeMX = 15;
constexpr int kTypeTXT = 16;
constexpr int kTypeAAAA = 28;

// Copies at most size - 1 bytes and always ends with a NUL. For example, "abcdef" with a size of 4
// gives "abc". A null output or a size below 1 writes nothing.
void CopyText(std::string_view text, char* out, int size) {
    if (out == nullptr || size < 1) {
        return;
    }
    size_t n = std::min(text.size(), static_cast<size_t>(size - 1));
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// CRecordDNS

CRecordDNS::CRecordDNS() {
    ResetRecordDNS();
}

CRecordDNS::~CRecordDNS() = default;

// Empties each text field through its first byte and zeroes the numbers. ExtractRecord and
// GetRecord call it before filling a record, so fields from an earlier use never show through.
void CRecordDNS::ResetRecordDNS() {
    name[0] = '\0';
    data[0] = '\0';
    data2[0] = '\0';
    type = 0;
    ttl = 0;
    preference = 0;
    serial = 0;
    refresh = 0;
    retry = 0;
    expire = 0;
    minimum = 0;
}

// ---------------------------------------------------------------------------------------------------
// CClientDNS: life and connection

CClientDNS::CClientDNS()
    : timeOut(kTimeOut),
      questionLength(0),
      responseSize(0),
      connected(0),
      authoritative(0),
      answerCount(0),
      authorityCount(0),
      additionalCount(0) {}

// Closes the socket, then frees the response and deletes every record in the three lists.
CClientDNS::~CClientDNS() {
    CloseDNS();
    InitializationDNS(0);
}

// The source's responseSize and connected are zeroed, so it no longer claims a response or a
// connection. Its counts and flags are copied and left as they were.
CClientDNS::CClientDNS(CClientDNS&& other) noexcept
    : timeOut(other.timeOut),
      socket(std::move(other.socket)),
      questionLength(other.questionLength),
      response(std::move(other.response)),
      responseSize(std::exchange(other.responseSize, 0)),
      connected(std::exchange(other.connected, 0)),
      authoritative(other.authoritative),
      answerCount(other.answerCount),
      authorityCount(other.authorityCount),
      additionalCount(other.additionalCount),
      answerList(std::move(other.answerList)),
      authorityList(std::move(other.authorityList)),
      additionalList(std::move(other.additionalList)) {}

CClientDNS& CClientDNS::operator=(CClientDNS&& other) noexcept {
    if (this != &other) {
        // The current socket, response and records are released first, so none of them leak when
        // replaced.
        CloseDNS();
        InitializationDNS(0);
        timeOut = other.timeOut;
        socket = std::move(other.socket);
        questionLength = other.questionLength;
        response = std::move(other.response);
        responseSize = std::exchange(other.responseSize, 0);
        connected = std::exchange(other.connected, 0);
        authoritative = other.authoritative;
        answerCount = other.answerCount;
        authorityCount = other.authorityCount;
        additionalCount = other.additionalCount;
        answerList = std::move(other.answerList);
        authorityList = std::move(other.authorityList);
        additionalList = std::move(other.additionalList);
    }
    return *this;
}

// Restores the default time-out, frees the response and deletes all records. The argument is
// ignored, and neither the socket nor `connected` is touched.
int CClientDNS::InitializationDNS(unsigned long /*unused*/) {
    try {
        timeOut = kTimeOut;
        FreeResponse();
        questionLength = 0;
        answerCount = 0;
        authorityCount = 0;
        additionalCount = 0;
        ReleaseRecordList(&answerList);
        ReleaseRecordList(&authorityList);
        ReleaseRecordList(&additionalList);
        return 0;
    } catch (...) {
        WriteLibraryLog("DNS:: InitializationDNS(), Fail End. Exception\n");
        return kException;
    }
}

int CClientDNS::ConnectDNS(CString server) {
    try {
        if (server.IsEmpty()) {
            return kEmptyServer;
        }
        // Connecting again first closes the earlier connection.
        if (connected) {
            CloseDNS();
        }
        if (!socket.Create(AF_INET, SOCK_STREAM)) {
            return kSocketFailed;
        }
        // On each failure after Create, the socket is closed and `connected` stays 0.
        if (!socket.Connect(server, kPort)) {
            socket.Close();
            return kConnectFailed;
        }
        // The socket option takes milliseconds; the waits of a query use the same value as seconds
        // and poll before every receive, so the option never cuts a wait short.
        if (!socket.SetReceiveTimeOut(timeOut)) {
            socket.Close();
            return kTimeOutFailed;
        }
        connected = 1;
        return 0;
    } catch (...) {
        return kException;
    }
}

// Records from earlier queries stay in the lists.
int CClientDNS::CloseDNS() {
    socket.Close();
    connected = 0;
    return 0;
}

void CClientDNS::FreeResponse() {
    response.reset();
    responseSize = 0;
}

// ---------------------------------------------------------------------------------------------------
// A query

int CClientDNS::QueryDNS(CString name, int type, int cls, int recursive) {
    try {
        // The name is checked before anything is sent. The packet is built on the stack, and the
        // send length adds the two prefix bytes.
        if (name.IsEmpty() || name.GetLength() >= kNameBufferSize) {
            return kBadName;
        }
        unsigned char packet[kPacketSize];
        int length = BuildQuery(packet, sizeof packet, name, type, cls, recursive);
        if (length < 0) {
            return length;
        }
        // The message length counts the header plus the question. In the response, the records
        // therefore begin at this offset, provided the server echoes the question as sent. For
        // example, "a.b" encodes to 5 bytes, giving 12 + 5 + 4 = 21.
        questionLength = length;
        int result = ExecuteQuery(packet, questionLength + 2);
        return result == 0 ? ParseResponse() : result;
    } catch (const std::bad_alloc&) {
        return kNoMemory;
    } catch (...) {
        return kException;
    }
}

int CClientDNS::ParseResponse() {
    // Each step runs only if the one before returned 0, and the first error is returned. The
    // response is freed only on success; otherwise it stays until the next query or
    // InitializationDNS.
    int result = GetResponseErrorCode();
    if (result == 0) {
        result = IsAuthoritativeLookup(&authoritative);
    }
    if (result == 0) {
        result = ExtractRecordsNumber();
    }
    if (result == 0) {
        // The question section is skipped by the length of the question sent.
        result = ExtractRecordsDetail(questionLength);
    }
    if (result == 0) {
        FreeResponse();
    }
    return result;
}

// Writes a big-endian length prefix, then the header, then the encoded name, QTYPE and QCLASS. It
// returns the message length without the prefix, or kBadName.
int CClientDNS::BuildQuery(unsigned char* packet, int capacity, const char* name, int type, int cls,
                           int recursive) {
    if (name == nullptr || name[0] == '\0') {
        return kBadName;
    }
    std::string_view text(name, ::strnlen(name, kNameBufferSize));
    // A final dot names the root and is written once as the terminating zero; "." alone is the root.
    if (text.back() == '.') {
        text.remove_suffix(1);
    }
    unsigned char encoded[kMaxEncodedName];
    int used = 0;
    // Each label becomes a length byte followed by its bytes. For example, "mail.example" becomes
    // 4 "mail" 7 "example" 0, which is 14 bytes. An empty label (a leading dot or "a..b"), a label
    // over 63 bytes, or a total that leaves no room for the final zero is refused.
    while (!text.empty()) {
        size_t dot = text.find('.');
        std::string_view label = text.substr(0, dot);
        if (label.empty() || label.size() > kMaxLabel ||
            used + 1 + static_cast<int>(label.size()) + 1 > kMaxEncodedName) {
            return kBadName;
        }
        encoded[used++] = static_cast<unsigned char>(label.size());
        std::memcpy(encoded + used, label.data(), label.size());
        used += static_cast<int>(label.size());
        if (dot == std::string_view::npos) {
            break;
        }
        text.remove_prefix(dot + 1);
        if (text.empty()) {
            return kBadName;  // "a.." : an empty label before the final dot
        }
    }
    encoded[used++] = 0;

    // QTYPE and QCLASS add 4 bytes. The whole message plus its two-byte prefix must fit in
    // `capacity`.
    int messageLength = kHeaderSize + used + 4;
    if (messageLength + 2 > capacity) {
        return kBadName;
    }
    unsigned char* p = packet;
    *p++ = static_cast<unsigned char>(messageLength >> 8);
    *p++ = static_cast<unsigned char>(messageLength & 0xFF);
    *p++ = kQueryId[0];
    *p++ = kQueryId[1];
    *p++ = recursive == 1 ? 0x01 : 0x00;  // RD; standard query
    *p++ = 0;
    *p++ = 0;
    *p++ = 1;  // QDCOUNT
    // ANCOUNT, NSCOUNT and ARCOUNT are zero.
    std::memset(p, 0, 6);
    p += 6;
    std::memcpy(p, encoded, static_cast<size_t>(used));
    p += used;
    // Type and class are cut to their low 16 bits and written big-endian.
    unsigned qtype = static_cast<unsigned>(type) & 0xFFFF;
    unsigned qclass = static_cast<unsigned>(cls) & 0xFFFF;
    *p++ = static_cast<unsigned char>(qtype >> 8);
    *p++ = static_cast<unsigned char>(qtype & 0xFF);
    *p++ = static_cast<unsigned char>(qclass >> 8);
    *p++ = static_cast<unsigned char>(qclass & 0xFF);
    return messageLength;
}

// Reads until `length` bytes have arrived, the wait reaches `until`, or Receive returns 0 or an
// error. It returns the count actually read, so callers compare it with `length`.
int CClientDNS::ReceiveExactly(unsigned char* buf, int length, CClientWS::Clock::time_point until) {
    int got = 0;
    while (got < length) {
        if (socket.WaitForReceiveUntil(until) != 0) {
            break;
        }
        int n = socket.Receive(buf + got, length - got, 0);
        if (n <= 0) {
            break;
        }
        got += n;
    }
    return got;
}

int CClientDNS::ExecuteQuery(const unsigned char* packet, int length) {
    if (!connected) {
        return kNotConnected;
    }
    // Anything less than the whole packet counts as a failed send.
    if (socket.SendAll(packet, length, 0) != length) {
        return kSendFailed;
    }
    // The time-out bounds the whole response, so a server that sends a byte now and then cannot hold
    // the query for one wait per byte.
    const CClientWS::Clock::time_point until = CClientWS::Clock::now() + std::chrono::seconds(timeOut);
    unsigned char prefix[2];
    if (ReceiveExactly(prefix, 2, until) != 2) {
        return kReceiveFailed;
    }
    // The prefix is big-endian. For example, 0x01 0x2C means 300 bytes follow.
    int expected = (static_cast<int>(prefix[0]) << 8) | prefix[1];
    FreeResponse();
    // At least one byte is allocated, so a zero-length response still leaves a buffer. On
    // allocation failure, closing the connection also drops the unread response from the stream.
    response.reset(new (std::nothrow) unsigned char[static_cast<size_t>(std::max(expected, 1))]);
    if (!response) {
        CloseDNS();
        return kNoMemory;
    }
    int got = ReceiveExactly(response.get(), expected, until);
    // responseSize holds the bytes actually read, even when fewer than expected arrived.
    responseSize = got;
    return got < expected ? kReceiveFailed : 0;
}

int CClientDNS::GetResponseErrorCode() {
    if (!response || responseSize < kHeaderSize) {
        return kFailed;
    }
    // The low four bits of byte 3 are the response code. Codes 0 to 5 map to their own results,
    // and all others give kFailed.
    switch (response[3] & 0x0F) {
        case 0:
            return 0;
        case 1:
            return kFormatError;
        case 2:
            return kServerFailure;
        case 3:
            return kNameError;
        case 4:
            return kNotImplemented;
        case 5:
            return kRefused;
        default:
            return kFailed;
    }
}

int CClientDNS::IsAuthoritativeLookup(int* flag) {
    if (!response || responseSize < kHeaderSize) {
        return kFailed;
    }
    *flag = (response[2] & 0x04) ? 1 : 0;
    return 0;
}

int CClientDNS::IsAuthoritativeLookup() {
    // Reports the flag stored by the last successful header parse, with 0 meaning authoritative.
    return authoritative ? 0 : kFailed;
}

int CClientDNS::ExtractRecordsNumber() {
    // A response that ends exactly after the question, with nothing past questionLength, gives
    // kFailed here.
    if (!response || responseSize <= questionLength || responseSize < kHeaderSize) {
        return kFailed;
    }
    // The answer, authority and additional counts sit big-endian at bytes 6, 8 and 10.
    auto count = [&](int at) { return (static_cast<int>(response[at]) << 8) | response[at + 1]; };
    answerCount = count(6);
    authorityCount = count(8);
    additionalCount = count(10);
    return 0;
}

// Walks the answer, authority and additional sections in that order, each record starting where
// the previous one ended. Records are appended after any that earlier queries left in the lists.
// On an error, the records already added stay, and unique_ptr deletes the one that failed.
int CClientDNS::ExtractRecordsDetail(int offset) {
    if (!response || responseSize <= offset) {
        return kFailed;
    }
    struct Section {
        int count;
        CObList* list;
    };
    const Section sections[] = {
        {answerCount, &answerList}, {authorityCount, &authorityList}, {additionalCount, &additionalList}};
    for (const Section& section : sections) {
        for (int i = 0; i < section.count; ++i) {
            std::unique_ptr<CRecordDNS> record(new (std::nothrow) CRecordDNS);
            if (!record) {
                return kNoMemory;
            }
            int next = offset;
            int result = ExtractRecord(offset, &next, record.get());
            if (result < 0) {
                return result;
            }
            section.list->AddTail(record.release());
            offset = next;
        }
    }
    return 0;
}

unsigned long CClientDNS::MakeLong(unsigned char b0, unsigned char b1, unsigned char b2, unsigned char b3) {
    return (static_cast<unsigned long>(b0) << 24) | (static_cast<unsigned long>(b1) << 16) |
           (static_cast<unsigned long>(b2) << 8) | static_cast<unsigned long>(b3);
}

// Reads the owner name, then 10 fixed bytes: type, class, TTL and data length. It then decodes the
// data by type.
int CClientDNS::ExtractRecord(int offset, int* next, CRecordDNS* rec) {
    rec->ResetRecordDNS();
    int pos = offset;
    int result = ExpandName(offset, &pos, rec->name, CRecordDNS::kTextSize);
    if (result < 0) {
        return result;
    }
    const unsigned char* r = response.get();
    // Written as at <= responseSize - count, so the check cannot overflow for large values.
    auto fits = [&](int at, int count) { return at >= 0 && count >= 0 && at <= responseSize - count; };
    auto u16 = [&](int at) { return (static_cast<int>(r[at]) << 8) | r[at + 1]; };
    auto u32 = [&](int at) {
        return static_cast<int>(static_cast<uint32_t>(MakeLong(r[at], r[at + 1], r[at + 2], r[at + 3])));
    };
    if (!fits(pos, 10)) {
        return kTruncated;
    }
    rec->type = u16(pos);
    rec->ttl = u32(pos + 4);  // the class (pos + 2) is skipped
    int dataLength = u16(pos + 8);
    int start = pos + 10;
    if (!fits(start, dataLength)) {
        return kTruncated;
    }
    *next = start + dataLength;

    int after = start;
    switch (rec->type) {
        case kTypeMX:
            if (!fits(start, 2)) {
                return kTruncated;
            }
            rec->preference = u16(start);
            // std::min(0, ...) passes errors through and maps success to 0.
            return std::min(0, ExpandName(start + 2, &after, rec->data, CRecordDNS::kTextSize));
        case kTypeHINFO:
            // HINFO holds two length-prefixed strings, which go into data and data2.
            result = GetBString(start, &after, rec->data, CRecordDNS::kTextSize);
            return result < 0 ? result : GetBString(after, &after, rec->data2, CRecordDNS::kTextSize);
        case kTypeMINFO:
            result = ExpandName(start, &after, rec->data, CRecordDNS::kTextSize);
            return result < 0 ? result
                              : std::min(0, ExpandName(after, &after, rec->data2, CRecordDNS::kTextSize));
        case kTypeSOA:
            // SOA holds two names and then five 32-bit values, 20 bytes in all.
            result = ExpandName(start, &after, rec->data, CRecordDNS::kTextSize);
            if (result == 0) {
                result = ExpandName(after, &after, rec->data2, CRecordDNS::kTextSize);
            }
            if (result < 0) {
                return result;
            }
            if (!fits(after, 20)) {
                return kTruncated;
            }
            rec->serial = u32(after);
            rec->refresh = u32(after + 4);
            rec->retry = u32(after + 8);
            rec->expire = u32(after + 12);
            rec->minimum = u32(after + 16);
            return 0;
        case kTypeA:
            if (!fits(start, 4)) {
                return kTruncated;
            }
            std::snprintf(rec->data, sizeof rec->data, "%u.%u.%u.%u", r[start], r[start + 1], r[start + 2],
                          r[start + 3]);
            return 0;
        case kTypeAAAA:
            // Data of any length other than 16 leaves the text empty and still counts as success.
            if (dataLength == 16) {
                ::inet_ntop(AF_INET6, r + start, rec->data, sizeof rec->data);
            }
            return 0;
        case kTypeTXT: {
            std::string text;
            // Joins every length-prefixed string in the data with no separator. For example, 03
            // "abc" 02 "de" gives "abcde". A string running past the data gives kTruncated.
            for (int at = start; at < start + dataLength;) {
                int length = r[at];
                if (at + 1 + length > start + dataLength) {
                    return kTruncated;
                }
                text.append(reinterpret_cast<const char*>(r + at + 1), static_cast<size_t>(length));
                at += 1 + length;
            }
            CopyText(text, rec->data, CRecordDNS::kTextSize);
            return 0;
        }
        default:
            // NS, CNAME, PTR and the other name types; a record without data has no name to read.
            if (dataLength == 0) {
                return 0;
            }
            return std::min(0, ExpandName(start, &after, rec->data, CRecordDNS::kTextSize));
    }
}

// Follows labels and compression pointers, joining labels with dots and cutting the text to size -
// 1. `next` ends up after the name's place in the record: after the first pointer's two bytes, or
// after the terminating zero if no pointer was met. An offset outside the response returns 0 and
// leaves `out` untouched.
int CClientDNS::ExpandName(int offset, int* next, char* out, int size) {
    int ignored = 0;
    int* nextOut = next != nullptr ? next : &ignored;
    if (!response || offset < 0 || offset >= responseSize) {
        *nextOut = offset;
        return 0;
    }
    const unsigned char* r = response.get();
    const size_t limit = size > 0 ? static_cast<size_t>(size - 1) : 0;
    std::string text;
    int pos = offset;
    bool jumped = false;
    int hops = 0;
    bool first = true;
    for (;;) {
        if (pos >= responseSize) {  // no terminating zero: the name ends with what was read
            if (!jumped) {
                *nextOut = responseSize;
            }
            break;
        }
        unsigned length = r[pos];
        if (length > kMaxLabel) {
            if (pos + 1 >= responseSize) {
                return kTruncated;
            }
            // The low 14 bits are the target offset. For example, C0 0C points to offset 12, just
            // after the header.
            int target = static_cast<int>(((length & 0x3Fu) << 8) | r[pos + 1]);
            if (!jumped) {
                *nextOut = pos + 2;
                jumped = true;
            }
            // The hop limit ends pointer cycles.
            if (++hops > kMaxPointerHops) {
                return kTruncated;
            }
            pos = target;
            continue;
        }
        if (length == 0) {
            if (!jumped) {
                *nextOut = pos + 1;
            }
            break;
        }
        // A label that runs past the end is clipped to the bytes present. Once the text is full,
        // labels are still walked, until a pointer has been followed, so that `next` is still
        // found.
        if (text.size() < limit) {
            if (!first) {
                text += '.';
            }
            size_t available = std::min<size_t>(length, static_cast<size_t>(responseSize - pos - 1));
            text.append(reinterpret_cast<const char*>(r + pos + 1), available);
        } else if (jumped) {
            break;  // the text is full and `next` is known: nothing more to learn
        }
        first = false;
        pos += 1 + static_cast<int>(length);
    }
    CopyText(text, out, size);
    return 0;
}

// Reads one length-prefixed string. Unlike ExpandName, an offset out of range gives kTruncated.
int CClientDNS::GetBString(int offset, int* next, char* out, int size) {
    if (!response || offset < 0 || offset >= responseSize) {
        return kTruncated;
    }
    int length = response[offset];
    if (offset + 1 + length > responseSize) {
        return kTruncated;
    }
    CopyText(std::string_view(reinterpret_cast<const char*>(response.get() + offset + 1),
                              static_cast<size_t>(length)),
             out, size);
    if (next != nullptr) {
        *next = offset + 1 + length;
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------------
// Records

CObList* CClientDNS::SectionList(int section) {
    // An unknown section value gives nullptr, which the callers turn into kFailed.
    switch (section) {
        case kAnswerSection:
            return &answerList;
        case kAuthoritySection:
            return &authorityList;
        case kAdditionalSection:
            return &additionalList;
        default:
            return nullptr;
    }
}

// Deletes each held object while emptying the list.
int CClientDNS::ReleaseRecordList(CObList* list) {
    try {
        while (!list->IsEmpty()) {
            delete list->RemoveHead();
        }
        return 0;
    } catch (...) {
        WriteLibraryLog("DNS:: ReleaseRecordList(), Fail End. Exception\n");
        return kException;
    }
}

int CClientDNS::GetRecordNumber(int* n, int section) {
    CObList* list = SectionList(section);
    if (list == nullptr || n == nullptr) {
        return kFailed;
    }
    *n = list->GetCount();
    return 0;
}

int CClientDNS::GetRecord(int index, CRecordDNS* rec, int section) {
    try {
        if (rec == nullptr) {
            return kFailed;
        }
        // `rec` is reset first, so any failure leaves it empty. On success, the stored record is
        // copied by assignment and stays owned by the list.
        rec->ResetRecordDNS();
        CObList* list = SectionList(section);
        if (list == nullptr || index < 0 || index >= list->GetCount()) {
            return kFailed;
        }
        *rec = *static_cast<CRecordDNS*>(list->GetAt(list->FindIndex(index)));
        return 0;
    } catch (...) {
        WriteLibraryLog("CClientDNS::GetRecord) Exception\n");
        return kException;
    }
}

int CClientDNS::GetAnswerRecordNumber(int* n) {
    return GetRecordNumber(n, kAnswerSection);
}
int CClientDNS::GetAuthorityRecordNumber(int* n) {
    return GetRecordNumber(n, kAuthoritySection);
}
int CClientDNS::GetAdditionalRecordNumber(int* n) {
    return GetRecordNumber(n, kAdditionalSection);
}
int CClientDNS::GetAnswerRecord(int index, CRecordDNS* rec) {
    return GetRecord(index, rec, kAnswerSection);
}
int CClientDNS::GetAuthorityRecord(int index, CRecordDNS* rec) {
    return GetRecord(index, rec, kAuthoritySection);
}
int CClientDNS::GetAdditionalRecord(int index, CRecordDNS* rec) {
    return GetRecord(index, rec, kAdditionalSection);
}

int CClientDNS::GetDomainName(CString* out) {
    try {
        if (out == nullptr) {
            return kFailed;
        }
        out->Empty();
        // Keeps the longest non-empty authority name seen so far. It returns once that name
        // exceeds 6 characters, or exceeds 3 when there are fewer than 8 authority records. For
        // example, with 5 records "com" is passed over and a later "example.com" is returned.
        // GetNext has already advanced `position`, so `continue` cannot loop for ever.
        const int count = authorityList.GetCount();
        size_t longest = 0;
        POSITION position = authorityList.GetHeadPosition();
        while (position != nullptr) {
            const auto* record = static_cast<const CRecordDNS*>(authorityList.GetNext(position));
            size_t length = std::strlen(record->name);
            if (length == 0) {
                continue;
            }
            if (length > longest) {
                longest = length;
                *out = record->name;
            }
            if ((longest > 3 && count < 8) || longest > 6) {
                return 0;
            }
        }
        // If no name met the rule, the output is emptied.
        out->Empty();
        return kFailed;
    } catch (...) {
        return kException;
    }
}

int CClientDNS::GetNslookupType(CString text, int* type) {
    try {
        if (type == nullptr) {
            return kFailed;
        }
        *type = 255;
        for (const TypeName& entry : kTypeNames) {
            if (text.CompareNoCase(entry.name) == 0) {
                *type = entry.code;
                break;
            }
        }
        return 0;
    } catch (...) {
        return kException;
    }
}

int CClientDNS::GetNslookupType(int type, CString* text) {
    // Assigning the name allocates: nothing may leave the exported class as an exception.
    try {
        if (text == nullptr) {
            return kFailed;
        }
        *text = "ALL";
        for (const TypeName& entry : kTypeNames) {
            if (entry.code == type) {
                *text = entry.name;
                break;
            }
        }
        return 0;
    } catch (...) {
        return kException;
    }
}
