/*
 * Unit tests for the Hobnail restart utility: argument parsing, the usage text, the default
 * log-name pattern, the settings file, the error texts, killing processes by name, and starting
 * services through a scripted service command. Captured gathers what the code prints into a
 * temporary file, so exact output can be compared. NamedSleepers launches copies of sleep under a
 * fresh name for Restarter::KillProcessByName to find. ScriptedServices writes a shell script
 * whose exit codes come from files the test writes. The tests that must change user or control
 * services skip unless run as root.
 */
#include "restart/hobnail.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <thread>

#include "platform/process/processes.h"
#include "tests/support/test_support.h"

namespace kaldera::restart {
namespace {

using namespace std::chrono_literals;
using test::ReadFile;
using test::TempRoot;
using test::WriteFile;

// Collects what the utility prints.
class Captured {
public:
    // std::tmpfile gives an unnamed file opened for update, which is removed automatically once
    // the destructor closes it.
    Captured() : file_(std::tmpfile()) {}
    ~Captured() { std::fclose(file_); }
    std::FILE* file() const { return file_; }
    // Flushes pending writes, rewinds to the start and reads the whole file in 4096-byte chunks,
    // so every call returns everything printed so far, not only what came since the last call.
    std::string Text() const {
        std::fflush(file_);
        std::rewind(file_);
        std::string text;
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, file_)) > 0) {
            text.append(buffer, n);
        }
        return text;
    }

private:
    std::FILE* file_;
};

