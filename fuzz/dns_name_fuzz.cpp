// The DNS name expander on its own: the first two input bytes are the offset of the name, the third
// the size of the text buffer (1 to 256), the rest the message the name stands in.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "mailnet/dns_client.h"
#include "mailnet/dns_test_access.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3 || size > 65536) {
        return 0;
    }
    int offset = (data[0] << 8) | data[1];
    int textSize = 1 + data[2];
    CClientDNS client;
    CClientDNSTestAccess::SetResponse(client,
                                      std::string_view(reinterpret_cast<const char*>(data + 3), size - 3), 0);
    std::vector<char> out(static_cast<size_t>(textSize));
    int next = 0;
    (void)CClientDNSTestAccess::Expand(client, offset, &next, out.data(), textSize);
    (void)CClientDNSTestAccess::Expand(client, next, &next, out.data(), textSize);
    return 0;
}
