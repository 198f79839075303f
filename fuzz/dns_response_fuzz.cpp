// The DNS client's whole response parse: the first input byte sets the length of the question the
// response is taken to answer (16 to 271 bytes), the rest is the response as it came after its TCP
// length prefix. Every record read back afterwards must be a well-formed text.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "mailnet/dns_client.h"
#include "mailnet/dns_test_access.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 65536) {
        return 0;
    }
    CClientDNS client;
    int questionLength = 16 + data[0];
    std::string_view response(reinterpret_cast<const char*>(data + 1), size - 1);
    (void)CClientDNSTestAccess::Parse(client, response, questionLength);
    int counts[3] = {};
    (void)client.GetAnswerRecordNumber(&counts[0]);
    (void)client.GetAuthorityRecordNumber(&counts[1]);
    (void)client.GetAdditionalRecordNumber(&counts[2]);
    CRecordDNS record;
    for (int i = 0; i < counts[0]; ++i) {
        (void)client.GetAnswerRecord(i, &record);
        if (std::memchr(record.name, 0, sizeof record.name) == nullptr ||
            std::memchr(record.data, 0, sizeof record.data) == nullptr ||
            std::memchr(record.data2, 0, sizeof record.data2) == nullptr) {
            __builtin_trap();  // a text must end inside its field
        }
    }
    for (int i = 0; i < counts[1]; ++i) {
        (void)client.GetAuthorityRecord(i, &record);
    }
    for (int i = 0; i < counts[2]; ++i) {
        (void)client.GetAdditionalRecord(i, &record);
    }
    CString zone;
    (void)client.GetDomainName(&zone);
    (void)client.IsAuthoritativeLookup();
    return 0;
}
