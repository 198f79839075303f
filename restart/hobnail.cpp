/*
 * Reads the utility's settings file, parses its command line and runs its stop and start
 * sequences. ReadSettings fills a Settings and ParseArguments an Invocation. Restarter takes the
 * Settings and builds its service control from service_command. StopServices ends the web-server
 * processes by name, then the transaction-server processes twice. StartServices starts the web
 * service, then the FTP service, through that control. Progress goes to the output stream, and the
 * main steps also go to the trace log.
 */
#include "restart/hobnail.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdarg>
#include <cstring>
#include <fstream>
#include <set>
#include <thread>

#include "platform/process/processes.h"
#include "tracelog/tracelog.h"

namespace kaldera::restart {
namespace {

using namespace std::chrono_literals;

constexpr int kStopAttempts = 3;
constexpr int kStartAttempts = 3;
// 600 polls of 100 ms each, so a started service has about 60 s to report running.
constexpr int kStartPolls = 60 * 1000 / 100;  // 60 s, polled every 100 ms
constexpr auto kStartPoll = 100ms;
// QueryServiceState returns this instead of a state when the query fails, and StartNamedService
// stops polling when it sees it.
constexpr DWORD kQueryFailed = 0xFFFF;
// Rounds of list-and-end before a name still present counts as not ended (a parent may have started
// a replacement before it was ended itself).
constexpr int kKillRounds = 10;
constexpr auto kKillWait = 5s;

// Blanks are spaces, tabs, CR and LF. "  a b \r" gives "a b", and a line of blanks only gives an
// empty string.
std::string Trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(first, last - first + 1));
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    // The sizes are compared first because this three-iterator std::equal reads b for the whole
    // length of a.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) ==
                      std::toupper(static_cast<unsigned char>(y));
           });
}

// Changes the NUL-terminated text in place. ParseArguments uses it on argv entries, so the
// caller's arguments change too.
void UpperInPlace(char* text) {
    for (; *text != '\0'; ++text) {
        *text = static_cast<char>(std::toupper(static_cast<unsigned char>(*text)));
    }
}

}  // namespace

Settings ReadSettings(const std::string& path) {
    Settings settings;
    // A file that cannot be opened makes the first getline fail, so every default is kept.
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        const std::string trimmed = Trim(line);
        if (trimmed.empty() || trimmed.front() == '#') {
            continue;
        }
        // Only the first '=' splits the line, so a value may itself hold '='. "WebService =
        // apache2 " gives the key "WebService" and the value "apache2".
        const auto equals = trimmed.find('=');
        if (equals == std::string::npos) {
            continue;
        }
        const std::string key = Trim(std::string_view(trimmed).substr(0, equals));
        const std::string value = Trim(std::string_view(trimmed).substr(equals + 1));
        // Keys match in any case. When a key appears twice, the later line wins, and an empty key
        // matches nothing.
        if (EqualsNoCase(key, "WebServerProcess")) {
            settings.web_server_process = value;
        } else if (EqualsNoCase(key, "TransactionServerProcess")) {
            settings.transaction_server_process = value;
        } else if (EqualsNoCase(key, "WebService")) {
            settings.web_service = value;
        } else if (EqualsNoCase(key, "FtpService")) {
            settings.ftp_service = value;
        } else if (EqualsNoCase(key, "ServiceCommand")) {
            settings.service_command = value;
        }
    }
    return settings;
}

