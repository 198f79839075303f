// The restart utility end to end: the real Hobnail program ends a real nginx (master and workers) by
// name and starts it again through a service command, and starts a real vsftpd. Everything runs in a
// private PID namespace, so the name-based kills can reach nothing but the servers of this test.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <set>
#include <thread>

#include "platform/process/processes.h"
#include "platform/process/spawn.h"
#include "tests/support/peers/vsftpd.h"
#include "tests/support/program_copy.h"
#include "tests/support/test_support.h"

namespace kaldera::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// True inside the PID namespace of pidns-run: our parent is its first process.
bool InPrivatePidNamespace() {
    // The namespace's first process becomes the parent of this test program. A parent of 1 alone
    // proves nothing, because outside a namespace the system's own init is process 1 too.
    if (::getppid() != 1) {
        return false;
    }
    // The cmdline file keeps its NUL separators in the string, and find still matches the init's
    // name within its first argument. This tells the pidns-run init apart from a system init.
    const std::string init = ReadFile("/proc/1/cmdline");
    return init.find("kaldera-pidns-init") != std::string::npos;
}

using kaldera::test::PollUntil;

// A plain HTTP/1.0 GET of "/" on 127.0.0.1:80; the whole answer, or "" when none.
std::string HttpGet() {
    // SOCK_CLOEXEC keeps this descriptor out of any program spawned while the request is open.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(80);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    // A server that accepts but neither answers nor closes makes recv fail after ten seconds. That
    // ends the loop below with whatever had arrived, so a PollUntil caller never hangs.
    timeval timeout{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    // A refused connection leaves the answer empty, which the pollers read as "not serving yet".
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        const std::string request = "GET / HTTP/1.0\r\nHost: localhost\r\n\r\n";
        // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE failure rather than a SIGPIPE
        // that would end the test. A short send counts as no answer.
        if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
            static_cast<ssize_t>(request.size())) {
            char buffer[4096];
            ssize_t got;
            // HTTP/1.0 without keep-alive makes the server close after its answer, so recv
            // returning 0 marks the end. A timeout or error (negative) also stops the loop.
            while ((got = ::recv(fd, buffer, sizeof buffer, 0)) > 0) {
                answer.append(buffer, static_cast<std::size_t>(got));
            }
        }
    }
    ::close(fd);
    return answer;
}

// A set, so that process lists compare whatever their order.
std::set<pid_t> Pids(const std::vector<process::ProcessEntry>& entries) {
    std::set<pid_t> pids;
    for (const auto& entry : entries) {
        pids.insert(entry.pid);
    }
    return pids;
}

// What a Hobnail run left: how it ended, and its standard output and error interleaved in one
// text.
struct Outcome {
    process::RunResult run;
    std::string out;
};

// A copy of Hobnail in a folder of its own, with its configuration beside it, and a service command
// that runs this test's nginx (master and two workers) and vsftpd in the background.
class HobnailFixture : public ::testing::Test {
protected:
    // The skip comes before anything else, because every test here ends processes by name.
    void SetUp() override {
        if (!InPrivatePidNamespace()) {
            GTEST_SKIP() << "ends processes by name: runs only inside the PID namespace of pidns-run";
        }
        KALDERA_REQUIRE_PROGRAM("nginx");
        KALDERA_REQUIRE_PROGRAM("vsftpd");
        // The unprivileged run must reach the service command here, and the program: a copy, as the
        // build folder may be closed to other users.
        fs::permissions(root_.path(), fs::perms(0755));
        // Hobnail.conf and the dated logs are written to and read from this copy's folder, bin_.
        KALDERA_REQUIRE_PROGRAM_COPY(hobnail_, std::string(KALDERA_PROGRAM_DIR) + "/Hobnail");
        bin_ = fs::path(hobnail_->path()).parent_path();
        WriteNginxConfig();
        // vsftpd_ must exist before WriteServiceCommand, which writes its command line into the
        // script.
        vsftpd_ = std::make_unique<VsftpdPeer>(root_.Path("vsftpd"));
        WriteServiceCommand();
        // The default configuration names the real services. Tests that need other ones call
        // Configure again or overwrite Hobnail.conf.
        Configure("nginx", "vsftpd");
    }

