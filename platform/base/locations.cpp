/*
 * Maps the fixed absolute paths under the KALDERA_ROOT prefix. When the variable is unset the
 * prefix is empty and the system paths are used.
 */
#include "locations.h"

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>

namespace kaldera {

std::string RootPrefix() {
    const char* root = std::getenv("KALDERA_ROOT");
    std::string prefix = root ? root : "";
    // For example, a root "/tmp/r/" with "/var/lib/kaldera/registry.db" gives
    // "/tmp/r/var/lib/kaldera/registry.db", with no doubled slash.
    while (!prefix.empty() && prefix.back() == '/') {
        prefix.pop_back();
    }
    return prefix;
}

std::string RootedPath(std::string_view absolute) {
    std::string path = RootPrefix();
    if (!absolute.empty() && absolute.front() != '/') {
        path += '/';
    }
    path += absolute;
    return path;
}

std::string RegistryDatabasePath() { return RootedPath("/var/lib/kaldera/registry.db"); }
std::string RunDirectory() { return RootedPath("/run/kaldera"); }
std::string TraceLogDirectory() { return RootedPath("/var/log/tallowin"); }
std::string DefaultDataFilePath() { return RootedPath("/var/lib/tallowin/Tallowin.dat"); }

bool MakeDirectories(const std::string& path, unsigned mode) {
    if (path.empty()) {
        return false;
    }
    // For "/a/b" this makes "/a" and then "/a/b". Starting at 1 skips the bare "/".
    for (size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos == path.size() || path[pos] == '/') {
            std::string part = path.substr(0, pos);
            if (::mkdir(part.c_str(), mode) != 0 && errno != EEXIST) {
                return false;
            }
        }
    }
    // EEXIST is also returned for an existing non-directory, so the final stat decides.
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace kaldera