Invocation ParseArguments(int argc, char** argv) {
    Invocation invocation;
    // Checked in this order: more than three arguments is a usage error, and with three the middle
    // one must be "-L" in any case. For example, "Hobnail stop -l c:\x.log" sets the log pattern
    // to c:\x.log and only stops.
    if (argc > 4) {
        invocation.usage_exit = -1;
        return invocation;
    }
    if (argc == 4) {
        UpperInPlace(argv[2]);
        if (std::strcmp(argv[2], "-L") != 0) {
            invocation.usage_exit = -1;
            return invocation;
        }
        invocation.log_pattern = argv[3];
    }
    // With no command at all, the utility does a full restart.
    if (argc < 2) {
        invocation.stop = invocation.start = true;
        return invocation;
    }
    UpperInPlace(argv[1]);
    const std::string_view command = argv[1];
    if (command == "START") {
        invocation.start = true;
    } else if (command == "STOP") {
        invocation.stop = true;
    } else if (command == "RESTART") {
        invocation.stop = invocation.start = true;
    } else if (command == "-L" && argc >= 3) {
        if (argc == 3) {
            invocation.log_pattern = argv[2];
        }
        invocation.stop = invocation.start = true;
    } else if (command == "/H" || command == "/?") {
        invocation.usage_exit = 0;
    } else {
        invocation.usage_exit = -1;
    }
    return invocation;
}

void PrintUsage(std::FILE* out) {
    std::fputs(
        "ReStart WWW service Utility V1.2 - Kaldera network-service monitor\n"
        "Ends the web server's processes, then starts the web and FTP services again.\n",
        out);
    std::fputs("Usage:\n", out);
    std::fputs("Hobnail [cmd] [-L] [LogFile FullPath] \n", out);
    std::fputs("cmd:\n", out);
    std::fputs("  Start             - Start WWW service and WLBS \n", out);
    std::fputs("  Stop              - Stop  WWW service and WLBS \n", out);
    std::fputs("  ReStart           - Restart  WWW service and WLBS \n\n", out);
    std::fputs("Samples:\n", out);
    std::fputs("1. Hobnail:(No any parameters)\n", out);
    std::fputs("   Restart  WWW Service\n", out);
    std::fputs("2. Hobnail Stop -L c:\\restartweb.log\n", out);
    std::fputs("   Stop WWW Service and and set Log file to c:\\restartweb.log\n", out);
    std::fflush(out);
}

std::string LogPatternFor(std::string_view program_path) {
    // The ending is matched in any case, and the size check keeps substr in range.
    // "C:\bin\Hob%1.EXE" becomes "C:\bin\Hob%%1%m%d%y.log".
    if (program_path.size() >= 4 && EqualsNoCase(program_path.substr(program_path.size() - 4), ".exe")) {
        program_path.remove_suffix(4);
    }
    std::string pattern;
    for (const char c : program_path) {
        pattern += c;
        if (c == '%') {
            pattern += '%';
        }
    }
    return pattern + "%m%d%y.log";
}

const char* OpenErrorText(DWORD error) {
    switch (error) {
        case svc::ERROR_ACCESS_DENIED:
            return "Error: Access denied";
        case svc::ERROR_INVALID_HANDLE:
            return "Error: Invalid handle";
        case svc::ERROR_INVALID_NAME:
            return "Error: Invalid name";
        case svc::ERROR_SERVICE_DOES_NOT_EXIST:
            return "Error: Does not exist";
        default:
            return "Error: Unknown error";
    }
}

std::string StartErrorText(DWORD error, const std::string& name) {
    switch (error) {
        case svc::ERROR_PATH_NOT_FOUND:
            return "Error: Path not found";
        case svc::ERROR_ACCESS_DENIED:
            return "Error: Access denied";
        case svc::ERROR_INVALID_HANDLE:
            return "Error: Invalid handle";
        case svc::ERROR_SERVICE_REQUEST_TIMEOUT:
            return "Error: Request timeout";
        case svc::ERROR_SERVICE_NO_THREAD:
            return "Error: No thread";
        case svc::ERROR_SERVICE_DATABASE_LOCKED:
            return "Error: Database locked";
        // This text has no "Error:" because StartNamedService counts an already-running service as
        // started.
        case svc::ERROR_SERVICE_ALREADY_RUNNING:
            return "Already running";
        case svc::ERROR_SERVICE_DISABLED:
            return "Error: Disabled";
        case svc::ERROR_SERVICE_DEPENDENCY_FAIL:
            return "Error: Dependency  fail";
        case svc::ERROR_SERVICE_LOGON_FAILED:
            return "Error: Logon failed";
        case svc::ERROR_SERVICE_MARKED_FOR_DELETE:
            return "Error: Marked for delete";
        case svc::ERROR_SERVICE_DEPENDENCY_DELETED:
            return "Error: Dependency deleted";
        // Any other error prints the service's own name.
        default:
            return name;
    }
}

