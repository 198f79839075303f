/*
 * Tests ServiceControl against a shell script that answers with exit codes written by each test
 * and logs every call it gets. Tests can then check both the mapped results and which commands
 * were run. Each test has its own temporary folder and script. The script prints to both output
 * streams to show that discarded output does not disturb a call.
 */
#include "platform/svc/service_control.h"

#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/test_support.h"

namespace kaldera::svc {
namespace {

using namespace std::chrono_literals;
using test::ReadFile;
using test::TempRoot;
using test::WriteFile;

// A service command that answers what the test wrote for each service and action
// (<dir>/<name>.<action> holds the exit code; none: the service is unknown, 4) and records its calls.
class ScriptedCommand {
public:
    // The script logs "name action" first, so even a call that later times out is recorded. A
    // <name>.delay file makes it sleep. A missing <name>.<action> file makes it exit 4, the
    // unknown-service code.
    ScriptedCommand() {
        WriteFile(root_.Path("service"),
                  "#!/bin/sh\n"
                  "d=$(dirname \"$0\")\n"
                  "echo \"$*\" >> \"$d/calls\"\n"
                  "echo noise; echo more noise >&2\n"
                  "[ -f \"$d/$1.delay\" ] && sleep \"$(cat \"$d/$1.delay\")\"\n"
                  "[ -f \"$d/$1.$2\" ] || exit 4\n"
                  "exit \"$(cat \"$d/$1.$2\")\"\n",
                  0755);
    }
    std::string command() const { return root_.Path("service"); }
    void Answer(const std::string& service, const std::string& action, int code) {
        WriteFile(root_.Path(service + "." + action), std::to_string(code));
    }
    void Delay(const std::string& service, const std::string& seconds) {
        WriteFile(root_.Path(service + ".delay"), seconds);
    }
    // With no calls file, the script never ran.
    std::string Calls() const {
        return ::access(root_.Path("calls").c_str(), F_OK) == 0 ? ReadFile(root_.Path("calls")) : "";
    }

private:
    TempRoot root_;
};

TEST(ServiceControlTest, QueryMapsStatusCodes) {
    ScriptedCommand script;
    // Passing a command explicitly turns off the /etc/init.d check, so existence depends only on
    // the script's answers.
    ServiceControl control(script.command());
    ASSERT_TRUE(control.Available());
    struct Case {
        int code;
        DWORD error;
        DWORD state;
    };
    const Case cases[] = {
        {0, ERROR_SUCCESS, SERVICE_RUNNING},  {1, ERROR_SUCCESS, SERVICE_STOPPED},
        {2, ERROR_SUCCESS, SERVICE_STOPPED},  {3, ERROR_SUCCESS, SERVICE_STOPPED},
        {4, ERROR_SERVICE_DOES_NOT_EXIST, 0}, {9, ERROR_SERVICE_SPECIFIC_ERROR, 0},
    };
    for (const auto& c : cases) {
        script.Answer("web", "status", c.code);
        const auto status = control.Query("web");
        EXPECT_EQ(status.error, c.error) << c.code;
        EXPECT_EQ(status.state, c.state) << c.code;
    }
    // "unknown" has no status file, so the script exits 4.
    EXPECT_EQ(control.Query("unknown").error, ERROR_SERVICE_DOES_NOT_EXIST);
}

TEST(ServiceControlTest, StartMapsExitCodesAndReportsAlreadyRunning) {
    ScriptedCommand script;
    ServiceControl control(script.command());
    // Status 3 keeps the service stopped, so each Start below goes on to run start.
    script.Answer("web", "status", 3);
    struct Case {
        int code;
        DWORD error;
    };
    const Case cases[] = {
        {0, ERROR_SUCCESS},        {1, ERROR_SERVICE_SPECIFIC_ERROR}, {4, ERROR_ACCESS_DENIED},
        {5, ERROR_PATH_NOT_FOUND}, {6, ERROR_SERVICE_SPECIFIC_ERROR},
    };
    for (const auto& c : cases) {
        script.Answer("web", "start", c.code);
        EXPECT_EQ(control.Start("web"), c.error) << c.code;
    }
    script.Answer("web", "status", 0);
    // With status 0, Start stops after the status call.
    EXPECT_EQ(control.Start("web"), ERROR_SERVICE_ALREADY_RUNNING);
    // For "unknown", status exits 4 and start never runs. The log therefore holds five web
    // status/start pairs, one lone web status and one unknown status.
    EXPECT_EQ(control.Start("unknown"), ERROR_SERVICE_DOES_NOT_EXIST);
    // "start" is only ever asked for when the service exists and is not running.
    EXPECT_EQ(script.Calls(),
              "web status\nweb start\nweb status\nweb start\nweb status\nweb start\nweb status\nweb start\n"
              "web status\nweb start\nweb status\nunknown status\n");
}

// The validator refuses every name in the list, so none may reach the script, and the calls log
// must stay empty.
TEST(ServiceControlTest, UnsafeNamesNeverReachTheCommand) {
    ScriptedCommand script;
    ServiceControl control(script.command());
    for (const char* name :
         {"", "-h", "--all", "a b", "web;reboot", "web\nx", "../web", "..", "a/b", "$(id)", "w`x`"}) {
        EXPECT_FALSE(ValidServiceName(name)) << name;
        EXPECT_EQ(control.Open(name), ERROR_INVALID_NAME) << name;
        EXPECT_EQ(control.Start(name), ERROR_INVALID_NAME) << name;
        EXPECT_EQ(control.Query(name).error, ERROR_INVALID_NAME) << name;
    }
    // 257 characters is one more than the 256-character limit.
    EXPECT_FALSE(ValidServiceName(std::string(257, 'a')));
    EXPECT_EQ(script.Calls(), "");
    // Dots, '@', '_', ':', '+' and a '-' after the first character are allowed.
    for (const char* name : {"nginx", "vsftpd", "php8.2-fpm", "getty@tty1", "a_b:c+d"}) {
        EXPECT_TRUE(ValidServiceName(name)) << name;
    }
}

TEST(ServiceControlTest, OpenChecksExistenceThenAccess) {
    ScriptedCommand script;
    ServiceControl control(script.command());
    script.Answer("web", "status", 3);
    // Existence is checked before privilege, so an unknown name gives ERROR_SERVICE_DOES_NOT_EXIST
    // to any caller.
    EXPECT_EQ(control.Open("unknown"), ERROR_SERVICE_DOES_NOT_EXIST);
    if (::geteuid() != 0) {
        EXPECT_EQ(control.Open("web"), ERROR_ACCESS_DENIED);
        return;
    }
    EXPECT_EQ(control.Open("web"), ERROR_SUCCESS);
    // Another user than root may look but not control.
    const pid_t child = ::fork();
    if (child == 0) {
        // The group is dropped before the uid, because a process that is no longer root cannot
        // change its group. Exit 100 marks a failed drop, apart from 1, which marks a wrong Open
        // result.
        if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) {
            ::_exit(100);
        }
        ::_exit(control.Open("web") == ERROR_ACCESS_DENIED ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(ServiceControlTest, SlowAndMissingCommands) {
    ScriptedCommand script;
    ServiceControl control(script.command());
    script.Answer("web", "status", 3);
    script.Delay("web", "30");
    control.set_timeout(300ms);
    // The script sleeps 30 seconds against a 300 ms timeout, so the call is killed.
    EXPECT_EQ(control.Query("web").error, ERROR_SERVICE_REQUEST_TIMEOUT);
    // Start fails at its opening Query, so start never runs.
    EXPECT_EQ(control.Start("web"), ERROR_SERVICE_REQUEST_TIMEOUT);

    ServiceControl missing("/nonexistent/service");
    EXPECT_FALSE(missing.Available());
    // The missing path cannot be run, and ENOENT or ENOTDIR maps to ERROR_PATH_NOT_FOUND. Start
    // returns the same error from its Query.
    EXPECT_EQ(missing.Query("web").error, ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(missing.Start("web"), ERROR_PATH_NOT_FOUND);
}

TEST(ServiceControlTest, DebianServiceCommand) {
    // The default constructor looks for Debian's service along PATH, then in /usr/sbin and /sbin.
    ServiceControl control;
    if (!control.Available()) {
        GTEST_SKIP() << "no service command on this machine";
    }
    EXPECT_EQ(control.Open("kaldera-no-such-service"), ERROR_SERVICE_DOES_NOT_EXIST);
    EXPECT_EQ(control.Query("kaldera-no-such-service").error, ERROR_SERVICE_DOES_NOT_EXIST);
    // Runs only on a sysvinit machine with an executable vsftpd script, where Query's /etc/init.d
    // check passes.
    if (::access("/etc/init.d/vsftpd", X_OK) == 0 && ::access("/run/systemd/system", F_OK) != 0) {
        // Only asks; starts nothing.
        EXPECT_EQ(control.Query("vsftpd").error, ERROR_SUCCESS);
    }
}

}  // namespace
}  // namespace kaldera::svc