    // TransactionServerProcess is left empty, so the stop step finds no transaction server
    // (kStopTransactionServers). ServiceCommand points at the script written by
    // WriteServiceCommand.
    void Configure(const std::string& web_service, const std::string& ftp_service) {
        WriteFile(bin_ + "/Hobnail.conf",
                  "WebServerProcess = nginx\n"
                  "TransactionServerProcess =\n"
                  "WebService = " +
                      web_service +
                      "\n"
                      "FtpService = " +
                      ftp_service +
                      "\n"
                      "ServiceCommand = " +
                      root_.Path("service") + "\n");
    }

    // Every path nginx writes (pid file, error log, temp folders) lies in this test's root. With
    // worker_processes 2 there are three nginx processes, master and two workers, which is the
    // count the tests wait for. It listens only on loopback port 80.
    void WriteNginxConfig() {
        const std::string dir = root_.Path("nginx");
        fs::create_directories(dir + "/html");
        fs::create_directories(dir + "/temp");
        WriteFile(dir + "/html/index.html", "served by the restarted nginx\n");
        WriteFile(dir + "/nginx.conf",
                  "master_process on;\n"
                  "worker_processes 2;\n"
                  "user root;\n"
                  "pid " +
                      dir +
                      "/nginx.pid;\n"
                      "error_log " +
                      dir +
                      "/error.log info;\n"
                      "events { worker_connections 64; }\n"
                      "http {\n"
                      "  access_log off;\n"
                      "  client_body_temp_path " +
                      dir +
                      "/temp/body;\n"
                      "  proxy_temp_path " +
                      dir +
                      "/temp/proxy;\n"
                      "  fastcgi_temp_path " +
                      dir +
                      "/temp/fastcgi;\n"
                      "  uwsgi_temp_path " +
                      dir +
                      "/temp/uwsgi;\n"
                      "  scgi_temp_path " +
                      dir +
                      "/temp/scgi;\n"
                      "  server { listen 127.0.0.1:80; root " +
                      dir +
                      "/html; }\n"
                      "}\n");
    }

    // "<service> nginx|vsftpd start|status" with the exit codes of init scripts; any other service
    // does not exist (4).
    void WriteServiceCommand() {
        // SetUp has already required nginx, so the lookup here has a value to dereference.
        const std::string nginx = *FindProgram("nginx");
        const std::string dir = root_.Path("nginx");
        std::string vsftpd_command;
        // Each argument goes into single quotes so that paths with blanks survive the shell.
        for (const auto& part : vsftpd_->Command()) {
            vsftpd_command += "'" + part + "' ";
        }
        // "start" backgrounds the server and writes $! to its own pid file; "daemon off" keeps
        // nginx in the foreground so $! is the master. "running" needs that pid's comm to match
        // the name and its state not to be Z, so a killed master still awaiting its reaper counts
        // as stopped. The sed strips everything through ") " first, because the comm field of stat
        // is parenthesised. A status of 3 means stopped and 4 an unknown service.
        WriteFile(root_.Path("service"),
                  "#!/bin/sh\n"
                  "case \"$1\" in\n"
                  "  nginx) name=nginx; pidfile='" +
                      root_.Path("nginx.service.pid") +
                      "'\n"
                      "         run() { '" +
                      nginx + "' -p '" + dir + "' -c '" + dir +
                      "/nginx.conf' -g 'daemon off;' & } ;;\n"
                      "  vsftpd) name=vsftpd; pidfile='" +
                      root_.Path("vsftpd.service.pid") +
                      "'\n"
                      "         run() { " +
                      vsftpd_command +
                      " & } ;;\n"
                      "  *) exit 4 ;;\n"
                      "esac\n"
                      "running() {\n"
                      "  [ -f \"$pidfile\" ] || return 1\n"
                      "  pid=$(cat \"$pidfile\")\n"
                      "  [ \"$(cat /proc/$pid/comm 2>/dev/null)\" = \"$name\" ] || return 1\n"
                      "  state=$(sed 's/^.*) //' /proc/$pid/stat | cut -c1)\n"
                      "  [ \"$state\" != Z ]\n"
                      "}\n"
                      "case \"$2\" in\n"
                      "  status) running && exit 0; exit 3 ;;\n"
                      "  start) running && exit 0; run </dev/null; echo $! > \"$pidfile\"; exit 0 ;;\n"
                      "  *) exit 3 ;;\n"
                      "esac\n",
                  0755);
    }

