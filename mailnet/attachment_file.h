// The file behind an attachment, opened for reading by those who add attachments (CEmailDATA,
// CEncodeMAIL). A folder opens on Linux but has no bytes to send, so it counts as no file. Internal to
// the library.
#pragma once

#include <cstdio>
#include <memory>

namespace quillet {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using ReadableFile = std::unique_ptr<std::FILE, FileCloser>;

// `path` opened for binary reading; null when it cannot be opened or is a folder.
ReadableFile OpenAttachmentFile(const char* path);

}  // namespace quillet
