// Quillet's message decoder over a message file of arbitrary bytes: header, multipart split, the
// grouping of text parts and attachments, nested splits, and every transfer-encoding decoder.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "mailnet/mime_decode_mail.h"

namespace {

// Walks one decoded message: reads its body and header, decodes each body part, then writes each
// attachment out and recurses into those that parse as nested messages from the same stream.
void DecodeParts(CDecodeMAIL& message, int depth) {
    CString text;
    (void)message.DecodeGetMessageBody(&text);
    (void)message.DecodeGetMessageHeader(&text);
    for (const auto& part : message.bodyParts) {
        (void)part->DecodeToFile(nullptr, &text);
    }
    int count = 0;
    (void)message.DecodeGetAttachmentNumber(&count);
    for (int i = 0; i < count; ++i) {
        CDecodeMAIL* part = nullptr;
        // On a nonzero return the attachment is skipped, so `part` is never dereferenced.
        if (message.DecodeGetAttachmentDetails(i, &part) != 0) {
            continue;
        }
        (void)part->DecodeToFile(nullptr, &text);
        (void)message.DecodeAttachmentToFile(i, const_cast<char*>("/dev/null"));
        // Recursion happens at depths 0, 1 and 2 only, so at most four levels are walked: a call
        // at depth 3 decodes its attachments but goes no deeper.
        if (depth < 3 && part->DecodeMessagesDetails(message.file) == 0) {
            DecodeParts(*part, depth + 1);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    FILE* file = ::fmemopen(const_cast<uint8_t*>(data), size, "rb");
    if (file == nullptr) {
        return 0;
    }
    {
        // Scoped so the decoder and its parts are destroyed before the stream they read is closed.
        CDecodeMAIL message;
        if (message.DecodeMessageMAIL(file, 0, static_cast<long>(size)) == 0) {
            DecodeParts(message, 0);
        }
    }
    std::fclose(file);
    return 0;
}
