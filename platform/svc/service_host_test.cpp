#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <atomic>
#include <cstdlib>

#include <cstdio>
#include <future>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/locations.h"
#include "platform/svc/crash_filter.h"
#include "platform/svc/event_log.h"
#include "platform/svc/service_host.h"
#include "platform/svc/service_install.h"
#include "tests/support/test_support.h"
#include "tests/support/thread_ceiling.h"

namespace kaldera::svc {
namespace {

using test::DatagramSink;
using test::ReadFile;
using test::ScopedEnv;
using test::TempRoot;

// Started by hand, or by a process of a systemd unit or session (INVOCATION_ID, inherited by all it
// starts): no manager waits for this process's reports.
TEST(ServiceHostTest, DispatcherFailsWithoutAServiceManager) {
    ::unsetenv("NOTIFY_SOCKET");
    ::unsetenv("INVOCATION_ID");
    for (const char* invocation : {static_cast<const char*>(nullptr), "0123456789abcdef0123456789abcdef"}) {
        SCOPED_TRACE(invocation ? invocation : "unset");
        std::optional<ScopedEnv> id;
        if (invocation) {
            id.emplace("INVOCATION_ID", invocation);
        }
        EXPECT_FALSE(RunByServiceManager());
        bool ran = false;
        EXPECT_EQ(StartServiceCtrlDispatcher("Tallowin", [&] { ran = true; }),
                  ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
        EXPECT_FALSE(ran);
        EXPECT_FALSE(RegisterServiceCtrlHandler("Tallowin", [](DWORD) {}));
        EXPECT_FALSE(SetServiceStatus({}));
    }
}

// A service main that no thread can run is not run: the dispatcher says so and can run it later.
TEST(ServiceHostTest, AServiceMainWithoutAThreadFailsTheDispatcher) {
    std::unique_ptr<test::ThreadCeiling> ceiling;
    KALDERA_REQUIRE_THREAD_CEILING(ceiling);
    TempRoot root;
    DatagramSink manager(root.Path("notify"));
    ScopedEnv notify("NOTIFY_SOCKET", root.Path("notify"));
    BlockControlSignals();
    bool ran = false;
    ASSERT_TRUE(ceiling->Allow(0)) << ceiling->what();
    EXPECT_EQ(StartServiceCtrlDispatcher("Tallowin", [&] { ran = true; }), ERROR_SERVICE_NO_THREAD);
    EXPECT_FALSE(ran);
    ceiling->Lift();
    EXPECT_EQ(StartServiceCtrlDispatcher("Tallowin", [&] { ran = true; }), ERROR_SUCCESS);
    EXPECT_TRUE(ran);
}

// A watch that no thread can run leaves SIGTERM unblocked, so that it ends the process as it ends any,
// instead of holding it for good; a watch that runs holds it for itself.
TEST(ServiceHostTest, AStopSignalWatchWithoutAThreadLeavesSigtermThrough) {
    std::unique_ptr<test::ThreadCeiling> ceiling;
    KALDERA_REQUIRE_THREAD_CEILING(ceiling);
    const auto sigtermBlocked = [] {
        sigset_t mask;
        (void)::pthread_sigmask(SIG_SETMASK, nullptr, &mask);
        return sigismember(&mask, SIGTERM) == 1;
    };
    bool stopped = false;
    ASSERT_TRUE(ceiling->Allow(0)) << ceiling->what();
    {
        StopSignalWatch watch([&] { stopped = true; });
        EXPECT_FALSE(sigtermBlocked());
    }
    ceiling->Lift();
    {
        StopSignalWatch watch([&] { stopped = true; });
        EXPECT_TRUE(sigtermBlocked());
    }
    EXPECT_FALSE(stopped);
}

// SIGTERM becomes the stop control on the dispatcher's thread, also when it arrives before the
// service registered its handler; the states reach the notify socket.
TEST(ServiceHostTest, SigtermBecomesTheStopControl) {
    TempRoot root;
    DatagramSink manager(root.Path("notify"));
    ScopedEnv notify("NOTIFY_SOCKET", root.Path("notify"));
    BlockControlSignals();

    std::promise<void> stopped;
    std::vector<DWORD> controls;
    std::promise<void> signalled;
    const DWORD result = StartServiceCtrlDispatcher("Tallowin", [&] {
        ServiceStatus status;
        status.current_state = SERVICE_START_PENDING;
        status.wait_hint = 3000;
        EXPECT_TRUE(SetServiceStatus(status));
        ::kill(::getpid(), SIGTERM);  // before the handler exists
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(RegisterServiceCtrlHandler("Other", [](DWORD) {}));
        ASSERT_TRUE(RegisterServiceCtrlHandler("Tallowin", [&](DWORD control) {
            controls.push_back(control);
            if (controls.size() == 1) {
                stopped.set_value();
            }
        }));
        stopped.get_future().wait();
        status.current_state = SERVICE_RUNNING;
        status.wait_hint = 0;
        EXPECT_TRUE(SetServiceStatus(status));
        status.current_state = SERVICE_STOP_PENDING;
        EXPECT_TRUE(SetServiceStatus(status));
        status.current_state = SERVICE_STOPPED;
        EXPECT_TRUE(SetServiceStatus(status));
    });
    EXPECT_EQ(result, ERROR_SUCCESS);
    EXPECT_EQ(controls, std::vector<DWORD>{SERVICE_CONTROL_STOP});
    EXPECT_EQ(manager.Next(), "STATUS=Start pending\nEXTEND_TIMEOUT_USEC=3000000");
    EXPECT_EQ(manager.Next(), "READY=1\nSTATUS=Running");
    EXPECT_EQ(manager.Next(), "STOPPING=1\nSTATUS=Stop pending");
    EXPECT_EQ(manager.Next(), "STATUS=Stopped");
}

TEST(EventLogTest, MessagesGoToTheSyslogSocketOfTheRoot) {
    TempRoot root;
    ASSERT_TRUE(MakeDirectories(root.Path("dev")));
    EXPECT_FALSE(ReportEvent("Tallowin", "nobody listens"));
    DatagramSink syslog(root.Path("dev/log"));
    ASSERT_TRUE(syslog.bound());
    ASSERT_TRUE(ReportEvent("Tallowin", "Service started"));
    const std::string line = syslog.Next().value_or("");
    EXPECT_EQ(line.rfind("<30>", 0), 0u) << line;
    EXPECT_NE(line.find(" Tallowin[" + std::to_string(::getpid()) + "]: Service started"), std::string::npos)
        << line;
    // Debugger output: the same socket at level debug.
    ASSERT_TRUE(ReportEvent("Carrack", "Dialing...", EventLevel::kDebug));
    const std::string debug = syslog.Next().value_or("");
    EXPECT_EQ(debug.rfind("<31>", 0), 0u) << debug;
    EXPECT_NE(debug.find(" Carrack[" + std::to_string(::getpid()) + "]: Dialing..."), std::string::npos)
        << debug;
}

TEST(ServiceInstallerTest, InstallWritesAnEnabledNotifyUnitAndUninstallRemovesIt) {
    TempRoot root;
    ServiceInstaller installer;
    EXPECT_EQ(installer.unit_directory(), root.Path("etc/systemd/system"));
    const ServiceDefinition service{"Tallowin", "Tallowin", "/opt/kal dera/100%/Tallowin"};
    EXPECT_FALSE(installer.Exists("Tallowin"));
    EXPECT_EQ(installer.Uninstall("Tallowin"), ServiceInstaller::Failure::kNone);  // nothing installed
    ASSERT_EQ(installer.Install(service), ServiceInstaller::Failure::kNone);
    ASSERT_TRUE(installer.Exists("Tallowin"));
    const std::string unit = ReadFile(installer.UnitPath("Tallowin"));
    EXPECT_NE(unit.find("Type=notify\n"), std::string::npos) << unit;
    // The first checks wait for the network; both lines belong to [Unit].
    EXPECT_LT(unit.find("[Unit]\n"), unit.find("After=network-online.target\nWants=network-online.target\n"));
    EXPECT_LT(unit.find("Wants=network-online.target\n"), unit.find("[Service]\n"));
    EXPECT_NE(unit.find("ExecStart=\"/opt/kal dera/100%%/Tallowin\"\n"), std::string::npos) << unit;
    EXPECT_NE(unit.find("Environment=\"KALDERA_ROOT=" + root.path() + "\"\n"), std::string::npos) << unit;
    EXPECT_NE(unit.find("WantedBy=multi-user.target"), std::string::npos);
    char target[256] = {};
    ASSERT_GT(::readlink(root.Path("etc/systemd/system/multi-user.target.wants/Tallowin.service").c_str(),
                         target, sizeof target - 1),
              0);
    EXPECT_STREQ(target, "../Tallowin.service");
    // An existing service is left as it is.
    EXPECT_EQ(installer.Install({"Tallowin", "Other", "/bin/other"}), ServiceInstaller::Failure::kNone);
    EXPECT_EQ(ReadFile(installer.UnitPath("Tallowin")), unit);

    ASSERT_EQ(installer.Uninstall("Tallowin"), ServiceInstaller::Failure::kNone);
    EXPECT_FALSE(installer.Exists("Tallowin"));
    EXPECT_NE(
        ::access(root.Path("etc/systemd/system/multi-user.target.wants/Tallowin.service").c_str(), F_OK), 0);
}

// A unit that a package installed (either of the package folders below the unit folder's root) is
// the package's and the admin's: the service counts as installed, and neither Install nor Uninstall
// writes, removes or disables anything, the admin's copy in the unit folder and its enable link
// included. Other services and unit folders that are no /etc/systemd/system go on as before.
TEST(ServiceInstallerTest, AUnitAPackageInstalledIsLeftAlone) {
    for (const char* packages : {"lib/systemd/system", "usr/lib/systemd/system"}) {
        SCOPED_TRACE(packages);
        TempRoot root;
        ServiceInstaller installer;
        const std::string packaged = root.Path(std::string(packages) + "/Tallowin.service");
        test::WriteFile(packaged, "[Service]\nExecStart=/opt/kaldera/Tallowin\n");
        const std::string wants = root.Path("etc/systemd/system/multi-user.target.wants/Tallowin.service");
        const ServiceDefinition service{"Tallowin", "Tallowin", "/opt/kaldera/Tallowin"};

        EXPECT_EQ(installer.PackagedUnit("Tallowin"), packaged);
        EXPECT_TRUE(installer.Exists("Tallowin"));
        EXPECT_EQ(installer.Install(service), ServiceInstaller::Failure::kNone);
        EXPECT_NE(::access(installer.UnitPath("Tallowin").c_str(), F_OK), 0) << "a unit was written";
        EXPECT_NE(::access(wants.c_str(), F_OK), 0) << "the service was enabled";
        EXPECT_EQ(installer.Uninstall("Tallowin"), ServiceInstaller::Failure::kNone);
        EXPECT_EQ(::access(packaged.c_str(), F_OK), 0);

        // The admin's copy (systemctl edit --full) and its enable link stay through both.
        test::WriteFile(installer.UnitPath("Tallowin"),
                        "[Service]\nExecStart=/opt/kaldera/Tallowin\nNice=5\n");
        ASSERT_TRUE(MakeDirectories(root.Path("etc/systemd/system/multi-user.target.wants")));
        ASSERT_EQ(::symlink("/lib/systemd/system/Tallowin.service", wants.c_str()), 0);
        EXPECT_EQ(installer.Install(service), ServiceInstaller::Failure::kNone);
        EXPECT_EQ(installer.Uninstall("Tallowin"), ServiceInstaller::Failure::kNone);
        EXPECT_EQ(ReadFile(installer.UnitPath("Tallowin")),
                  "[Service]\nExecStart=/opt/kaldera/Tallowin\nNice=5\n");
        struct stat link {};
        EXPECT_EQ(::lstat(wants.c_str(), &link), 0);

        // Another service, and a unit folder that is not systemd's: no package unit to find.
        EXPECT_EQ(installer.PackagedUnit("Other"), "");
        ASSERT_EQ(installer.Install({"Other", "Other", "/bin/true"}), ServiceInstaller::Failure::kNone);
        EXPECT_EQ(::access(installer.UnitPath("Other").c_str(), F_OK), 0);
        EXPECT_EQ(ServiceInstaller(root.Path(packages)).PackagedUnit("Tallowin"), "");
    }
}

// A unit under another root (a demo, a package's check) never has systemd reload or stop anything,
// though a service of its name may run on the machine.
TEST(ServiceInstallerTest, OnlyUnitsInSystemdsFolderAreSystemdsConcern) {
    EXPECT_TRUE(ServiceInstaller::ManagedBySystemd("/etc/systemd/system", true));
    EXPECT_FALSE(ServiceInstaller::ManagedBySystemd("/etc/systemd/system", false));
    EXPECT_FALSE(ServiceInstaller::ManagedBySystemd("/tmp/root/etc/systemd/system", true));
    TempRoot root;
    EXPECT_FALSE(ServiceInstaller::ManagedBySystemd(DefaultUnitDirectory(), true));
}

TEST(ServiceInstallerTest, BadNamesPathsAndFoldersFail) {
    TempRoot root;
    ServiceInstaller installer;
    struct Case {
        ServiceDefinition service;
        ServiceInstaller::Failure failure;
    } cases[] = {
        {{"Tal/lowin", "x", "/bin/true"}, ServiceInstaller::Failure::kCreateService},
        {{"Tallowin", "x", "relative/Tallowin"}, ServiceInstaller::Failure::kCreateService},
        {{"Tallowin", "x", "/bin/true\nExecStartPre=/bin/evil"}, ServiceInstaller::Failure::kCreateService},
        {{"Tallowin", "a\nb", "/bin/true"}, ServiceInstaller::Failure::kCreateService},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(installer.Install(c.service), c.failure) << c.service.name << " " << c.service.program;
        EXPECT_FALSE(installer.Exists("Tallowin"));
    }
    // A unit folder that cannot be made: a file stands where it should be.
    test::WriteFile(root.Path("blocked"), "");
    ServiceInstaller blocked(root.Path("blocked/units"));
    EXPECT_EQ(blocked.Install({"Tallowin", "Tallowin", "/bin/true"}),
              ServiceInstaller::Failure::kOpenManager);
}

DWORD g_code = 0;
char g_crash_path[512];
// Writes the code in hex to g_crash_path with async-signal-safe calls only.
void RecordToFile(DWORD code) {
    char text[8];
    int length = 0;
    for (int shift = 28; shift >= 0; shift -= 4) {
        const unsigned digit = (code >> shift) & 0xF;
        if (digit != 0 || length > 0 || shift == 0) {
            text[length++] = "0123456789abcdef"[digit];
        }
    }
    const int fd = ::open(g_crash_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    (void)!::write(fd, text, static_cast<std::size_t>(length));
    ::close(fd);
}

TEST(CrashFilterTest, FatalSignalsReportTheirCodeAndStillEndTheProcess) {
    struct Case {
        int signal;
        DWORD code;
    } cases[] = {{SIGSEGV, 0xC0000005}, {SIGABRT, 0xC0000409}, {SIGBUS, 0xC0000006}};
    for (const auto& c : cases) {
        TempRoot root;
        std::snprintf(g_crash_path, sizeof g_crash_path, "%s", root.Path("crash").c_str());
        const pid_t child = ::fork();
        if (child == 0) {
            SetUnhandledExceptionFilter(&RecordToFile);
            if (c.signal == SIGSEGV) {
                // A real fault, not a sent signal: a read of a page that allows no access.
                void* page = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
                g_code = *static_cast<volatile DWORD*>(page);
            }
            ::raise(c.signal);
            std::_Exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << c.signal << " " << status;
        std::stringstream expected;
        expected << std::hex << c.code;
        EXPECT_EQ(ReadFile(root.Path("crash")), expected.str());
    }
    EXPECT_EQ(ExceptionCodeOfSignal(SIGFPE, FPE_INTDIV), 0xC0000094u);
    EXPECT_EQ(ExceptionCodeOfSignal(SIGTERM, 0), 0u);
}

}  // namespace
}  // namespace kaldera::svc