    // Starts a server the way a system would have it running before Hobnail comes.
    void StartService(const std::string& name, int port) {
        process::SpawnOptions quiet;
        quiet.discard_output = true;
        ASSERT_TRUE(process::RunAndWait({root_.Path("service"), name, "start"}, quiet).Succeeded());
        // The service command returns as soon as the server is backgrounded. Waiting for the port
        // ensures the server listens before Hobnail looks for it.
        ASSERT_TRUE(PollUntil([&] { return TcpPortOpen(port); })) << name;
    }

    // Runs the copied Hobnail with `args`, optionally through `prefix` (setpriv, faketime).
    Outcome RunHobnail(std::vector<std::string> args, std::vector<std::string> prefix = {}) {
        const std::string out = root_.Path("stdout");
        // "sh" becomes $0 and the rest become "$@". exec replaces the shell, so the exit status is
        // that of the prefix or Hobnail itself, and both streams go to one file in the order
        // written.
        std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$@\" > '" + out + "' 2>&1", "sh"};
        argv.insert(argv.end(), prefix.begin(), prefix.end());
        argv.push_back(hobnail_->path());
        argv.insert(argv.end(), args.begin(), args.end());
        Outcome outcome;
        // Hobnail's waits and retries can take long; 300 seconds bounds a run that never ends.
        outcome.run = process::RunAndWait(argv, {}, 300s);
        outcome.out = ReadFile(out);
        return outcome;
    }

    // The log beside the program for today (or for the day before, when midnight passed meanwhile).
    std::string TodaysLog() const {
        // The second time lies ten minutes back, for a run that began before midnight and is
        // checked after it. For example, a run at 23:58 on March 7, 2026 checked at 00:03 finds
        // Hobnail030726.log on the second try.
        for (const std::time_t when : {std::time(nullptr), std::time(nullptr) - 600}) {
            std::tm local{};
            ::localtime_r(&when, &local);
            char name[32];
            std::strftime(name, sizeof name, "Hobnail%m%d%y.log", &local);
            if (fs::exists(bin_ + "/" + name)) {
                return ReadFile(bin_ + "/" + name);
            }
        }
        // An empty text when neither day's log exists, which CommandLineAndExitCodes expects when
        // -L moves the log.
        return {};
    }

    // Declared first so it is destroyed last, after vsftpd_, whose folder lies inside it.
    TempRoot root_;
    std::unique_ptr<ProgramCopy> hobnail_;
    std::string bin_;  // the folder of the copy
    std::unique_ptr<VsftpdPeer> vsftpd_;
};

// The stop step's output when no transaction server runs: two rounds, 0 and 1, each finding none.
const char kStopTransactionServers[] =
    "\nStop WWW Service successful!\n"
    "Killing mtx.exe (0)\n"
    "Kill Mtx.exe NO [0] times\n"
    "mtx.exe not exist\n"
    "\nStop Mtx.exe (0) Successful!\n"
    "Killing mtx.exe(1)\n"
    "Kill Mtx.exe NO [0] times\n"
    "mtx.exe not exist\n"
    "\nStop Mtx.exe (1) Successful!\n";

