// The location lookup's whois text decoders on one answer: the key-line reader with each key it uses,
// the country decoders of the regional registries, the block and domain handle finders and the range
// parser (fed the input itself and each key line's value).
#include <cstddef>
#include <cstdint>
#include <string>

#include "mailnet/whois_location.h"

namespace {

class Decoders : public CGlobalLocation {
public:
    void Run(const std::string& text) {
        std::string out;
        (void)DecodeCountryFromArin(text.c_str(), &out);
        (void)DecodeCountryFromApnic(text.c_str(), &out);
        (void)GetNetBlk(text.c_str(), &out);
        (void)GetDomainBlk(text.c_str(), &out);
        unsigned first = 0;
        unsigned last = 0;
        (void)DecodeNetid(text.c_str(), &first, &last);
        for (const char* key : {"country:", "netname:", "inetnum:", "Netname:", "Netnumber:", "Netblock:"}) {
            CString value;
            if (GetKeyString(text.c_str(), key, &value)) {
                (void)DecodeNetid(value, &first, &last);
            }
        }
        (void)IsIPAddress(text.c_str());
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) {
        return 0;
    }
    Decoders decoders;
    decoders.Run(std::string(reinterpret_cast<const char*>(data), size));
    return 0;
}
