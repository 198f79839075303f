#include "mailnet/attachment_file.h"

#include <sys/stat.h>

namespace quillet {

ReadableFile OpenAttachmentFile(const char* path) {
    if (path == nullptr) {
        return nullptr;
    }
    ReadableFile file(std::fopen(path, "rbe"));
    struct stat info {};
    if (!file || ::fstat(::fileno(file.get()), &info) != 0 || S_ISDIR(info.st_mode)) {
        return nullptr;
    }
    return file;
}

}  // namespace quillet
