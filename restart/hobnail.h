// The restart utility's parts: its configuration, its command line, its log pattern and the stop and
// start sequences. main.cpp wires them to the process; the tests drive the pieces.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/wintypes.h"
#include "platform/svc/service_control.h"

namespace kaldera::restart {

// The names the utility works with, from "Hobnail.conf" beside the program (see that file).
struct Settings {
    std::string web_server_process = "nginx";
    // Application-server processes ended after the web server; none by default.
    std::string transaction_server_process;
    std::string web_service = "nginx";
    std::string ftp_service = "vsftpd";
    // The command that starts and queries services; empty: Debian's `service`.
    std::string service_command;
};

// The file beside the program that holds the settings.
inline constexpr const char* kSettingsFileName = "Hobnail.conf";

// Reads "key = value" lines ('#' starts a comment line, blanks around key and value are dropped,
// unknown keys are ignored). A missing file or key keeps the default.
Settings ReadSettings(const std::string& path);

struct Invocation {
    bool stop = false;
    bool start = false;
    std::optional<std::string> log_pattern;  // from "-L"
    // Set when the usage text is to be printed and the program ends with this code.
    std::optional<int> usage_exit;
};

// Parses `Hobnail [cmd] [-L] [LogFile FullPath]`. Upper-cases the first argument, and the second when
// there are three, in place, as the program has always done.
Invocation ParseArguments(int argc, char** argv);

void PrintUsage(std::FILE* out);

// The default log pattern for the program at `program_path`: the path with a real ".exe" ending
// removed and "%m%d%y.log" appended; a '%' of the path itself is kept literal ("%%").
std::string LogPatternFor(std::string_view program_path);

// The text printed for an error of opening a service, of starting one, and of querying its state.
const char* OpenErrorText(DWORD error);
// `name` when the error has no text of its own.
std::string StartErrorText(DWORD error, const std::string& name);
const char* QueryErrorText(DWORD error);

// The stop and start sequences, printing progress on `out` and writing the trace log.
class Restarter {
public:
    Restarter(Settings settings, std::FILE* out);

    // 1 when the web server was stopped (the transaction-server kills are reported but do not count),
    // 0 when it could not be.
    int StopServices();
    // 1 when the FTP service ended up running, else 0.
    int StartServices();

    // 0 when every process named `name` was ended and none remains, 1 when one could not be ended,
    // 2 when there was none.
    int KillProcessByName(const std::string& name);
    // 1 when the service is running at the end (or was already), else 0.
    int StartNamedService(const std::string& name);
    // The service's state, or 0xFFFF when it cannot be queried.
    DWORD QueryServiceState(const std::string& name);

private:
    struct StopTexts;
    bool StopByName(const std::string& name, const StopTexts& texts);
    void Print(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void PrintAndLog(const char* format, ...) __attribute__((format(printf, 2, 3)));

    Settings settings_;
    svc::ServiceControl control_;
    std::FILE* out_;
};

}  // namespace kaldera::restart