// Prepends the program name as argv[0] and builds a null-terminated argv whose pointers refer into
// `args` itself, so any in-place change ParseArguments makes to the strings is visible afterwards
// and is copied to `after` when given.
Invocation Parse(std::vector<std::string> args, std::vector<std::string>* after = nullptr) {
    args.insert(args.begin(), "Hobnail");
    std::vector<char*> argv;
    for (auto& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    auto result = ParseArguments(static_cast<int>(args.size()), argv.data());
    if (after != nullptr) {
        *after = args;
    }
    return result;
}

TEST(HobnailArgumentsTest, Table) {
    struct Case {
        std::vector<std::string> args;
        bool stop;
        bool start;
        std::optional<std::string> pattern;
        std::optional<int> usage;
    };
    // Each row holds the arguments after the program name, the expected stop and start flags, the
    // log pattern from -L, and the usage exit code: 0 for a help request, -1 for bad arguments,
    // none to run. No command means both stop and start, and commands match in any case.
    const Case cases[] = {
        {{}, true, true, std::nullopt, std::nullopt},
        {{"START"}, false, true, std::nullopt, std::nullopt},
        {{"stop"}, true, false, std::nullopt, std::nullopt},
        {{"ReStart"}, true, true, std::nullopt, std::nullopt},
        {{"-l", "/tmp/x%d.log"}, true, true, "/tmp/x%d.log", std::nullopt},
        {{"/h"}, false, false, std::nullopt, 0},
        {{"/?"}, false, false, std::nullopt, 0},
        {{"-L"}, false, false, std::nullopt, -1},
        {{"bogus"}, false, false, std::nullopt, -1},
        {{"Stop", "-l", "/tmp/Log.txt"}, true, false, "/tmp/Log.txt", std::nullopt},
        {{"stop", "-L"}, true, false, std::nullopt, std::nullopt},  // a lone -L is ignored
        {{"stop", "/tmp/log", "x"}, false, false, std::nullopt, -1},
        {{"bogus", "-L", "/tmp/log"}, false, false, "/tmp/log", -1},
        {{"stop", "-L", "/tmp/log", "x"}, false, false, std::nullopt, -1},
    };
    for (const auto& c : cases) {
        const auto got = Parse(c.args);
        std::string label;
        for (const auto& a : c.args) {
            label += a + " ";
        }
        EXPECT_EQ(got.usage_exit, c.usage) << label;
        // When a usage exit is expected the other fields go unchecked, because main prints usage
        // and returns before using them.
        if (!c.usage) {
            EXPECT_EQ(got.stop, c.stop) << label;
            EXPECT_EQ(got.start, c.start) << label;
            EXPECT_EQ(got.log_pattern, c.pattern) << label;
        }
    }
    // The command and the "-L" are upper-cased in place; the path is left alone.
    std::vector<std::string> after;
    (void)Parse({"stop", "-l", "/Tmp/Log"}, &after);
    EXPECT_EQ(after, (std::vector<std::string>{"Hobnail", "STOP", "-L", "/Tmp/Log"}));
}

TEST(HobnailUsageTest, ExactText) {
    Captured out;
    PrintUsage(out.file());
    const std::string text = out.Text();
    // rfind with position 0 matches only at the start, so this checks that the output begins with
    // the banner; the rest of the banner line is not fixed.
    EXPECT_EQ(text.rfind("ReStart WWW service Utility V1.2", 0), 0u);
    const std::string rest =
        "Usage:\n"
        "Hobnail [cmd] [-L] [LogFile FullPath] \n"
        "cmd:\n"
        "  Start             - Start WWW service and WLBS \n"
        "  Stop              - Stop  WWW service and WLBS \n"
        "  ReStart           - Restart  WWW service and WLBS \n\n"
        "Samples:\n"
        "1. Hobnail:(No any parameters)\n"
        "   Restart  WWW Service\n"
        "2. Hobnail Stop -L c:\\restartweb.log\n"
        "   Stop WWW Service and and set Log file to c:\\restartweb.log\n";
    ASSERT_GT(text.size(), rest.size());
    // The fixed part is compared as the exact tail of the output, including its trailing spaces
    // and the blank line after the ReStart line.
    EXPECT_EQ(text.substr(text.size() - rest.size()), rest);
    // The banner is one or two lines.
    const auto banner = text.substr(0, text.size() - rest.size());
    EXPECT_LE(std::count(banner.begin(), banner.end(), '\n'), 2);
}

TEST(HobnailLogPatternTest, StripsOnlyARealExeAndExpandsForADate) {
    struct Case {
        const char* program;
        const char* pattern;
    };
    // A trailing .exe is cut only when the last four characters equal it ignoring case. Any % in
    // the program path is doubled so that strftime copies it unchanged, and %m%d%y.log is then
    // appended.
    const Case cases[] = {
        {"/opt/kaldera/bin/Hobnail", "/opt/kaldera/bin/Hobnail%m%d%y.log"},
        {"/opt/kaldera/bin/Hobnail.exe", "/opt/kaldera/bin/Hobnail%m%d%y.log"},
        {"/opt/kaldera/bin/HOBNAIL.EXE", "/opt/kaldera/bin/HOBNAIL%m%d%y.log"},
        {"/opt/kaldera/bin/Hob", "/opt/kaldera/bin/Hob%m%d%y.log"},  // no four characters cut
        {"/opt/kaldera/bin/Hobnailexe", "/opt/kaldera/bin/Hobnailexe%m%d%y.log"},
        {"/opt/100%d/Hobnail", "/opt/100%%d/Hobnail%m%d%y.log"},  // the folder stays literal
        {"", "%m%d%y.log"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LogPatternFor(c.program), c.pattern) << c.program;
    }
    // 7 March 2026: the log beside the program is named by month, day and two-digit year.
    std::tm date{};
    // tm_mon counts from zero and tm_year from 1900, so %m prints 03, %d prints 07 and %y prints
    // 26, giving the 030726 in the expected name; the doubled %% turns back into a single %.
    date.tm_year = 126;
    date.tm_mon = 2;
    date.tm_mday = 7;
    char name[256];
    // strftime returns 0 when the result does not fit in the 256-byte buffer, so this check also
    // guards the comparison below.
    ASSERT_GT(std::strftime(name, sizeof name, LogPatternFor("/opt/100%d/Hobnail").c_str(), &date), 0u);
    EXPECT_STREQ(name, "/opt/100%d/Hobnail030726.log");
}

TEST(HobnailSettingsTest, DefaultsAndOverrides) {
    TempRoot root;
    // A missing file yields the built-in defaults rather than an error.
    const Settings missing = ReadSettings(root.Path("none.conf"));
    EXPECT_EQ(missing.web_server_process, "nginx");
    EXPECT_EQ(missing.transaction_server_process, "");
    EXPECT_EQ(missing.web_service, "nginx");
    EXPECT_EQ(missing.ftp_service, "vsftpd");
    EXPECT_EQ(missing.service_command, "");

    // Lines starting with # and lines without = are skipped, and unknown keys are ignored. Keys
    // match in any case, and values lose surrounding blanks and a trailing carriage return but
    // keep inner spaces.
    WriteFile(root.Path("h.conf"),
              "# comment = ignored\n"
              "  webserverprocess =  apache2  \r\n"
              "TransactionServerProcess = php-fpm8.2\n"
              "WebService=apache2\n"
              "no equals sign here\n"
              "Unknown = x\n"
              "ServiceCommand = /usr/local/bin/my service\n");
    const Settings read = ReadSettings(root.Path("h.conf"));
    EXPECT_EQ(read.web_server_process, "apache2");
    EXPECT_EQ(read.transaction_server_process, "php-fpm8.2");
    EXPECT_EQ(read.web_service, "apache2");
    EXPECT_EQ(read.ftp_service, "vsftpd");
    EXPECT_EQ(read.service_command, "/usr/local/bin/my service");

    // The file installed beside the program holds the defaults.
    const Settings shipped = ReadSettings(std::string(KALDERA_PROGRAM_DIR) + "/Hobnail.conf");
    EXPECT_EQ(shipped.web_server_process, "nginx");
    EXPECT_EQ(shipped.web_service, "nginx");
    EXPECT_EQ(shipped.ftp_service, "vsftpd");
    EXPECT_EQ(shipped.service_command, "");
}

TEST(HobnailErrorTextsTest, Table) {
    using namespace svc;
    EXPECT_STREQ(OpenErrorText(ERROR_ACCESS_DENIED), "Error: Access denied");
    EXPECT_STREQ(OpenErrorText(ERROR_INVALID_HANDLE), "Error: Invalid handle");
    EXPECT_STREQ(OpenErrorText(ERROR_INVALID_NAME), "Error: Invalid name");
    EXPECT_STREQ(OpenErrorText(ERROR_SERVICE_DOES_NOT_EXIST), "Error: Does not exist");
    EXPECT_STREQ(OpenErrorText(ERROR_SERVICE_SPECIFIC_ERROR), "Error: Unknown error");
    // Start errors map to fixed texts, with two exceptions: ERROR_SERVICE_ALREADY_RUNNING has no
    // Error: prefix, and ERROR_SERVICE_SPECIFIC_ERROR yields the service name passed in. Open
    // errors give Unknown error for that same code.
    const std::pair<DWORD, const char*> start[] = {
        {ERROR_PATH_NOT_FOUND, "Error: Path not found"},
        {ERROR_ACCESS_DENIED, "Error: Access denied"},
        {ERROR_INVALID_HANDLE, "Error: Invalid handle"},
        {ERROR_SERVICE_REQUEST_TIMEOUT, "Error: Request timeout"},
        {ERROR_SERVICE_NO_THREAD, "Error: No thread"},
        {ERROR_SERVICE_DATABASE_LOCKED, "Error: Database locked"},
        {ERROR_SERVICE_ALREADY_RUNNING, "Already running"},
        {ERROR_SERVICE_DISABLED, "Error: Disabled"},
        {ERROR_SERVICE_DEPENDENCY_FAIL, "Error: Dependency  fail"},
        {ERROR_SERVICE_LOGON_FAILED, "Error: Logon failed"},
        {ERROR_SERVICE_MARKED_FOR_DELETE, "Error: Marked for delete"},
        {ERROR_SERVICE_DEPENDENCY_DELETED, "Error: Dependency deleted"},
        {ERROR_SERVICE_SPECIFIC_ERROR, "w3svc"},
    };
    for (const auto& [code, text] : start) {
        EXPECT_EQ(StartErrorText(code, "w3svc"), text) << code;
    }
    EXPECT_STREQ(QueryErrorText(ERROR_ACCESS_DENIED), "Error: Access denied");
    EXPECT_STREQ(QueryErrorText(ERROR_INVALID_HANDLE), "Error: Invalid handle");
}

// Processes of a name no other test uses: copies of sleep, some of them children of another copy.
class NamedSleepers {
public:
    // Copies /bin/sleep under `name` into a temporary folder so the process name is unique to this
    // test; copy_file throws if the target already exists.
    explicit NamedSleepers(const std::string& name) : name_(name) {
        program_ = root_.Path(name);
        std::filesystem::copy_file("/bin/sleep", program_);
        std::filesystem::permissions(program_, std::filesystem::perms::owner_all);
    }
    ~NamedSleepers() {
        for (pid_t pid : pids_) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    // Forks `count` children that each exec the copy with a 60-second sleep. It then polls every
    // 10 ms, for up to 1000 rounds (about ten seconds), until FindProcessesByName sees as many as
    // were started, so callers can check counts without racing the exec.
    void Start(int count) {
        for (int i = 0; i < count; ++i) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                // Should this test process die before its destructor ends them, the sleepers die with
                // it, and they never hold the test's output open: ctest would wait for them.
                ::prctl(PR_SET_PDEATHSIG, SIGKILL);
                const int null = ::open("/dev/null", O_RDWR);
                // The child sends its output to /dev/null before exec; it exits with 126 if that
                // fails and with 127 if exec fails.
                if (null < 0 || ::dup2(null, STDOUT_FILENO) < 0 || ::dup2(null, STDERR_FILENO) < 0) {
                    ::_exit(126);
                }
                ::execl(program_.c_str(), program_.c_str(), "60", static_cast<char*>(nullptr));
                ::_exit(127);
            }
            pids_.push_back(pid);
        }
        for (int i = 0; i < 1000 && process::FindProcessesByName(name_).size() < pids_.size(); ++i) {
            std::this_thread::sleep_for(10ms);
        }
    }
    // Counts the processes now running under the name, whether or not this object started them.
    std::size_t Live() const { return process::FindProcessesByName(name_).size(); }

private:
    TempRoot root_;
    std::string name_;
    std::string program_;
    std::vector<pid_t> pids_;
};

