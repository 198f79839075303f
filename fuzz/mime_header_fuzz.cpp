// The MIME header parsers of Quillet: the message header walk with every field handler (addresses,
// single values, Content-Type parameters and the other MIME fields), the part header walk, and the
// header encoder over whatever the parsers stored.
#include <cstddef>
#include <cstdint>
#include <string>

#include "mailnet/mime_decode_head.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);  // NUL-terminated copy, cut in place
    CDecodeHEAD message;
    (void)message.DecodeMessageHEAD(text.data());
    text.assign(reinterpret_cast<const char*>(data), size);
    CAttachmentHEAD part;
    (void)part.DecodeAttachmentHEAD(text.data());
    CString out;
    (void)part.EncodeAttachmentHEAD(&out);
    int index = 0;
    (void)part.GetContentType(part.contentType, &index);
    (void)part.GetEncodeType(part.encodeType, &index);
    return 0;
}
