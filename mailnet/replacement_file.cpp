#include "mailnet/replacement_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "platform/process/unique_fd.h"

namespace quillet {

namespace {

// The process's umask, read where reading does not change it (the umask call would, for every
// thread at once).
mode_t CurrentUmask() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("Umask:", 0) == 0) {
            return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8) & 0777);
        }
    }
    return 022;
}

// The name under which the open file `fd` lies, when that name still leads to it; `info` then
// describes the file.
std::optional<std::string> PlaceOf(int fd, struct stat& info) {
    char place[PATH_MAX];
    const ssize_t length =
        ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), place, sizeof place - 1);
    struct stat held {};
    struct stat named {};
    if (length <= 0 || ::fstat(fd, &held) != 0) {
        return std::nullopt;
    }
    place[length] = '\0';
    if (::lstat(place, &named) != 0 || named.st_dev != held.st_dev || named.st_ino != held.st_ino) {
        return std::nullopt;
    }
    info = named;
    return std::string(place, static_cast<size_t>(length));
}

}  // namespace

bool ReplacementFile::Open() {
    Discard();
    target_ = path_;
    struct stat info {};
    const bool exists = ::lstat(path_.c_str(), &info) == 0;
    if (exists && S_ISLNK(info.st_mode)) {
        // The link is followed as opening the name follows it: by the kernel, under its rules
        // (fs.protected_symlinks refuses a link that another user planted in a shared folder), where
        // resolving it here would not ask them. A link that leads nowhere is written through below.
        const kaldera::process::UniqueFd found(::open(path_.c_str(), O_PATH | O_CLOEXEC));
        if (!found && errno != ENOENT) {
            return false;
        }
        if (found) {
            if (std::optional<std::string> place = PlaceOf(found.get(), info)) {
                target_ = std::move(*place);
            }
        }
    }
    // The new file takes the place only of a file this process may write: one it could not write in
    // place (another user's in a folder it may change, one made read-only) fails as writing it would.
    if (exists && S_ISREG(info.st_mode) && ::faccessat(AT_FDCWD, target_.c_str(), W_OK, AT_EACCESS) != 0) {
        return false;
    }
    // A device, a FIFO, a link to nothing (writing through it creates what it names) or to a file
    // that cannot be placed.
    const bool inPlace = exists && !S_ISREG(info.st_mode);
    if (!inPlace) {
        const size_t slash = target_.rfind('/');
        const std::string folder = slash == std::string::npos ? "." : target_.substr(0, slash + 1);
        const std::string name = slash == std::string::npos ? target_ : target_.substr(slash + 1);
        std::string pattern = (slash == std::string::npos ? "" : folder) + "." + name + ".part-XXXXXX";
        const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (fd >= 0) {
            temporary_ = pattern;
            const mode_t mode = exists ? (info.st_mode & 07777) : (0666 & ~CurrentUmask());
            if (exists && (info.st_uid != ::geteuid() || info.st_gid != ::getegid())) {
                (void)!::fchown(fd, info.st_uid, info.st_gid);
            }
            stream_ = ::fchmod(fd, mode) == 0 ? ::fdopen(fd, "w+b") : nullptr;
            if (stream_ == nullptr) {
                const int error = errno;
                ::close(fd);
                Discard();
                errno = error;
                return false;
            }
            return true;
        }
        const int error = errno;
        if (!exists || (error != EACCES && error != EPERM && error != EROFS)) {
            errno = error;
            return false;
        }
    }
    // In place: a device, a FIFO, a link to nothing, or a folder that takes no new file.
    stream_ = std::fopen(path_.c_str(), "w+be");
    return stream_ != nullptr;
}

bool ReplacementFile::Commit() {
    if (stream_ == nullptr) {
        errno = EBADF;
        return false;
    }
    std::FILE* stream = stream_;
    stream_ = nullptr;
    const bool written = std::fflush(stream) == 0 && !std::ferror(stream);
    const int flushError = errno;
    if (std::fclose(stream) != 0 || !written) {
        const int error = written ? errno : flushError;
        Discard();
        errno = error;
        return false;
    }
    if (!temporary_.empty() && ::rename(temporary_.c_str(), target_.c_str()) != 0) {
        const int error = errno;
        Discard();
        errno = error;
        return false;
    }
    temporary_.clear();
    return true;
}

void ReplacementFile::Discard() {
    if (stream_ != nullptr) {
        std::fclose(stream_);
        stream_ = nullptr;
    }
    if (!temporary_.empty()) {
        (void)::unlink(temporary_.c_str());
        temporary_.clear();
    }
}

}  // namespace quillet