TEST(HobnailKillTest, EndsEveryProcessOfTheName) {
    NamedSleepers sleepers("kaldera-hob-web");
    sleepers.Start(3);
    ASSERT_EQ(sleepers.Live(), 3u);
    Captured out;
    Restarter restarter(Settings{}, out.file());
    // The upper-case argument still ends all three, so names match without regard to case; 0 means
    // every process of the name was ended.
    EXPECT_EQ(restarter.KillProcessByName("KALDERA-HOB-WEB"), 0);
    EXPECT_EQ(sleepers.Live(), 0u);
    // With no process of the name left, and likewise for an empty name, the result is 2.
    EXPECT_EQ(restarter.KillProcessByName("kaldera-hob-web"), 2);
    EXPECT_EQ(restarter.KillProcessByName(""), 2);
}

TEST(HobnailKillTest, ProcessThatCannotBeEndedIsAFailure) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to drop to another user";
    }
    NamedSleepers sleepers("kaldera-hob-perm");
    sleepers.Start(2);
    ASSERT_EQ(sleepers.Live(), 2u);
    const pid_t child = ::fork();
    if (child == 0) {
        // The child switches to another user's ids before killing, so it cannot signal the
        // root-owned sleepers; its exit status carries KillProcessByName's result.
        if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) {
            ::_exit(100);
        }
        Restarter restarter(Settings{}, stdout);
        ::_exit(restarter.KillProcessByName("kaldera-hob-perm"));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // 1 is the result when processes of the name exist but could not be ended, and both sleepers
    // must still be running.
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(sleepers.Live(), 2u);
}