const char* QueryErrorText(DWORD error) {
    switch (error) {
        case svc::ERROR_ACCESS_DENIED:
            return "Error: Access denied";
        case svc::ERROR_INVALID_HANDLE:
            return "Error: Invalid handle";
        default:
            return "Error: Query failed";
    }
}

struct Restarter::StopTexts {
    const char* attempt;      // printed and logged with the attempt number
    const char* missing;      // printed when no process has the name
    const char* missing_log;  // logged then
    int dots;                 // printed after an end, each followed by `pause`
    std::chrono::milliseconds pause;
};

Restarter::Restarter(Settings settings, std::FILE* out)
    : settings_(std::move(settings)), control_(settings_.service_command), out_(out) {}

void Restarter::Print(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vfprintf(out_, format, args);
    va_end(args);
    // Flushed after every call so progress dots show while the utility sleeps.
    std::fflush(out_);
}

void Restarter::PrintAndLog(const char* format, ...) {
    char text[4096];
    va_list args;
    va_start(args, format);
    // Text longer than 4095 characters is cut off by vsnprintf. The log gets it through "%s", so a
    // '%' in the expanded text is not read as a format.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::fputs(text, out_);
    std::fflush(out_);
    WriteTraceLog("%s", text);
}

int Restarter::KillProcessByName(const std::string& name) {
    // 2 means there was nothing to end: an empty name, or no process with it.
    if (name.empty()) {
        return 2;
    }
    auto found = process::FindProcessesByName(name);
    if (found.empty()) {
        return 2;
    }
    for (int round = 0; round < kKillRounds; ++round) {
        // Parents first, so a server's master cannot replace the workers ended before it.
        std::set<pid_t> pids;
        for (const auto& entry : found) {
            pids.insert(entry.pid);
        }
        // Entries whose parent is not in the list move to the front, keeping their order. With a
        // master 10 (parent 1) and workers 11 and 12 (parent 10), the order is 10, 11, 12.
        std::stable_partition(found.begin(), found.end(), [&](const process::ProcessEntry& entry) {
            return pids.count(entry.ppid) == 0;
        });
        for (const auto& entry : found) {
            // One process that cannot be ended fails the whole call at once.
            if (process::EndProcess(entry, SIGKILL, kKillWait) != 0) {
                return 1;
            }
        }
        // The name is listed again after each round, because ended processes may already have been
        // replaced. It has ten rounds to disappear.
        found = process::FindProcessesByName(name);
        if (found.empty()) {
            return 0;
        }
    }
    return 1;
}

bool Restarter::StopByName(const std::string& name, const StopTexts& texts) {
    int result = 1;
    // Only result 1 repeats. Ended (0) and none found (2) both stop the loop, and the attempt
    // number printed starts at 0.
    for (int attempt = 0; attempt < kStopAttempts && result == 1; ++attempt) {
        PrintAndLog(texts.attempt, attempt);
        result = KillProcessByName(name);
    }
    if (result == 1) {
        return false;
    }
    if (result == 2) {
        Print("%s", texts.missing);
        WriteTraceLog("%s", texts.missing_log);
    } else {
        // After a real end, the dots wait a while: 10 × 150 ms for the web server and 15 × 500 ms
        // for the transaction server.
        for (int dot = 0; dot < texts.dots; ++dot) {
            Print(".");
            std::this_thread::sleep_for(texts.pause);
        }
    }
    return true;
}