TEST_F(HobnailFixture, RestartEndsEveryNginxProcessAndStartsItAgain) {
    // Both servers run before Hobnail starts, as on a system where it restarts live services.
    StartService("nginx", 80);
    StartService("vsftpd", 21);
    std::vector<process::ProcessEntry> before;
    // before keeps the three processes so that the test can later check that each of them ended.
    ASSERT_TRUE(PollUntil([&] { return (before = process::FindProcessesByName("nginx")).size() == 3; }))
        << "master and two workers";

    const Outcome outcome = RunHobnail({"restart"});
    ASSERT_TRUE(outcome.run.Succeeded()) << outcome.out;
    // Ten dots after the web server was ended; at least one poll after the web service was started.
    const std::string stopped = std::string("Stop W3 Server NO [0] times\n..........") +
                                kStopTransactionServers + "Start W3 Server NO[0] times\n.";
    const std::string started =
        "Start w3 Service Successful\n"
        "ReStart FTP Server NO [0] times\n"
        "Already running \n"
        "Start FTP Service Successful\n";
    // Checked first so that the offsets below cannot run past a short output.
    ASSERT_GE(outcome.out.size(), stopped.size() + started.size()) << outcome.out;
    EXPECT_EQ(outcome.out.substr(0, stopped.size()), stopped) << outcome.out;
    EXPECT_EQ(outcome.out.substr(outcome.out.size() - started.size()), started) << outcome.out;
    // Whatever lies between the fixed start and end must be dots only. find_first_not_of also
    // gives npos for an empty middle.
    const std::string polls =
        outcome.out.substr(stopped.size(), outcome.out.size() - started.size() - stopped.size());
    EXPECT_EQ(polls.find_first_not_of('.'), std::string::npos) << outcome.out;

    // Not one of the old processes lives on (zombies awaiting their reaper do not count) ...
    const auto old_pids = Pids(before);
    // The PID namespace holds only this test's processes, so none listed may carry an old PID.
    for (const auto& entry : process::ListProcesses()) {
        EXPECT_EQ(old_pids.count(entry.pid), 0u) << "still alive: " << entry.pid << " " << entry.name;
    }
    // ... and a new nginx, master and workers, serves again.
    EXPECT_TRUE(PollUntil([] { return process::FindProcessesByName("nginx").size() == 3; }));
    std::string answer;
    // HttpGet returns "" until the new server listens. The body comes from the index.html of
    // WriteNginxConfig, which proves that the server serving is this test's nginx.
    EXPECT_TRUE(PollUntil([&] {
        return (answer = HttpGet()).find("served by the restarted nginx") != std::string::npos;
    })) << answer;
    // rfind at 0 is a prefix test. nginx answers the HTTP/1.0 request with an HTTP/1.1 status
    // line.
    EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
    // vsftpd was already running ("Already running" above), so it must still greet.
    EXPECT_EQ(FtpGreeting().rfind("220 Kaldera test FTP", 0), 0u);

    // Messages that end in a newline are logged with "\n\r\n", the others with "\r\n" alone.
    const std::string log = TodaysLog();
    for (const char* line :
         {"   Excute Begin=======================================\r\n",
          "   Plead Wait for Stop WWW Service...\n\r\n", "   Stop W3 Server NO [0] times\n\r\n",
          "   Stop WWW Service successful!\r\n", "   Start W3 Server NO [0] times\n\r\n",
          "   Start w3 Service Successful\n\r\n", "   Restart FTP Server NO [0] times\n\r\n",
          "   Start FTP Service Successful\n\r\n",
          "   Excute End=======================================\r\n"}) {
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n--- log:\n" << log;
    }
    // Each line: "T" thread id, blank, HH:MM:SS, three blanks, the message, CR LF.
    ASSERT_EQ(log.rfind("T", 0), 0u) << log;
    const auto blank = log.find(' ');
    ASSERT_NE(blank, std::string::npos);
    // The digits between "T" and the first blank are the thread id. stoul throws when there are
    // none, which fails the test.
    EXPECT_GT(std::stoul(log.substr(1, blank - 1)), 0u);
    // Eleven characters: HH:MM:SS and three blanks, for example "10:00:00   " in "T812 10:00:00
    // Excute Begin".
    const std::string clock = log.substr(blank + 1, 11);
    EXPECT_TRUE(clock.size() == 11 && clock[2] == ':' && clock[5] == ':' && clock.substr(8) == "   ")
        << clock;
}

TEST_F(HobnailFixture, StopWithoutWebServer) {
    // No server was started, so the web stop reports nothing to end.
    const Outcome outcome = RunHobnail({"stop"});
    ASSERT_TRUE(outcome.run.Succeeded()) << outcome.out;
    EXPECT_EQ(outcome.out,
              std::string("Stop W3 Server NO [0] times\nWWW Server not exist\n") + kStopTransactionServers);
    const std::string log = TodaysLog();
    EXPECT_NE(log.find("   [WWW Server not exist]\n\r\n"), std::string::npos) << log;
    // stop must not go on to any start step.
    EXPECT_EQ(log.find("Start W3"), std::string::npos) << "stop only";
}