// A service command answering from files (<name>.status, <name>.start hold exit codes; none: 4).
class ScriptedServices {
public:
    // The script exits 4 when no file exists for the service and action, and otherwise exits with
    // the number in <name>.<action>. On start it first copies <name>.after over <name>.status when
    // present, so a later status query sees the new state.
    ScriptedServices() {
        WriteFile(
            root_.Path("service"),
            "#!/bin/sh\n"
            "d=$(dirname \"$0\")\n"
            "[ -f \"$d/$1.$2\" ] || exit 4\n"
            "if [ \"$2\" = start ] && [ -f \"$d/$1.after\" ]; then cp \"$d/$1.after\" \"$d/$1.status\"; fi\n"
            "exit \"$(cat \"$d/$1.$2\")\"\n",
            0755);
    }
    void Answer(const std::string& name, const std::string& action, int code) {
        WriteFile(root_.Path(name + "." + action), std::to_string(code));
    }
    // Points service_command at the script and names the services web and ftp, so their answers
    // come from the files written by Answer.
    Settings settings() const {
        Settings settings;
        settings.service_command = root_.Path("service");
        settings.web_service = "web";
        settings.ftp_service = "ftp";
        return settings;
    }

private:
    TempRoot root_;
};

TEST(HobnailStartTest, PrintsTheServiceOutcomes) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "controlling services takes root";
    }
    ScriptedServices services;
    services.Answer("web", "status", 3);
    services.Answer("web", "start", 0);
    services.Answer("web", "after", 0);   // running once started
    services.Answer("ftp", "status", 0);  // already running
    Captured out;
    Restarter restarter(services.settings(), out.file());
    // web reports status 3, is started, and then reports 0 through its .after file; ftp reports 0
    // and prints Already running. The call returns 1 here, against 0 in the failing case below.
    EXPECT_EQ(restarter.StartServices(), 1);
    EXPECT_EQ(out.Text(),
              "Start W3 Server NO[0] times\n"
              ".Start w3 Service Successful\n"
              "ReStart FTP Server NO [0] times\n"
              "Already running \n"
              "Start FTP Service Successful\n");
}

