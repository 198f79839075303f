#include "notify/exec_cmd.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "notify/command_line.h"
#include "platform/mfc/module.h"
#include "platform/process/spawn.h"
#include "platform/process/unique_fd.h"

namespace kaldera::notify {
namespace {

// True when `path` names a regular file that this process can open for reading. The shell starts
// whether or not its script is there, so a script that is missing (or named in another case),
// unreadable or not a file must be caught before the start, or the shell's pid would report a command
// that never ran.
bool ReadableScript(const std::string& path) {
    const process::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    struct stat status {};
    return file && ::fstat(file.get(), &status) == 0 && S_ISREG(status.st_mode);
}

}  // namespace

int ExecCmd(const char* commandLine) {
    if (commandLine == nullptr) {
        return -1;
    }
    const std::vector<std::string> argv =
        CommandArgv(commandLine, mfc::ModuleFolder(reinterpret_cast<const void*>(&ExecCmd)));
    if (RunsScript(argv) && !ReadableScript(CommandFile(argv))) {
        return -1;
    }
    const process::SpawnResult started = process::Spawn(argv.front(), argv);
    return started ? static_cast<int>(started.pid) : -1;
}

}  // namespace kaldera::notify