TEST_F(HobnailFixture, TransactionServersAreEndedAllAtOnce) {
    // Two application-server processes of one name: the first kill ends both, the second finds none.
    const std::string program = root_.Path("kaldera-mtx");
    fs::copy_file("/bin/sleep", program);
    fs::permissions(program, fs::perms(0755));
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(process::Spawn({program, "600"}));
    }
    ASSERT_TRUE(PollUntil([] { return process::FindProcessesByName("kaldera-mtx").size() == 2; }));
    // Only the transaction server is named; with no WebServerProcess the web stop finds nothing.
    WriteFile(bin_ + "/Hobnail.conf", "TransactionServerProcess = kaldera-mtx\n");

    // The upper-case command is accepted like "stop".
    const Outcome outcome = RunHobnail({"STOP"});
    ASSERT_TRUE(outcome.run.Succeeded()) << outcome.out;
    // The dots are round 0 waiting after its one kill ended both processes; round 1 then finds
    // none.
    EXPECT_EQ(outcome.out,
              "Stop W3 Server NO [0] times\nWWW Server not exist\n"
              "\nStop WWW Service successful!\n"
              "Killing mtx.exe (0)\n"
              "Kill Mtx.exe NO [0] times\n"
              "..............."
              "\nStop Mtx.exe (0) Successful!\n"
              "Killing mtx.exe(1)\n"
              "Kill Mtx.exe NO [0] times\n"
              "mtx.exe not exist\n"
              "\nStop Mtx.exe (1) Successful!\n");
    EXPECT_TRUE(process::FindProcessesByName("kaldera-mtx").empty());
}

TEST_F(HobnailFixture, UnknownServiceIsTriedThreeTimes) {
    // The script exits 4 for any service it does not know; each start is tried three times.
    Configure("kaldera-no-such-web", "kaldera-no-such-ftp");
    const Outcome outcome = RunHobnail({"Start"});
    ASSERT_TRUE(outcome.run.Succeeded()) << outcome.out;
    EXPECT_EQ(outcome.out,
              "Start W3 Server NO[0] times\nError: Does not exist \n"
              "Start W3 Server NO[1] times\nError: Does not exist \n"
              "Start W3 Server NO[2] times\nError: Does not exist \n"
              "ReStart FTP Server NO [0] times\nError: Does not exist \n"
              "ReStart FTP Server NO [1] times\nError: Does not exist \n"
              "ReStart FTP Server NO [2] times\nError: Does not exist \n"
              "Start FTP Service failed\n");
}

