// Hobnail: restarts the machine's web server. See README.md.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "restart/hobnail.h"
#include "tracelog/tracelog.h"

namespace {

// The full path of this program, or "" when it cannot be read.
std::string ProgramPath() {
    char path[4096];
    // readlink adds no terminator, so the string is built from the returned length; a failure (-1)
    // or an empty result gives "".
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return length > 0 ? std::string(path, static_cast<std::size_t>(length)) : std::string();
}

std::string FolderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    // A path with no slash, "" included, yields the current folder ".".
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace kaldera::restart;
    const std::string program = ProgramPath();
    // The default log beside the program is set before the arguments are read, so a -L pattern
    // given later replaces it.
    const int ignored = SetTraceLogFileName(LogPatternFor(program).c_str());
    (void)ignored;

    const Invocation invocation = ParseArguments(argc, argv);
    if (invocation.usage_exit) {
        PrintUsage(stdout);
        return *invocation.usage_exit;
    }
    if (invocation.log_pattern) {
        (void)SetTraceLogFileName(invocation.log_pattern->c_str());
    }

    Restarter restarter(ReadSettings(FolderOf(program) + "/" + kSettingsFileName), stdout);
    WriteTraceLog("Excute Begin=======================================");
    // Default arguments set both flags, so a plain run stops the services, waits 700 ms, then
    // starts them.
    if (invocation.stop) {
        (void)restarter.StopServices();
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
    }
    if (invocation.start) {
        (void)restarter.StartServices();
    }
    WriteTraceLog("Excute End=======================================");
    // The exit code is 0 whatever the stop and start calls returned.
    return 0;
}