int Restarter::StopServices() {
    static const StopTexts kWebServer{"Stop W3 Server NO [%d] times\n", "WWW Server not exist\n",
                                      "[WWW Server not exist]\n", 10, 150ms};
    static const StopTexts kTransactionServer{"Kill Mtx.exe NO [%d] times\n", "mtx.exe not exist\n",
                                              "mtx.exe not exist\n", 15, 500ms};
    WriteTraceLog("Plead Wait for Stop WWW Service...\n");
    // If the web server cannot be stopped, the sequence ends here and the transaction server is
    // left alone.
    if (!StopByName(settings_.web_server_process, kWebServer)) {
        PrintAndLog("Re Start w3 Service failed\n");
        return 0;
    }
    Print("\nStop WWW Service successful!\n");
    WriteTraceLog("Stop WWW Service successful!");
    Print("Killing mtx.exe (0)\n");
    // The transaction-server results are printed but never change the return value. With its
    // default empty name, each call reports "not exist" and still counts as stopped.
    PrintAndLog(StopByName(settings_.transaction_server_process, kTransactionServer)
                    ? "\nStop Mtx.exe (0) Successful!\n"
                    : "\nStop Mtx.exe (0) Fail!\n");
    Print("Killing mtx.exe(1)\n");
    PrintAndLog(StopByName(settings_.transaction_server_process, kTransactionServer)
                    ? "\nStop Mtx.exe (1) Successful!\n"
                    : "\nStop Mtx.exe (1) Fail!\n");
    return 1;
}

int Restarter::StartServices() {
    // A web service that never starts is only seen in the printed attempts. The return value
    // depends on the FTP service alone.
    for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
        Print("Start W3 Server NO[%d] times\n", attempt);
        WriteTraceLog("Start W3 Server NO [%d] times\n", attempt);
        if (StartNamedService(settings_.web_service) == 1) {
            PrintAndLog("Start w3 Service Successful\n");
            break;
        }
    }
    for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
        Print("ReStart FTP Server NO [%d] times\n", attempt);
        WriteTraceLog("Restart FTP Server NO [%d] times\n", attempt);
        if (StartNamedService(settings_.ftp_service) == 1) {
            PrintAndLog("Start FTP Service Successful\n");
            return 1;
        }
    }
    PrintAndLog("Start FTP Service failed\n");
    return 0;
}

int Restarter::StartNamedService(const std::string& name) {
    if (!control_.Available()) {
        return 0;  // no service manager to talk to: nothing printed
    }
    if (const DWORD error = control_.Open(name); error != svc::ERROR_SUCCESS) {
        Print("%s \n", OpenErrorText(error));
        return 0;
    }
    const DWORD error = control_.Start(name);
    // Any start error other than "already running" returns 0 right away, after its text is
    // printed.
    if (error != svc::ERROR_SUCCESS) {
        Print("%s \n", StartErrorText(error, name).c_str());
        return error == svc::ERROR_SERVICE_ALREADY_RUNNING ? 1 : 0;
    }
    // Each poll prints a dot. A state that is neither running nor a failed query keeps the loop
    // going until its 60 s run out.
    for (int poll = 0; poll < kStartPolls; ++poll) {
        Print(".");
        const DWORD state = QueryServiceState(name);
        if (state == svc::SERVICE_RUNNING) {
            return 1;
        }
        if (state == kQueryFailed) {
            return 0;
        }
        std::this_thread::sleep_for(kStartPoll);
    }
    return 0;
}

DWORD Restarter::QueryServiceState(const std::string& name) {
    const auto status = control_.Query(name);
    if (status.error != svc::ERROR_SUCCESS) {
        // The error text is printed here, so StartNamedService returns on kQueryFailed without
        // printing again.
        Print("%s \n", QueryErrorText(status.error));
        return kQueryFailed;
    }
    return status.state;
}

}  // namespace kaldera::restart
