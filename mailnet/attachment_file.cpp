#include "mailnet/attachment_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "platform/process/unique_fd.h"

namespace quillet {

ReadableFile OpenAttachmentFile(const char* path, bool* notRegular) {
    if (notRegular != nullptr) {
        *notRegular = false;
    }
    if (path == nullptr) {
        return nullptr;
    }
    // O_NONBLOCK: opening a FIFO for reading otherwise waits for a writer, for ever if none comes.
    kaldera::process::UniqueFd fd(::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) {
        return nullptr;  // missing, not permitted, or a socket (which does not open)
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        if (notRegular != nullptr) {
            *notRegular = true;
        }
        return nullptr;
    }
    // A regular file reads alike either way; the stream gets the ordinary blocking descriptor.
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        return nullptr;
    }
    ReadableFile file(::fdopen(fd.get(), "rb"));
    if (file) {
        (void)fd.release();  // the stream closes it now
    }
    return file;
}

}  // namespace quillet