TEST_F(HobnailFixture, UnprivilegedUserCannotStopOrStart) {
    KALDERA_REQUIRE_PROGRAM("setpriv");
    StartService("nginx", 80);
    std::vector<process::ProcessEntry> before;
    ASSERT_TRUE(PollUntil([&] { return (before = process::FindProcessesByName("nginx")).size() == 3; }));

    const Outcome outcome =
        RunHobnail({}, {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"});
    ASSERT_TRUE(outcome.run.Succeeded()) << outcome.out;
    EXPECT_EQ(outcome.out,
              "Stop W3 Server NO [0] times\n"
              "Stop W3 Server NO [1] times\n"
              "Stop W3 Server NO [2] times\n"
              "Re Start w3 Service failed\n"
              "Start W3 Server NO[0] times\nError: Access denied \n"
              "Start W3 Server NO[1] times\nError: Access denied \n"
              "Start W3 Server NO[2] times\nError: Access denied \n"
              "ReStart FTP Server NO [0] times\nError: Access denied \n"
              "ReStart FTP Server NO [1] times\nError: Access denied \n"
              "ReStart FTP Server NO [2] times\nError: Access denied \n"
              "Start FTP Service failed\n");
    // The same PIDs before and after: the unprivileged stop ended no nginx process.
    EXPECT_EQ(Pids(process::FindProcessesByName("nginx")), Pids(before)) << "nothing was ended";
}

TEST_F(HobnailFixture, NeverEndsItselfOrItsParent) {
    // Hobnail's parent is this test program.
    for (const char* name : {"Hobnail", "kaldera_restart_e2e_test"}) {
        WriteFile(bin_ + "/Hobnail.conf", std::string("WebServerProcess = ") + name + "\n");
        const Outcome outcome = RunHobnail({"stop"});
        ASSERT_TRUE(outcome.run.Succeeded()) << name << ": " << outcome.out;
        EXPECT_EQ(outcome.out,
                  "Stop W3 Server NO [0] times\n"
                  "Stop W3 Server NO [1] times\n"
                  "Stop W3 Server NO [2] times\n"
                  "Re Start w3 Service failed\n")
            << name;
    }
}

TEST_F(HobnailFixture, CommandLineAndExitCodes) {
    struct Case {
        std::vector<std::string> args;
        int exit_code;
        bool usage;
    };
    // /? and /h print the usage and exit 0; unknown words, a bare -L and extra arguments print it
    // and exit 255; "stop -L" with no path runs.
    const Case cases[] = {
        {{"/?"}, 0, true},
        {{"/h"}, 0, true},
        {{"bogus"}, 255, true},
        {{"-L"}, 255, true},
        {{"stop", root_.Path("x.log"), "more"}, 255, true},
        {{"stop", "-L", root_.Path("x.log"), "more"}, 255, true},
        {{"STOP"}, 0, false},
        {{"stop", "-L"}, 0, false},
    };
    for (const auto& c : cases) {
        const Outcome outcome = RunHobnail(c.args);
        EXPECT_TRUE(outcome.run.exited);
        EXPECT_EQ(outcome.run.exit_code, c.exit_code) << c.args.front();
        EXPECT_EQ(outcome.out.rfind("ReStart WWW service Utility V1.2", 0) == 0, c.usage) << outcome.out;
        EXPECT_EQ(outcome.out.find("Usage:\nHobnail [cmd] [-L] [LogFile FullPath] \n") != std::string::npos,
                  c.usage);
    }
    // A "-L" pattern with %d names the log by the day of the month; the path's case is kept.
    for (const auto& entry : fs::directory_iterator(bin_)) {
        if (entry.path().extension() == ".log") {
            fs::remove(entry.path());
        }
    }
    // "-l" in lower case works like "-L"; the second run, with no command, does the default
    // restart.
    for (const auto& args : std::vector<std::vector<std::string>>{{"Stop", "-l", root_.Path("Custom%d.log")},
                                                                  {"-L", root_.Path("Custom%d.log")}}) {
        const Outcome outcome = RunHobnail(args);
        ASSERT_TRUE(outcome.run.Succeeded()) << outcome.out;
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        ::localtime_r(&now, &local);
        char name[32];
        // The same pattern expanded here, for example Custom07.log on the 7th.
        std::strftime(name, sizeof name, "Custom%d.log", &local);
        EXPECT_NE(ReadFile(root_.Path(name)).find("Excute Begin"), std::string::npos) << name;
        // Removed so the next run's file is checked on its own.
        fs::remove(root_.Path(name));
    }
    EXPECT_EQ(TodaysLog(), "") << "no log beside the program when -L names another";
}

TEST_F(HobnailFixture, LogFileNamedByTheDate) {
    KALDERA_REQUIRE_PROGRAM("faketime");
    // faketime preloads itself; sanitizer runtimes must then not insist on coming first.
    ::setenv("ASAN_OPTIONS", "verify_asan_link_order=0", 1);
    ::setenv("FAKETIME_DONT_FAKE_MONOTONIC", "1", 1);
    // March 7, 2026 under %m%d%y gives the name Hobnail030726.log read below.
    const Outcome outcome = RunHobnail({"stop"}, {"faketime", "2026-03-07 10:00:00"});
    ::unsetenv("ASAN_OPTIONS");
    ::unsetenv("FAKETIME_DONT_FAKE_MONOTONIC");
    ASSERT_TRUE(outcome.run.Succeeded()) << outcome.out;
    const std::string log = ReadFile(bin_ + "/Hobnail030726.log");
    // " 10:00:0" allows the seconds that pass after the faked start.
    EXPECT_NE(log.find(" 10:00:0"), std::string::npos) << log;
    EXPECT_NE(log.find("Excute End"), std::string::npos) << log;
}

}  // namespace
}  // namespace kaldera::test