TEST(HobnailStartTest, FailuresAreRetriedAndReported) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "controlling services takes root";
    }
    ScriptedServices services;
    services.Answer("web", "status", 3);
    services.Answer("web", "start", 1);  // the init script fails: the service's name is printed
    Captured out;
    Restarter restarter(services.settings(), out.file());
    // Each service is tried three times, numbered 0 to 2. web's start exits 1 and is printed as
    // the service name, while ftp has no files, so every call exits 4, printed as Does not exist.
    // The result is 0.
    EXPECT_EQ(restarter.StartServices(), 0);
    EXPECT_EQ(out.Text(),
              "Start W3 Server NO[0] times\nweb \n"
              "Start W3 Server NO[1] times\nweb \n"
              "Start W3 Server NO[2] times\nweb \n"
              "ReStart FTP Server NO [0] times\nError: Does not exist \n"
              "ReStart FTP Server NO [1] times\nError: Does not exist \n"
              "ReStart FTP Server NO [2] times\nError: Does not exist \n"
              "Start FTP Service failed\n");
}

TEST(HobnailStartTest, NoServiceCommandPrintsNothing) {
    Settings settings;
    settings.service_command = "/nonexistent/service";
    Captured out;
    Restarter restarter(settings, out.file());
    // When the service command cannot be run, StartNamedService returns 0 and prints nothing.
    EXPECT_EQ(restarter.StartNamedService("nginx"), 0);
    EXPECT_EQ(out.Text(), "");
}

}  // namespace
}  // namespace kaldera::restart
