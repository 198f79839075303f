/*
 * Tests of CClientDNS in four groups: query encoding through Access::Build, response parsing
 * through Access::Parse, SetResponse and Expand (which feed bytes to the parser with no socket),
 * the record accessors, and TCP transport against a ScriptedPeer listening on port 53. DnsResponse
 * assembles test messages: Add appends a record to a section and adjusts its count, while Raw and
 * Count write bytes and counts directly so that broken messages can be built. The helpers Built,
 * Record and Number turn a section code into the matching public accessor. Every parse test uses a
 * fresh client unless it is checking how records from several parses accumulate.
 */
#include "mailnet/dns_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "mailnet/dns_test_access.h"
#include "mailnet/dns_test_message.h"
#include "mailnet/testing/scripted_peer.h"
#include "tests/support/test_support.h"

using namespace quillet::testing;
using namespace std::chrono_literals;
using Access = CClientDNSTestAccess;

namespace {

// The client owns its socket, response and records: copies do not compile; moves hand them over.
static_assert(!std::is_copy_constructible_v<CClientDNS> && !std::is_copy_assignable_v<CClientDNS>);
// Moves must be noexcept, because the move constructor and move assignment both promise not to
// throw.
static_assert(std::is_nothrow_move_constructible_v<CClientDNS>);

// Short aliases for the section codes, used both to pick the section in DnsResponse::Add and to
// pick the accessor in Record and Number.
constexpr int kAnswer = CClientDNS::kAnswerSection;
constexpr int kAuthority = CClientDNS::kAuthoritySection;
constexpr int kAdditional = CClientDNS::kAdditionalSection;

// Builds the question in a throwaway client and returns the whole TCP message. Build's result does
// not count the 2-byte length prefix, so a result of 29 gives a 31-byte string. A refused name
// gives an empty string, so callers read `length` to see the -407.
std::string Built(const char* name, int type, int cls, int recursive, int* length = nullptr) {
    CClientDNS client;
    unsigned char packet[1024];
    int result = Access::Build(client, packet, sizeof packet, name, type, cls, recursive);
    if (length != nullptr) {
        *length = result;
    }
    return result < 0 ? std::string() : std::string(reinterpret_cast<char*>(packet), result + 2);
}

// Any section code other than kAnswer or kAuthority reads the additional section. A failing
// accessor is reported, and the record is still returned as the accessor left it.
CRecordDNS Record(CClientDNS& client, int section, int index) {
    CRecordDNS record;
    int result = section == kAnswer      ? client.GetAnswerRecord(index, &record)
                 : section == kAuthority ? client.GetAuthorityRecord(index, &record)
                                         : client.GetAdditionalRecord(index, &record);
    EXPECT_EQ(result, 0) << "section " << section << " index " << index;
    return record;
}

// The count starts at -1, so an accessor that never writes it shows up as -1 rather than as an
// empty section.
int Number(CClientDNS& client, int section) {
    int n = -1;
    if (section == kAnswer) {
        EXPECT_EQ(client.GetAnswerRecordNumber(&n), 0);
    } else if (section == kAuthority) {
        EXPECT_EQ(client.GetAuthorityRecordNumber(&n), 0);
    } else {
        EXPECT_EQ(client.GetAdditionalRecordNumber(&n), 0);
    }
    return n;
}

// The answer of an authoritative server to "example.com MX": two exchanges, the zone's name server in
// the authority section, an A and an AAAA of the first exchange in the additional section. Names are
// compressed against the question and against each other.
DnsResponse MxResponse() {
    // A pointer to the question name; every owner and tail below is compressed against it.
    const std::string zone = DnsPointer(DnsResponse::kQuestionName);
    DnsResponse response("example.com", 15);
    // Size() is where the first answer will start. Its owner pointer (2 bytes), type and class
    // (4), TTL (4) and data length (2) take 12 bytes, and the MX preference takes 2 more, so the
    // exchange name begins 14 bytes in.
    int mail1 = response.Size() + 12 + 2;  // the exchange name of the first record
    // substr(0, 6) keeps only the "\x05mail1" label and drops the root zero byte, so the name goes
    // on through the pointer to example.com.
    response.Add(kAnswer, zone, 15, 3600, Be16(10) + DnsName("mail1").substr(0, 6) + zone);
    response.Add(kAnswer, zone, 15, 3600, Be16(20) + std::string("\x05mail2", 6) + zone);
    response.Add(kAuthority, zone, 2, 7200, std::string("\x03ns1", 4) + zone);
    // The additional owners point at the first exchange name, so both expand to mail1.example.com.
    // The four data bytes are the address 192.0.2.10.
    response.Add(kAdditional, DnsPointer(mail1), 1, 60, std::string("\xC0\x00\x02\x0A", 4));
    // Sixteen AAAA bytes with a run of zero groups, which the parser should compress to
    // "2001:db8::10".
    response.Add(kAdditional, DnsPointer(mail1), 28, 60,
                 std::string("\x20\x01\x0d\xb8\0\0\0\0\0\0\0\0\0\0\0\x10", 16));
    return response;
}

TEST(DnsQuery, ExampleComMxIsTheDocumentedPacket) {
    // The length prefix 0x001D is 29, made of the 12-byte header, 13 bytes of encoded name and 4
    // bytes of QTYPE and QCLASS. The flag byte 0x01 is RD, and the four counts are QDCOUNT 1 and
    // three zeros.
    const unsigned char expected[] = {0x00, 0x1D, 0x86, 0x39, 0x01, 0x00, 0x00, 0x01, 0,   0,   0,
                                      0,    0,    0,    7,    'e',  'x',  'a',  'm',  'p', 'l', 'e',
                                      3,    'c',  'o',  'm',  0,    0x00, 0x0F, 0x00, 0x01};
    int length = 0;
    EXPECT_EQ(Built("example.com", 15, 1, 1, &length),
              std::string(reinterpret_cast<const char*>(expected), sizeof expected));
    EXPECT_EQ(length, 29);
    // Byte 4 is the first flag byte; both 0 and 2 leave RD clear, so only `recursive` equal to 1
    // sets it.
    for (int recursive : {0, 2}) {
        EXPECT_EQ(Built("example.com", 15, 1, recursive)[4], '\0') << recursive;
    }
}

TEST(DnsQuery, NamesAreEncodedOrRefused) {
    const std::string label63(63, 'a');
    // Three 63-byte labels plus 61 bytes plus three dots make 253 characters. Encoded, that is 255
    // bytes, the largest name accepted.
    const std::string longest = label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b');  // 253
    struct Case {
        std::string name;
        std::string encoded;  // empty: refused with -407
    };
    // A trailing dot encodes like the same name without it, and "." is the root alone as a single
    // zero byte. Empty names, empty labels, 64-byte labels and names beyond 255 encoded bytes
    // (adding "c" gives 256, adding ".c" gives 257) are refused.
    const std::vector<Case> cases = {
        {"example.com.", DnsName("example.com")},
        {".", std::string(1, '\0')},
        {label63 + ".x", DnsName(label63 + ".x")},
        {longest, DnsName(longest)},
        {"", ""},
        {"a..b", ""},
        {".a", ""},
        {"a..", ""},
        {"..", ""},
        {std::string(64, 'a') + ".x", ""},
        {longest + "c", ""},
        {longest + ".c", ""},
    };
    for (const Case& c : cases) {
        int length = 0;
        std::string packet = Built(c.name.c_str(), 1, 1, 1, &length);
        if (c.encoded.empty()) {
            EXPECT_EQ(length, CClientDNS::kBadName) << c.name;
            continue;
        }
        // The length excludes the prefix: 12 header bytes, then the encoded name, then 4 bytes of
        // QTYPE and QCLASS.
        ASSERT_EQ(length, 12 + static_cast<int>(c.encoded.size()) + 4) << c.name;
        EXPECT_EQ(packet.substr(0, 2), Be16(static_cast<unsigned>(length))) << c.name;
        // The name starts at byte 14, after the 2-byte prefix and the 12-byte header.
        EXPECT_EQ(packet.substr(14, c.encoded.size()), c.encoded) << c.name;
        EXPECT_EQ(packet.substr(14 + c.encoded.size()), Be16(1) + Be16(1)) << c.name;
    }
    CClientDNS client;
    // The name is checked before the connection: bad names give -407 even on an unconnected
    // client, while a good name reaches the -406 check.
    EXPECT_EQ(client.QueryDNS("", 1, 1, 1), CClientDNS::kBadName);
    EXPECT_EQ(client.QueryDNS("a..b", 1, 1, 1), CClientDNS::kBadName);
    EXPECT_EQ(client.QueryDNS("example.com", 1, 1, 1), CClientDNS::kNotConnected);
}

TEST(DnsParse, MxAnswerWithAuthorityAndAdditionalRecords) {
    DnsResponse response = MxResponse();
    CClientDNS client;
    // Parse receives the whole message and the length of its header plus question, which is where
    // the records begin.
    ASSERT_EQ(Access::Parse(client, response.Bytes(), response.QuestionLength()), 0);
    EXPECT_EQ(client.IsAuthoritativeLookup(), 0);
    ASSERT_EQ(Number(client, kAnswer), 2);
    ASSERT_EQ(Number(client, kAuthority), 1);
    ASSERT_EQ(Number(client, kAdditional), 2);

    CRecordDNS first = Record(client, kAnswer, 0);
    EXPECT_STREQ(first.name, "example.com");
    EXPECT_EQ(first.type, 15);
    EXPECT_EQ(first.ttl, 3600);
    EXPECT_EQ(first.preference, 10);
    EXPECT_STREQ(first.data, "mail1.example.com");
    CRecordDNS second = Record(client, kAnswer, 1);
    EXPECT_EQ(second.preference, 20);
    EXPECT_STREQ(second.data, "mail2.example.com");
    EXPECT_STREQ(Record(client, kAuthority, 0).data, "ns1.example.com");
    CRecordDNS address = Record(client, kAdditional, 0);
    EXPECT_STREQ(address.name, "mail1.example.com");
    EXPECT_STREQ(address.data, "192.0.2.10");
    // Only MX records fill `preference`; the A record leaves it at 0.
    EXPECT_EQ(address.preference, 0);
    CRecordDNS v6 = Record(client, kAdditional, 1);
    EXPECT_EQ(v6.type, 28);
    EXPECT_STREQ(v6.data, "2001:db8::10");

    CString zone;
    // The zone comes from the authority section, here the owner of the NS record, which is
    // example.com.
    EXPECT_EQ(client.GetDomainName(&zone), 0);
    EXPECT_EQ(zone, "example.com");
}

TEST(DnsParse, EachRecordTypeGivesItsTexts) {
    const std::string q = DnsPointer(DnsResponse::kQuestionName);
    const std::string longText(200, 't');
    // A non-authoritative response, so IsAuthoritativeLookup gives -400 below.
    DnsResponse response("example.com", 255, /*authoritative=*/false);
    // The SOA serial 4000000000 does not fit in an int; it is kept as 32 bits and read back as
    // unsigned at the check below.
    response.Add(kAnswer, q, 6, 1,
                 DnsName("ns1.example.com") + DnsName("hostmaster.example.com") + Be32(4000000000u) +
                     Be32(7200) + Be32(900) + Be32(1209600) + Be32(300));
    response.Add(kAnswer, q, 5, 2, DnsName("target.example.net"));
    response.Add(kAnswer, q, 2, 3, DnsName("ns2.example.net"));
    response.Add(kAnswer, q, 12, 4, DnsName("host.example.org"));
    // HINFO data is two character-strings: the first goes into data and the second into data2.
    response.Add(kAnswer, q, 13, 5, CharString("x86-64") + CharString("Linux"));
    response.Add(kAnswer, q, 14, 6, DnsName("admin.example.com") + DnsName("errors.example.com"));
    // TXT strings are joined with no separator. The 200-byte second string checks that a length
    // byte above 127 is read as unsigned.
    response.Add(kAnswer, q, 16, 7, CharString("v=spf1 -all") + CharString(longText));
    response.Add(kAnswer, q, 1, 8, std::string("\x0A\x00\x00\x01", 4));
    CClientDNS client;
    ASSERT_EQ(Access::Parse(client, response.Bytes(), response.QuestionLength()), 0);
    EXPECT_EQ(client.IsAuthoritativeLookup(), CClientDNS::kFailed);
    ASSERT_EQ(Number(client, kAnswer), 8);

    CRecordDNS soa = Record(client, kAnswer, 0);
    EXPECT_STREQ(soa.data, "ns1.example.com");
    EXPECT_STREQ(soa.data2, "hostmaster.example.com");
    EXPECT_EQ(static_cast<unsigned>(soa.serial), 4000000000u);
    EXPECT_EQ(soa.refresh, 7200);
    EXPECT_EQ(soa.retry, 900);
    EXPECT_EQ(soa.expire, 1209600);
    EXPECT_EQ(soa.minimum, 300);
    EXPECT_STREQ(Record(client, kAnswer, 1).data, "target.example.net");
    EXPECT_STREQ(Record(client, kAnswer, 2).data, "ns2.example.net");
    EXPECT_STREQ(Record(client, kAnswer, 3).data, "host.example.org");
    CRecordDNS hinfo = Record(client, kAnswer, 4);
    EXPECT_STREQ(hinfo.data, "x86-64");
    EXPECT_STREQ(hinfo.data2, "Linux");
    CRecordDNS minfo = Record(client, kAnswer, 5);
    EXPECT_STREQ(minfo.data, "admin.example.com");
    EXPECT_STREQ(minfo.data2, "errors.example.com");
    EXPECT_EQ(std::string(Record(client, kAnswer, 6).data), "v=spf1 -all" + longText);
    CRecordDNS a = Record(client, kAnswer, 7);
    EXPECT_STREQ(a.data, "10.0.0.1");
    EXPECT_EQ(a.ttl, 8);
    // Records other than SOA leave the SOA numbers at 0 and data2 empty.
    EXPECT_EQ(a.serial, 0);
    EXPECT_STREQ(a.data2, "");
}

TEST(DnsParse, ResponseCodesEndTheQueryAndLeaveTheLists) {
    CClientDNS client;
    DnsResponse good = MxResponse();
    // The good parse leaves two answers, which every failing response below must keep.
    ASSERT_EQ(Access::Parse(client, good.Bytes(), good.QuestionLength()), 0);
    const struct {
        int rcode;
        int result;
    } cases[] = {{1, -413}, {2, -414}, {3, -415}, {4, -416}, {5, -417}, {6, -400}, {15, -400}};
    for (const auto& c : cases) {
        DnsResponse failed("example.com", 15, true, c.rcode);
        // Each failing response carries an answer record, yet the count stays at 2. The RCODE ends
        // the parse before any record is read, and earlier records stay.
        failed.Add(kAnswer, DnsPointer(12), 1, 1, std::string("\1\2\3\4", 4));
        EXPECT_EQ(Access::Parse(client, failed.Bytes(), failed.QuestionLength()), c.result) << c.rcode;
        EXPECT_EQ(Number(client, kAnswer), 2);
    }
}

// Each case gives the expected result and how many answers remain afterwards. Anything shorter
// than the 12-byte header, or a response with no records at all, gives -400. Reads past the end,
// pointer loops and record data longer or shorter than its type needs give -411. Records parsed
// before a failure are kept.
TEST(DnsParse, MalformedResponsesAreRefusedWithinTheirBytes) {
    const std::string q = DnsPointer(DnsResponse::kQuestionName);
    DnsResponse base("example.com", 1);
    const int question = base.QuestionLength();
    const std::string header = base.Bytes();
    struct Case {
        const char* what;
        std::string bytes;
        int result;
        int answersKept;
    };
    std::vector<Case> cases = {
        {"three bytes", header.substr(0, 3), -400, 0},
        {"eleven bytes", header.substr(0, 11), -400, 0},
        {"question only", header, -400, 0},
        {"pointer loop",
         DnsResponse("example.com", 1).Add(kAnswer, DnsPointer(question), 1, 1, "\1\2\3\4").Bytes(), -411, 0},
        {"pointer cut in half", DnsResponse("example.com", 1).Raw("\xC0").Count(kAnswer, 1).Bytes(), -411, 0},
        {"fixed fields cut",
         DnsResponse("example.com", 1).Raw(q + Be16(1) + Be16(1)).Count(kAnswer, 1).Bytes(), -411, 0},
        {"data length past the end",
         DnsResponse("example.com", 1)
             .Raw(q + Be16(1) + Be16(1) + Be32(1) + Be16(40) + "\1\2\3\4")
             .Count(kAnswer, 1)
             .Bytes(),
         -411, 0},
        {"A data too short", DnsResponse("example.com", 1).Add(kAnswer, q, 1, 1, "\1\2").Bytes(), -411, 0},
        {"SOA numbers missing",
         DnsResponse("example.com", 6).Add(kAnswer, q, 6, 1, DnsName("a") + DnsName("b") + Be32(1)).Bytes(),
         -411, 0},
        {"HINFO string past its end",
         DnsResponse("example.com", 13).Add(kAnswer, q, 13, 1, "\x09x86").Bytes(), -411, 0},
        {"TXT string past its data",
         DnsResponse("example.com", 16)
             .Add(kAnswer, q, 16, 1,
                  "\x05"
                  "ab")
             .Add(kAnswer, q, 1, 1, "\1\2\3\4")
             .Bytes(),
         -411, 0},
        {"second record missing",
         DnsResponse("example.com", 1).Add(kAnswer, q, 1, 1, "\1\2\3\4").Count(kAnswer, 2).Bytes(), -411, 1},
        {"lengths above 127 are unsigned",
         DnsResponse("example.com", 16)
             .Add(kAnswer, q, 16, 0xFFFFFFFF, CharString(std::string(200, 'z')))
             .Bytes(),
         0, 1},
    };
    for (const Case& c : cases) {
        // A fresh client per case, so answersKept counts only that case's records.
        CClientDNS client;
        EXPECT_EQ(Access::Parse(client, c.bytes, question), c.result) << c.what;
        EXPECT_EQ(Number(client, kAnswer), c.answersKept) << c.what;
    }
}

// Layout: 12 zero bytes of header, example.com at offset 12 (13 bytes), "\x03www" at 25, a pointer
// at 29 and 30, and a 5-byte label at 31 with only 2 bytes after it.
TEST(DnsParse, NameExpansion) {
    // "www" followed by a pointer to example.com at offset 12; a label running past the end; a name
    // longer than the text buffer.
    std::string bytes = std::string(12, '\0') + DnsName("example.com") + "\x03www" + DnsPointer(12) +
                        "\x05"
                        "ab";
    CClientDNS client;
    Access::SetResponse(client, bytes, 0);
    char out[512];
    int next = -1;
    // `next` is 31, just past the pointer and not past its target: 25 + 4 + 2.
    ASSERT_EQ(Access::Expand(client, 25, &next, out, sizeof out), 0);
    EXPECT_STREQ(out, "www.example.com");
    EXPECT_EQ(next, 31);
    ASSERT_EQ(Access::Expand(client, 12, &next, out, sizeof out), 0);
    EXPECT_STREQ(out, "example.com");
    // Without a pointer, `next` is just past the zero byte: 12 + 13 = 25.
    EXPECT_EQ(next, 25);
    ASSERT_EQ(Access::Expand(client, 31, &next, out, sizeof out), 0);
    EXPECT_STREQ(out, "ab");  // no zero byte before the end: the text read so far
    std::strcpy(out, "untouched");
    // Starting exactly at the end gives 0 and leaves the buffer untouched.
    ASSERT_EQ(Access::Expand(client, static_cast<int>(bytes.size()), &next, out, sizeof out), 0);
    EXPECT_STREQ(out, "untouched");
    char small[8];
    ASSERT_EQ(Access::Expand(client, 25, &next, small, sizeof small), 0);
    // A buffer too small for the name is not an error: 7 characters and the terminating zero fit
    // into 8 bytes.
    EXPECT_STREQ(small, "www.exa");

    // A chain of pointers, each to the one before it, ending at the name "x": a few hops are followed,
    // a chain past the hop limit (or a cycle) is refused.
    std::string chain = std::string(12, '\0') + DnsName("x");
    std::vector<int> pointers;
    int previous = 12;
    for (int i = 0; i < 40; ++i) {
        pointers.push_back(static_cast<int>(chain.size()));
        chain += DnsPointer(previous);
        previous = pointers.back();
    }
    Access::SetResponse(client, chain, 0);
    // Starting at pointers[9] means 10 hops down to offset 12, which is within the limit. Starting
    // at pointers[39] needs 40 hops, which is past it.
    ASSERT_EQ(Access::Expand(client, pointers[9], &next, out, sizeof out), 0);
    EXPECT_STREQ(out, "x");
    // `next` is just past the first pointer only, however many hops follow.
    EXPECT_EQ(next, pointers[9] + 2);
    EXPECT_EQ(Access::Expand(client, pointers[39], &next, out, sizeof out), CClientDNS::kTruncated);
}

TEST(DnsRecords, AccumulateUntilInitialization) {
    CClientDNS client;
    DnsResponse response = MxResponse();
    ASSERT_EQ(Access::Parse(client, response.Bytes(), response.QuestionLength()), 0);
    DnsResponse other("example.org", 1);
    other.Add(kAnswer, DnsPointer(12), 1, 1, std::string("\x7F\0\0\x01", 4));
    ASSERT_EQ(Access::Parse(client, other.Bytes(), other.QuestionLength()), 0);
    ASSERT_EQ(Number(client, kAnswer), 3);
    EXPECT_STREQ(Record(client, kAnswer, 0).data, "mail1.example.com");
    EXPECT_STREQ(Record(client, kAnswer, 2).data, "127.0.0.1");

    CRecordDNS record;
    std::strcpy(record.name, "stale");
    // An index past the end gives -400 and still empties the record, which clears the "stale"
    // name; a negative index fails the same way.
    EXPECT_EQ(client.GetAnswerRecord(3, &record), CClientDNS::kFailed);
    EXPECT_STREQ(record.name, "");
    EXPECT_EQ(client.GetAnswerRecord(-1, &record), CClientDNS::kFailed);

    // InitializationDNS is what empties the lists; after it, every section counts 0.
    EXPECT_EQ(client.InitializationDNS(0), 0);
    EXPECT_EQ(Number(client, kAnswer), 0);
    EXPECT_EQ(Number(client, kAdditional), 0);
}

TEST(DnsRecords, DomainNameFromTheAuthoritySection) {
    const std::string q = DnsPointer(DnsResponse::kQuestionName);
    struct Case {
        std::vector<std::string> owners;
        const char* zone;  // nullptr: -400
    };
    // Each row lists authority owner names in order and the zone GetDomainName must return, or
    // nullptr where it must give -400 with the output emptied. The rows fix how an empty owner, a
    // three-character owner and a run of short owners are treated.
    const std::vector<Case> cases = {
        {{"example.net"}, "example.net"},
        {{}, nullptr},
        {{"", "ab.c"}, "ab.c"},
        {{"a.b"}, nullptr},  // three characters are not enough
        {{"ab.c", "ab.c", "ab.c", "ab.c", "ab.c", "ab.c", "ab.c", "ab.c"}, nullptr},  // eight short owners
        {{"ab.c", "ab.c", "ab.c", "ab.c", "ab.c", "ab.c", "ab.c", "abcd.ef"}, "abcd.ef"},
    };
    for (const Case& c : cases) {
        DnsResponse response("example.com", 15);
        response.Add(kAnswer, q, 1, 1, "\1\2\3\4");
        for (const std::string& owner : c.owners) {
            // Every owner gets an NS record, so the authority count equals the number of owners.
            response.Add(kAuthority, DnsName(owner), 2, 1, DnsName("ns.example"));
        }
        CClientDNS client;
        ASSERT_EQ(Access::Parse(client, response.Bytes(), response.QuestionLength()), 0);
        // Starting from "stale" shows that a failure clears the output.
        CString zone = "stale";
        if (c.zone == nullptr) {
            EXPECT_EQ(client.GetDomainName(&zone), CClientDNS::kFailed);
            EXPECT_EQ(zone, "");
        } else {
            EXPECT_EQ(client.GetDomainName(&zone), 0);
            EXPECT_EQ(zone, c.zone);
        }
    }
    CClientDNS client;
    // A null output pointer gives -400.
    EXPECT_EQ(client.GetDomainName(nullptr), CClientDNS::kFailed);
}

TEST(DnsRecords, TypeNamesBothWays) {
    CClientDNS client;
    int type = 0;
    const struct {
        const char* name;
        int code;
    } cases[] = {{"mx", 15}, {"A", 1}, {"cname", 5}, {"Maila", 254}, {"txt", 16}, {"AAAA", 255}, {"", 255}};
    for (const auto& c : cases) {
        EXPECT_EQ(client.GetNslookupType(CString(c.name), &type), 0);
        EXPECT_EQ(type, c.code) << c.name;
    }
    CString text;
    // An unknown code such as 99 is named "ALL".
    EXPECT_EQ(client.GetNslookupType(99, &text), 0);
    EXPECT_EQ(text, "ALL");
    EXPECT_EQ(client.GetNslookupType(13, &text), 0);
    EXPECT_EQ(text, "HINFO");
    EXPECT_EQ(client.GetNslookupType(252, &text), 0);
    EXPECT_EQ(text, "AXFR");
}

TEST(DnsRecords, MovingHandsTheRecordsOver) {
    CClientDNS client;
    DnsResponse response = MxResponse();
    ASSERT_EQ(Access::Parse(client, response.Bytes(), response.QuestionLength()), 0);
    CClientDNS moved(std::move(client));
    EXPECT_EQ(Number(moved, kAnswer), 2);
    // The moved-from client reads as empty, because the lists were handed over and not shared.
    EXPECT_EQ(Number(client, kAnswer), 0);  // NOLINT(bugprone-use-after-move): moved-from is empty
    CClientDNS assigned;
    assigned = std::move(moved);
    EXPECT_EQ(Number(assigned, kAnswer), 2);
}

// Over TCP to a scripted server on port 53 (private network namespace).
class DnsTransport : public ::testing::Test {
protected:
    void SetUp() override { KALDERA_REQUIRE_NETNS(); }
};

TEST_F(DnsTransport, PrefixAndBodyArriveInPieces) {
    DnsResponse response = MxResponse();
    std::string framed = response.Framed();
    std::vector<Step> script = {Pause(50ms)};
    // The first three bytes arrive one at a time, splitting the 2-byte length prefix and the first
    // body byte; the body then arrives in two pieces. A single receive would see only part, so the
    // reads must loop until complete.
    for (char byte : framed.substr(0, 3)) {  // the prefix one byte at a time, then the body in two
        script.push_back(Send(std::string(1, byte)));
        script.push_back(Pause(30ms));
    }
    script.push_back(Send(framed.substr(3, 20)));
    script.push_back(Pause(30ms));
    script.push_back(Send(framed.substr(23)));
    // The closing pause keeps the connection open while the client reads.
    script.push_back(Pause(300ms));
    ScriptedPeer peer(53, script);
    ASSERT_TRUE(peer.listening());
    CClientDNS client;
    ASSERT_EQ(client.ConnectDNS("127.0.0.1"), 0);
    ASSERT_EQ(client.QueryDNS("example.com", 15, 1, 1), 0);
    EXPECT_EQ(Number(client, kAnswer), 2);
    EXPECT_STREQ(Record(client, kAdditional, 1).data, "2001:db8::10");
}

// A body above 32768 bytes needs a length prefix of 0x8000 or more, which must be read as an
// unsigned 16-bit value. 150 TXT records of about 256 bytes each give roughly 38 KB.
TEST_F(DnsTransport, ResponseOver32KiB) {
    DnsResponse response("big.example.com", 16);
    for (int i = 0; i < 150; ++i) {
        response.Add(kAnswer, DnsPointer(12), 16, 60, CharString(std::to_string(i) + std::string(240, 'x')));
    }
    ASSERT_GT(response.Bytes().size(), 32768u);
    ScriptedPeer peer(53, {Pause(20ms), Send(response.Framed()), Pause(500ms)});
    CClientDNS client;
    ASSERT_EQ(client.ConnectDNS("127.0.0.1"), 0);
    ASSERT_EQ(client.QueryDNS("big.example.com", 16, 1, 1), 0);
    ASSERT_EQ(Number(client, kAnswer), 150);
    EXPECT_EQ(std::string(Record(client, kAnswer, 149).data), "149" + std::string(240, 'x'));
}

// A close before the prefix, half a prefix and a body 5 bytes short each give -410 and add no
// records.
TEST_F(DnsTransport, ShortOrMissingAnswers) {
    DnsResponse response = MxResponse();
    std::string framed = response.Framed();
    const struct {
        const char* what;
        std::vector<Step> script;
    } cases[] = {
        {"closed before the prefix", {Pause(20ms), Close()}},
        {"half a prefix", {Pause(20ms), Send(framed.substr(0, 1)), Close()}},
        {"body cut short", {Pause(20ms), Send(framed.substr(0, framed.size() - 5)), Close()}},
    };
    for (const auto& c : cases) {
        ScriptedPeer peer(53, c.script);
        CClientDNS client;
        ASSERT_EQ(client.ConnectDNS("127.0.0.1"), 0) << c.what;
        EXPECT_EQ(client.QueryDNS("example.com", 15, 1, 1), CClientDNS::kReceiveFailed) << c.what;
        EXPECT_EQ(Number(client, kAnswer), 0) << c.what;
    }
}

TEST_F(DnsTransport, ConnectionFailures) {
    CClientDNS client;
    EXPECT_EQ(client.ConnectDNS(""), CClientDNS::kEmptyServer);
    EXPECT_EQ(client.ConnectDNS("127.0.0.9"), CClientDNS::kConnectFailed);  // nothing listens there
    EXPECT_EQ(client.QueryDNS("example.com", 1, 1, 1), CClientDNS::kNotConnected);
    EXPECT_EQ(client.CloseDNS(), 0);
}

}  // namespace
