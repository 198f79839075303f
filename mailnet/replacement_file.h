// Internal (not exported): an output file of the library (a composed message, an encoded or decoded
// part, a saved POP3 message) written under a new name beside its target and renamed over it only
// when the whole content was written. A write that fails, is cut short or is given up leaves no
// partial file behind and the target as it was before.
//
// - The new file is ".<name>.part-XXXXXX" in the target's folder; it gets the mode (and, where this
//   process may, the owner) of the file it replaces, or 0666 less the umask for a new one, as a file
//   created in place would.
// - A target that is a symbolic link: the file it leads to is replaced and the link stays. The link
//   is followed by the kernel, as opening the name would follow it (fs.protected_symlinks refuses a
//   link another user planted in a shared folder).
// - Only a file this process may write is replaced: another user's file in a folder this process may
//   change, or a file made read-only, fails (EACCES, EROFS, ...) and stays, as writing it in place would.
// - A target that is not a regular file (a device such as /dev/null, a FIFO) cannot be replaced: it
//   is written in place. So is an existing file in a folder that takes no new file (no write right),
//   as the library always wrote it.
#pragma once

#include <cstdio>
#include <string>
#include <utility>

namespace quillet {

class ReplacementFile {
public:
    explicit ReplacementFile(std::string path) : path_(std::move(path)) {}
    ~ReplacementFile() { Discard(); }
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;

    // Opens the stream to write (binary, read and write). False with errno set when it cannot.
    [[nodiscard]] bool Open();
    // The open stream, or null.
    std::FILE* stream() const { return stream_; }
    // Writes what is buffered and puts the new file in the target's place. False (errno set) when a
    // step failed: the new file is gone then and the target unchanged.
    [[nodiscard]] bool Commit();
    // Closes and removes the new file: the target stays as it was (one written in place keeps what
    // reached it).
    void Discard();

private:
    std::string path_;
    std::string temporary_;  // empty when the target is written in place
    std::string target_;     // the file that the rename replaces
    std::FILE* stream_ = nullptr;
};

}  // namespace quillet
