/*
 * Implements CAccessFOLD's path checks, folder creation and tree removal with lstat, stat and the
 * directory-relative *at calls. Every public method first refuses paths of kMaxPath characters or
 * more through TooLong. CreateFOLDER asks GetExistParent for the nearest existing ancestor, then
 * makes each missing part below it in order. CleanFOLDER and DestroyFOLDER check IsFolderItself
 * before RemoveFolderTREE, which opens the folder without following links and hands the descriptor
 * to the recursive RemoveEntries.
 */
#include "mailnet/access_fold.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <new>
#include <string>

namespace {

// kMaxPath counts the terminating byte, so a path of 1023 characters passes and one of 1024 is
// refused.
bool TooLong(const CString& path) {
    return path.GetLength() >= CAccessFOLD::kMaxPath;
}

// Closing the DIR stream also closes the descriptor fdopendir took over, on every return,
// including the early ones inside the loop.
struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// Removes every entry of the open folder `fd` (which it takes over), depth first, without following
// symbolic links. False at the first entry that cannot be removed.
bool RemoveEntries(int fd) {
    std::unique_ptr<DIR, DirCloser> dir(::fdopendir(fd));
    // fdopendir failed and did not take the descriptor, so it is closed here by hand.
    if (!dir) {
        ::close(fd);
        return false;
    }
    // Entries are looked up, opened and removed by name relative to the open folder's descriptor,
    // not through a rebuilt path string.
    const int dirFd = ::dirfd(dir.get());
    while (const dirent* entry = ::readdir(dir.get())) {
        const char* name = entry->d_name;
        // "." and ".." cannot be unlinked, and descending into them would never end.
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
            continue;
        }
        struct stat info {};
        // AT_SYMLINK_NOFOLLOW examines a link as itself, so a link to a folder is not S_ISDIR and
        // falls through to the plain unlinkat below.
        if (::fstatat(dirFd, name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
            return false;
        }
        if (S_ISDIR(info.st_mode)) {
            // The open fails if the name is no longer a folder or has become a link. The child's
            // entries go first because AT_REMOVEDIR only removes an empty folder.
            const int child = ::openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child < 0 || !RemoveEntries(child) || ::unlinkat(dirFd, name, AT_REMOVEDIR) != 0) {
                return false;
            }
        } else if (::unlinkat(dirFd, name, 0) != 0) {
            return false;
        }
    }
    // readdir returns null both at the end and on a read error; both end the loop as success.
    return true;
}

// A folder, not a symbolic link to one. Over-long paths count as folders so that the removal refuses
// them with 0 instead of reporting that there was nothing to do.
bool IsFolderItself(const CString& path) {
    struct stat info {};
    // Uses lstat, so a link to a folder gives false and the callers return 1 without touching the
    // link's target.
    return TooLong(path) || (::lstat(path.GetString(), &info) == 0 && S_ISDIR(info.st_mode));
}

}  // namespace

int CAccessFOLD::ExistAlready(CString path) {
    struct stat info {};
    // lstat does not follow links, so a dangling link still counts as existing.
    return !TooLong(path) && ::lstat(path.GetString(), &info) == 0 ? 1 : 0;
}

int CAccessFOLD::IsFOLDER(CString path) {
    struct stat info {};
    // stat follows links: a link to a folder counts, and a dangling link makes both IsFOLDER and
    // IsFILE return 0.
    return !TooLong(path) && ::stat(path.GetString(), &info) == 0 && S_ISDIR(info.st_mode) ? 1 : 0;
}

int CAccessFOLD::IsFILE(CString path) {
    struct stat info {};
    return !TooLong(path) && ::stat(path.GetString(), &info) == 0 && !S_ISDIR(info.st_mode) ? 1 : 0;
}

int CAccessFOLD::GetExistParent(char* path, char* parent) {
    if (path == nullptr || parent == nullptr) {
        return 0;
    }
    // strnlen stops at kMaxPath, so an unterminated buffer is not read beyond that.
    const size_t length = ::strnlen(path, kMaxPath);
    if (length >= static_cast<size_t>(kMaxPath)) {
        return 0;
    }
    std::string work(path, length);
    // Each round cuts the last '/' and what follows it, then tests the rest: "/a/b/c" tries
    // "/a/b", "/a", then "/". A trailing slash only cuts the empty piece, so "/a/b/" tries "/a/b"
    // first.
    for (;;) {
        const size_t slash = work.rfind('/');
        if (slash == std::string::npos) {
            return 0;
        }
        // Cutting "/a" leaves the root itself, which stands for the drive of a Windows path.
        work.resize(slash == 0 ? 1 : slash);
        if (ExistAlready(CString(work)) == 1) {
            // work is shorter than kMaxPath, so it fits parent with its terminator.
            std::memcpy(parent, work.c_str(), work.size() + 1);
            return 1;
        }
        // The root itself was just tested and does not exist, so no ancestor is left.
        if (slash == 0) {
            return 0;
        }
    }
}

int CAccessFOLD::CreateFOLDER(CString path) {
    try {
        if (TooLong(path) || ExistAlready(path) == 1) {
            return 0;
        }
        char parent[kMaxPath];
        // GetExistParent takes a mutable char*, hence the writable copy.
        std::string work = path.str();
        if (GetExistParent(work.data(), parent) == 0) {
            return 0;
        }
        std::string current(parent);
        // Example: with parent "/r/x" and path "/r/x//y/z/", rest is "//y/z/". Its pieces are "",
        // "", "y", "z", "", and the loop makes "/r/x/y" then "/r/x/y/z".
        const std::string rest = path.str().substr(current.size());
        size_t start = 0;
        while (start < rest.size()) {
            size_t stop = rest.find('/', start);
            if (stop == std::string::npos) {
                stop = rest.size();
            }
            if (stop > start) {  // a doubled '/' gives an empty piece
                // Adds no slash when the parent is "/", which already ends in one.
                if (current.empty() || current.back() != '/') {
                    current += '/';
                }
                current.append(rest, start, stop - start);
                // Parts made before a failing mkdir (for example, one below a file) stay. The 0777
                // mode is reduced by the process umask.
                if (::mkdir(current.c_str(), 0777) != 0) {
                    return 0;
                }
            }
            start = stop + 1;
        }
        return 1;
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

int CAccessFOLD::CleanFOLDER(CString path) {
    // A missing path or a non-folder returns 1 with nothing done.
    return IsFolderItself(path) ? RemoveFolderTREE(path, 0) : 1;
}

int CAccessFOLD::DestroyFOLDER(CString path) {
    return IsFolderItself(path) ? RemoveFolderTREE(path, 1) : 1;
}

int CAccessFOLD::RemoveFolderTREE(CString path, int removeSelf) {
    if (TooLong(path)) {
        return 0;
    }
    // A missing path or a link gives fd < 0. The entries are then skipped, and with removeSelf the
    // rmdir alone decides the result.
    const int fd = ::open(path.GetString(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // RemoveEntries owns fd from here on, whether or not it succeeds.
    if (fd >= 0 && !RemoveEntries(fd)) {
        return 0;
    }
    if (removeSelf == 1 && ::rmdir(path.GetString()) != 0) {
        return 0;
    }
    return 1;
}
