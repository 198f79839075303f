#include "tests/support/program_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sstream>
#include <utility>
#include <vector>

#include "platform/process/unique_fd.h"

namespace kaldera::test {

namespace {

namespace fs = std::filesystem;

// What `ldd program` prints; nullopt when ldd could not run or failed (a program that is not a
// dynamic executable too).
std::optional<std::string> Ldd(const std::string& program) {
    const std::optional<std::string> ldd = FindProgram("ldd");
    int ends[2];
    if (!ldd || ::pipe2(ends, O_CLOEXEC) != 0) {
        return std::nullopt;
    }
    const process::UniqueFd reader(ends[0]);
    process::UniqueFd writer(ends[1]);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(writer.get(), 1);
        const int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0) {
            ::dup2(null, 2);
        }
        ::execl(ldd->c_str(), "ldd", "--", program.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    writer.reset();
    std::string listed;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(reader.get(), buffer, sizeof buffer);
        if (got > 0) {
            listed.append(buffer, static_cast<std::size_t>(got));
        } else if (got == 0 || errno != EINTR) {
            break;
        }
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return std::nullopt;
    }
    return listed;
}

// True when `path` lies inside `folder`, links resolved.
bool Inside(const fs::path& path, const fs::path& folder) {
    std::error_code path_error, folder_error;
    const fs::path relative =
        fs::weakly_canonical(path, path_error).lexically_relative(fs::weakly_canonical(folder, folder_error));
    return !path_error && !folder_error && !relative.empty() && *relative.begin() != "..";
}

// The files a copy of `program` needs: the program, then each shared library that ldd finds in the
// build folder, as {the name the copy is to have, the file to copy}. Nullopt when ldd fails.
std::optional<std::vector<std::pair<std::string, fs::path>>> FilesToCopy(const std::string& program) {
    const std::optional<std::string> listed = Ldd(program);
    if (!listed) {
        return std::nullopt;
    }
    std::vector<std::pair<std::string, fs::path>> files{{fs::path(program).filename(), program}};
    // A found library is listed as "\tNAME => PATH (ADDRESS)".
    std::istringstream lines(*listed);
    std::string line;
    while (std::getline(lines, line)) {
        const std::size_t arrow = line.find(" => ");
        const std::size_t address = line.rfind(" (");
        if (arrow == std::string::npos || address == std::string::npos || address < arrow) {
            continue;
        }
        const fs::path found = line.substr(arrow + 4, address - arrow - 4);
        if (Inside(found, KALDERA_BUILD_DIR)) {
            const std::size_t name = line.find_first_not_of(" \t");
            files.emplace_back(line.substr(name, arrow - name), found);
        }
    }
    return files;
}

// Why another user could not run a program in `folder`, or "" when it could: the file system must let
// programs run, and every folder on the way must let others through.
std::string WhyOthersCannotRunIn(const fs::path& folder) {
    struct statvfs volume {};
    if (::statvfs(folder.c_str(), &volume) == 0 && (volume.f_flag & ST_NOEXEC) != 0) {
        return folder.string() + " is on a file system mounted noexec";
    }
    for (fs::path at = folder;; at = at.parent_path()) {
        struct stat info {};
        if (::stat(at.c_str(), &info) != 0) {
            return "cannot stat " + at.string() + ": " + std::strerror(errno);
        }
        if ((info.st_mode & S_IXOTH) == 0) {
            return at.string() + " is closed to other users";
        }
        if (at == at.root_path()) {
            return "";
        }
    }
}

}  // namespace

std::unique_ptr<ProgramCopy> ProgramCopy::Make(const std::string& program, std::string* why) {
    std::unique_ptr<ProgramCopy> copy(new ProgramCopy);
    char pattern[] = "/tmp/kaldera-program-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
        *why = std::string("cannot make a folder under /tmp: ") + std::strerror(errno);
        return nullptr;
    }
    copy->folder_ = pattern;
    std::error_code error;
    fs::permissions(copy->folder_, fs::perms(0755), error);
    if (error) {
        *why = "cannot open " + copy->folder_ + " to other users: " + error.message();
        return nullptr;
    }
    const auto files = FilesToCopy(program);
    if (!files) {
        *why = "ldd cannot list the shared libraries of " + program;
        return nullptr;
    }
    for (const auto& [name, from] : *files) {
        const fs::path to = fs::path(copy->folder_) / name;
        fs::copy_file(from, to, error);
        if (!error) {
            fs::permissions(to, fs::perms(0755), error);
        }
        if (error) {
            *why = "cannot copy " + from.string() + " to " + to.string() + ": " + error.message();
            return nullptr;
        }
    }
    copy->path_ = copy->folder_ + "/" + files->front().first;
    if (const std::string reason = WhyOthersCannotRunIn(copy->folder_); !reason.empty()) {
        *why = "another user could not run a copy of " + program + ": " + reason;
        return nullptr;
    }
    return copy;
}

ProgramCopy::~ProgramCopy() {
    if (!folder_.empty()) {
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
}

}  // namespace kaldera::test
