#include "platform/base/replace_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <memory>
#include <random>
#include <string_view>

#include "platform/process/unique_fd.h"

namespace kaldera {

namespace {

using process::UniqueFd;

constexpr int kMaxLinks = 40;  // as the kernel's own limit for one path
constexpr std::string_view kReplacementMark = ".save-";
constexpr std::size_t kReplacementSuffix = 6;
constexpr std::string_view kSuffixLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

bool TrustedOwner(uid_t owner) {
    return owner == 0 || owner == ::geteuid();
}

// The parts of `path` between its slashes, in order ("" and "." dropped).
void AppendParts(std::string_view path, std::deque<std::string>& parts, bool front) {
    std::deque<std::string> found;
    while (!path.empty()) {
        const std::size_t slash = path.find('/');
        const std::string_view part = path.substr(0, slash);
        if (!part.empty() && part != ".") {
            found.emplace_back(part);
        }
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    }
    parts.insert(front ? parts.begin() : parts.end(), found.begin(), found.end());
}

// Reads the target of the symbolic link held by `link` (opened O_PATH | O_NOFOLLOW): of this very
// link, not of whatever the name points at by now. 0 or an errno value.
int LinkTarget(int link, std::string& target) {
    char buffer[PATH_MAX];
    const ssize_t length = ::readlinkat(link, "", buffer, sizeof buffer);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof buffer) {
        return length < 0 ? errno : ENAMETOOLONG;
    }
    target.assign(buffer, static_cast<std::size_t>(length));
    return 0;
}

// A symbolic link that may be followed: one of root or of this user. 0, EPERM (another user's) or
// ELOOP (too many on one path).
int MayFollow(const struct stat& link, int& links) {
    if (!TrustedOwner(link.st_uid)) {
        return EPERM;
    }
    return ++links > kMaxLinks ? ELOOP : 0;
}

// Opens the folder `path` (O_PATH), relative to `start` unless absolute, resolving it a part at a time
// so that every symbolic link on the way is seen, and followed only when root or this user owns it.
// `links` counts the links followed. 0 or an errno value.
int OpenFolder(int start, const std::string& path, int& links, UniqueFd& current) {
    current.reset(path.starts_with('/') ? ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC)
                                        : ::openat(start, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    std::deque<std::string> parts;
    AppendParts(path, parts, false);
    while (current && !parts.empty()) {
        const std::string part = std::move(parts.front());
        parts.pop_front();
        UniqueFd next(::openat(current.get(), part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        struct stat info {};
        if (!next || ::fstat(next.get(), &info) != 0) {
            return errno;
        }
        if (S_ISDIR(info.st_mode)) {
            current = std::move(next);
            continue;
        }
        if (!S_ISLNK(info.st_mode)) {
            return ENOTDIR;
        }
        std::string target;
        if (const int error = MayFollow(info, links); error != 0) {
            return error;
        }
        if (const int error = LinkTarget(next.get(), target); error != 0) {
            return error;
        }
        if (target.starts_with('/')) {
            current.reset(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        }
        AppendParts(target, parts, true);
    }
    return current ? 0 : errno;
}

// Splits `path` into its folder and its last part; EISDIR when there is no file name.
int SplitPath(const std::string& path, std::string& folder, std::string& name) {
    const std::size_t slash = path.rfind('/');
    name = slash == std::string::npos ? path : path.substr(slash + 1);
    folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    return name.empty() || name == "." || name == ".." ? EISDIR : 0;
}

// The folder and the name that a save of `path` replaces: the path's own, or, when its name is a
// symbolic link of root or of this user, the place that link leads to (the link stays). A link of
// another user there is not followed: the name itself is replaced. 0 or an errno value.
int ResolvePlace(const std::string& path, UniqueFd& folder, std::string& name) {
    int links = 0;
    UniqueFd start(::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    std::string rest = path;
    for (;;) {
        std::string folderPath;
        if (const int error = SplitPath(rest, folderPath, name); error != 0) {
            return error;
        }
        if (const int error = OpenFolder(start.get(), folderPath, links, folder); error != 0) {
            return error;
        }
        UniqueFd link(::openat(folder.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        struct stat info {};
        if (!link || ::fstat(link.get(), &info) != 0 || !S_ISLNK(info.st_mode) ||
            !TrustedOwner(info.st_uid)) {
            return 0;
        }
        if (const int error = MayFollow(info, links); error != 0) {
            return error;
        }
        if (const int error = LinkTarget(link.get(), rest); error != 0) {
            return error;
        }
        start = std::move(folder);  // a relative target starts in the link's folder
    }
}

bool IsReplacementName(std::string_view entry, std::string_view name) {
    if (entry.size() != name.size() + kReplacementMark.size() + kReplacementSuffix ||
        !entry.starts_with(name) || entry.substr(name.size(), kReplacementMark.size()) != kReplacementMark) {
        return false;
    }
    return entry.substr(name.size() + kReplacementMark.size()).find_first_not_of(kSuffixLetters) ==
           std::string_view::npos;
}

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// Removes the new files of earlier saves of `name` that no save holds locked any more (their saves were
// killed). Best effort: what cannot be checked or removed stays.
void RemoveStaleReplacements(int folder, const std::string& name) {
    const int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) {
        return;
    }
    const std::unique_ptr<DIR, DirCloser> dir(::fdopendir(listing));
    if (!dir) {
        ::close(listing);
        return;
    }
    while (const dirent* entry = ::readdir(dir.get())) {
        struct stat info {};
        if (!IsReplacementName(entry->d_name, name) ||
            ::fstatat(folder, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) {
            continue;
        }
        const UniqueFd file(::openat(folder, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (file && ::flock(file.get(), LOCK_EX | LOCK_NB) == 0) {
            (void)::unlinkat(folder, entry->d_name, 0);
        }
    }
}

std::string ReplacementName(const std::string& name) {
    thread_local std::mt19937_64 random{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, kSuffixLetters.size() - 1);
    std::string result = name;
    result += kReplacementMark;
    for (std::size_t i = 0; i < kReplacementSuffix; ++i) {
        result += kSuffixLetters[pick(random)];
    }
    return result;
}

// Creates the new file, 0600, locked for the life of `file`. 0 or an errno value.
int CreateReplacement(int folder, const std::string& name, UniqueFd& file, std::string& created) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        created = ReplacementName(name);
        file.reset(
            ::openat(folder, created.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!file) {
            if (errno == EEXIST) {
                continue;
            }
            return errno;
        }
        // Another save's clean-up may take the file for a stale one in the instant before it is locked:
        // then it holds the lock or has removed the file, and another name is tried. A file system
        // without locks gives no protection, and none is needed where no clean-up can lock either.
        if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
            continue;
        }
        struct stat info {};
        if (::fstat(file.get(), &info) != 0) {
            return errno;
        }
        if (info.st_nlink == 0) {
            continue;
        }
        return 0;
    }
    return EEXIST;
}

// Gives the new file the owner and group of the file it replaces (see the header); its mode is 0600
// whatever the old file's was: the data file holds mailbox passwords, and a copy put in place with a
// mode that lets others read it must not stay that way.
int TakeOver(int folder, const std::string& name, int file) {
    struct stat place {};
    struct stat old {};
    if (::fstat(folder, &place) != 0) {
        return errno;
    }
    const bool exists =
        ::fstatat(folder, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode);
    const bool planted =
        exists && (place.st_mode & S_ISVTX) != 0 && !TrustedOwner(old.st_uid) && old.st_uid != place.st_uid;
    // Another owner can be kept only with the right to change owners; without it the file stays this
    // user's, as a file it had created would be.
    if (exists && !planted && (old.st_uid != ::geteuid() || old.st_gid != ::getegid())) {
        (void)!::fchown(file, old.st_uid, old.st_gid);
    }
    return ::fchmod(file, 0600) == 0 ? 0 : errno;
}

// Writes, syncs and renames the new file over `name`. 0 or an errno value.
int WriteAndRename(int folder, const std::string& name, int file, const std::string& created,
                   const std::function<bool(std::FILE*)>& write) {
    // The stream works on a second descriptor of the same open file, so closing it keeps the lock.
    const int second = ::dup(file);
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> stream(second >= 0 ? ::fdopen(second, "w") : nullptr,
                                                           std::fclose);
    if (!stream) {
        const int error = errno;
        if (second >= 0) {
            ::close(second);
        }
        return error;
    }
    // A failed write keeps the cause that the stream left in errno (a full disk, say); EIO when none.
    errno = 0;
    if (!write(stream.get()) || std::fflush(stream.get()) != 0 || std::fclose(stream.release()) != 0) {
        return errno != 0 ? errno : EIO;
    }
    if (const int error = TakeOver(folder, name, file); error != 0) {
        return error;
    }
    if (::fsync(file) != 0 || ::renameat(folder, created.c_str(), folder, name.c_str()) != 0) {
        return errno;
    }
    // The rename itself reaches the disk with the folder.
    if (const UniqueFd synced(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)); synced) {
        (void)::fsync(synced.get());
    }
    return 0;
}

}  // namespace

int ReplaceFile(const std::string& path, const std::function<bool(std::FILE*)>& write) {
    UniqueFd folder;
    std::string name;
    int error = ResolvePlace(path, folder, name);
    if (error != 0) {
        return error;
    }
    // Only a regular file (or a link that is not followed) is replaced: renaming over a device, a FIFO
    // or a socket would put a plain file in its place (/dev/null, for a save run as root).
    struct stat present {};
    if (::fstatat(folder.get(), name.c_str(), &present, AT_SYMLINK_NOFOLLOW) == 0 &&
        !S_ISREG(present.st_mode) && !S_ISLNK(present.st_mode)) {
        return S_ISDIR(present.st_mode) ? EISDIR : ENOTSUP;
    }
    RemoveStaleReplacements(folder.get(), name);
    UniqueFd file;
    std::string created;
    error = CreateReplacement(folder.get(), name, file, created);
    if (error != 0) {
        return error;
    }
    try {
        error = WriteAndRename(folder.get(), name, file.get(), created, write);
    } catch (...) {
        (void)::unlinkat(folder.get(), created.c_str(), 0);
        throw;
    }
    if (error != 0) {
        (void)::unlinkat(folder.get(), created.c_str(), 0);
    }
    return error;
}

}  // namespace kaldera
