/*
 * Saves a POP3 message, writing only where it differs from what the target already holds. Calls go
 * Open, then Put for each chunk, then Finish or Abandon. While readFd_ is open, each Put compares
 * its bytes with the file at offset_ and only advances. The first mismatch makes StartWriting copy
 * the matched prefix into a ReplacementFile, and the save goes on there. Finish commits that file,
 * and CloseAll discards one that was not committed.
 */
#include "mailnet/pop3_save_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string_view>

namespace quillet::pop3 {

namespace {

int OpenRetrying(const char* path, int flags, mode_t mode = 0) {
    int fd;
    do {
        // EINTR restarts the open; O_NOCTTY keeps a terminal named as the target from becoming the
        // controlling one.
        fd = ::open(path, flags | O_CLOEXEC | O_NOCTTY, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// True when the `length` bytes at `offset` of `fd` equal `data`.
bool SameBytes(int fd, size_t offset, const char* data, size_t length) {
    std::string held(length, '\0');
    size_t got = 0;
    while (got < length) {
        const ssize_t done = ::pread(fd, held.data() + got, length - got, static_cast<off_t>(offset + got));
        if (done < 0 && errno == EINTR) {
            continue;
        }
        // A read of zero bytes means the file ends before `length`, so a shorter earlier save
        // counts as a difference.
        if (done <= 0) {
            return false;
        }
        got += static_cast<size_t>(done);
    }
    return held == std::string_view(data, length);
}

}  // namespace

SaveFile::SaveFile(const char* path, bool compare) : path_(path), compare_(compare) {}

SaveFile::~SaveFile() {
    CloseAll();
}

bool SaveFile::Open() {
    if (compare_) {
        readFd_ = OpenRetrying(path_.c_str(), O_RDONLY);
        if (readFd_ >= 0) {
            return true;
        }
    }
    return StartWriting();
}

bool SaveFile::StartWriting() {
    written_.emplace(path_);
    if (!written_->Open()) {
        // errno is kept across CloseAll so that Open's caller still sees why the file could not be
        // opened.
        const int error = errno;
        CloseAll();
        errno = error;
        return false;
    }
    // The part that matched goes first: the new file replaces the whole old one.
    char buffer[8192];
    // On the path from Open nothing has been put, so offset_ is 0 and nothing is copied.
    for (size_t copied = 0; copied < offset_;) {
        const ssize_t done =
            ::pread(readFd_, buffer, std::min(sizeof buffer, offset_ - copied), static_cast<off_t>(copied));
        if (done < 0 && errno == EINTR) {
            continue;
        }
        if (done <= 0 || std::fwrite(buffer, 1, static_cast<size_t>(done), written_->stream()) !=
                             static_cast<size_t>(done)) {
            CloseAll();
            return false;
        }
        copied += static_cast<size_t>(done);
    }
    if (readFd_ >= 0) {
        ::close(readFd_);
        readFd_ = -1;
    }
    return true;
}

bool SaveFile::Put(const char* data, size_t length) {
    if (readFd_ >= 0) {
        // Example: the file holds "abcd". Put("ab") matches and offset_ becomes 2. Put("x") then
        // reads "c", so the new file gets "ab" and then "x".
        if (SameBytes(readFd_, offset_, data, length)) {
            offset_ += length;
            return true;
        }
        if (!StartWriting()) {
            return false;
        }
    }
    // written_ is empty after a failed StartWriting, so later puts keep failing.
    if (!written_ || std::fwrite(data, 1, length, written_->stream()) != length) {
        return false;
    }
    offset_ += length;
    return true;
}

bool SaveFile::Finish() {
    bool done = true;
    if (readFd_ >= 0) {
        struct stat info {};
        // Still the same so far: only a longer earlier save needs a new file (its tail cut off).
        if (::fstat(readFd_, &info) == 0 && S_ISREG(info.st_mode) &&
            info.st_size > static_cast<off_t>(offset_)) {
            done = StartWriting();
        }
    }
    if (written_) {
        // With no new file (every byte matched and the old file is no longer) nothing is committed
        // and the file stays untouched.
        done = written_->Commit() && done;
    }
    CloseAll();
    return done;
}

void SaveFile::Abandon() {
    CloseAll();
}

void SaveFile::CloseAll() {
    if (readFd_ >= 0) {
        ::close(readFd_);
        readFd_ = -1;
    }
    written_.reset();  // a new file not put in place is removed
}

}  // namespace quillet::pop3
