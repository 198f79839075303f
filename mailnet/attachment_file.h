// The file behind an attachment, opened for reading by those who add attachments (CEmailDATA,
// CEncodeMAIL) and by the encoder that reads it (CEncodeATCH), and the message file the decoder reads
// (CDecodeMAIL). Only a regular file counts: a folder holds no bytes to send, a device such as
// /dev/zero or a terminal sends without end, and a FIFO or socket blocks or ends whenever its writer
// says. Internal to the library.
#pragma once

#include <cstdio>
#include <memory>

namespace quillet {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using ReadableFile = std::unique_ptr<std::FILE, FileCloser>;

// `path` opened for binary reading when it is a regular file (after links); null otherwise. The open
// never waits (a FIFO without a writer is seen at once and refused) and never makes a terminal this
// process's own. `notRegular`, when given, says whether `path` opened but was refused for what it is.
ReadableFile OpenAttachmentFile(const char* path, bool* notRegular = nullptr);

}  // namespace quillet
