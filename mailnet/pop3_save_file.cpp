#include "mailnet/pop3_save_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace quillet::pop3 {

namespace {

int OpenRetrying(const char* path, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::open(path, flags | O_CLOEXEC | O_NOCTTY, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

bool WriteAll(int fd, const char* data, size_t length) {
    while (length > 0) {
        const ssize_t done = ::write(fd, data, length);
        if (done < 0 && errno == EINTR) {
            continue;
        }
        if (done <= 0) {
            return false;
        }
        data += done;
        length -= static_cast<size_t>(done);
    }
    return true;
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
        if (done <= 0) {
            return false;
        }
        got += static_cast<size_t>(done);
    }
    return held == std::string_view(data, length);
}

// A regular file longer than `length` is cut to it; anything else (a device such as /dev/null) is
// left as it is.
bool CutTo(int fd, size_t length) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        return false;
    }
    if (!S_ISREG(info.st_mode) || info.st_size <= static_cast<off_t>(length)) {
        return true;
    }
    return ::ftruncate(fd, static_cast<off_t>(length)) == 0;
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
    writeFd_ = OpenRetrying(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    changed_ = writeFd_ >= 0;
    return writeFd_ >= 0;
}

bool SaveFile::StartWriting() {
    writeFd_ = OpenRetrying(path_.c_str(), O_WRONLY);
    ::close(readFd_);
    readFd_ = -1;
    if (writeFd_ < 0 || ::lseek(writeFd_, static_cast<off_t>(offset_), SEEK_SET) < 0) {
        return false;
    }
    changed_ = true;
    return true;
}

bool SaveFile::Put(const char* data, size_t length) {
    if (readFd_ >= 0) {
        if (SameBytes(readFd_, offset_, data, length)) {
            offset_ += length;
            return true;
        }
        if (!StartWriting()) {
            return false;
        }
    }
    if (writeFd_ < 0 || !WriteAll(writeFd_, data, length)) {
        return false;
    }
    offset_ += length;
    return true;
}

bool SaveFile::Finish() {
    bool done = true;
    if (readFd_ >= 0) {
        struct stat info {};
        // Still the same so far: only a longer earlier save needs a write (its tail cut off).
        if (::fstat(readFd_, &info) == 0 && info.st_size > static_cast<off_t>(offset_)) {
            done = StartWriting();
        }
    }
    if (writeFd_ >= 0) {
        done = CutTo(writeFd_, offset_) && done;
        done = ::close(writeFd_) == 0 && done;
        writeFd_ = -1;
    }
    CloseAll();
    return done;
}

void SaveFile::Stop() {
    CloseAll();
}

void SaveFile::Abandon() {
    struct stat held {};
    if (writeFd_ >= 0 && changed_ && ::fstat(writeFd_, &held) == 0 && S_ISREG(held.st_mode)) {
        // The name is removed when it is this very file; a file reached through a link (or put in
        // its place meanwhile) is emptied instead. A device such as /dev/null is left alone.
        struct stat named {};
        if (::lstat(path_.c_str(), &named) == 0 && named.st_dev == held.st_dev &&
            named.st_ino == held.st_ino) {
            (void)::unlink(path_.c_str());
        } else {
            (void)!::ftruncate(writeFd_, 0);
        }
    }
    CloseAll();
}

void SaveFile::CloseAll() {
    if (readFd_ >= 0) {
        ::close(readFd_);
        readFd_ = -1;
    }
    if (writeFd_ >= 0) {
        ::close(writeFd_);
        writeFd_ = -1;
    }
}

}  // namespace quillet::pop3
