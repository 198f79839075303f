#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "interfaces/tallowin.h"
#include "platform/base/locations.h"
#include "platform/com/activation.h"
#include "platform/com/bstr.h"
#include "platform/com/comptr.h"
#include "platform/com/guid.h"
#include "platform/com/module.h"
#include "platform/process/unique_fd.h"
#include "platform/registry/registry.h"
#include "platform/rpc/activation.h"
#include "platform/rpc/local_server.h"
#include "platform/rpc/unix_socket.h"
#include "tests/support/test_support.h"

namespace {

using namespace std::chrono_literals;
using kaldera::test::ReadFile;
using kaldera::test::TempRoot;
namespace reg = kaldera::reg;

const std::string kAppIdKey = "AppID\\" + kaldera::com::GuidToString(APPID_Tallowin);
const std::string kParametersKey = "SOFTWARE\\Brenholt\\KALDERA\\Services\\Tallowin\\Parameters";

std::string FileOrEmpty(const std::string& path) {
    return ::access(path.c_str(), F_OK) == 0 ? ReadFile(path) : std::string();
}

using kaldera::test::PollUntil;

// Tallowin run by the test, with its output in files of the root; killed if still running at the end.
class Tallowin {
public:
    Tallowin(const TempRoot& root, std::vector<std::string> args, std::vector<std::string> extra_env = {})
        : out_(root.Path("out." + std::to_string(++count_))), err_(out_ + ".err") {
        std::vector<std::string> argv{KALDERA_TALLOWIN};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            if (std::strncmp(*e, "NOTIFY_SOCKET=", 14) != 0 && std::strncmp(*e, "INVOCATION_ID=", 14) != 0) {
                env.push_back(*e);
            }
        }
        env.insert(env.end(), extra_env.begin(), extra_env.end());
        std::vector<char*> av, ev;
        for (auto& a : argv)
            av.push_back(a.data());
        for (auto& e : env)
            ev.push_back(e.data());
        av.push_back(nullptr);
        ev.push_back(nullptr);
        const std::string out = out_, err = err_;
        pid_ = ::fork();
        if (pid_ == 0) {
            const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(o, 1);
            ::dup2(e, 2);
            ::execve(av[0], av.data(), ev.data());
            ::_exit(127);
        }
    }
    ~Tallowin() {
        if (!status_ && pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    pid_t pid() const { return pid_; }
    // The exit status once it has ended (within `limit`), else nullopt.
    std::optional<int> Exit(std::chrono::milliseconds limit = 60s) {
        PollUntil(
            [&] {
                int status = 0;
                if (!status_ && ::waitpid(pid_, &status, WNOHANG) == pid_) {
                    status_ = status;
                }
                return status_.has_value();
            },
            limit);
        // A sanitizer build of the program reports on its standard error.
        EXPECT_EQ(Err().find("Sanitizer"), std::string::npos) << Err();
        if (status_ && WIFEXITED(*status_)) {
            return WEXITSTATUS(*status_);
        }
        return status_ ? std::optional<int>(128 + WTERMSIG(*status_)) : std::nullopt;
    }
    std::string Out() const { return FileOrEmpty(out_); }
    std::string Err() const { return FileOrEmpty(err_); }

private:
    static inline int count_ = 0;
    std::string out_, err_;
    pid_t pid_ = -1;
    std::optional<int> status_;
};

using Sink = kaldera::test::DatagramSink;

bool KeyExists(reg::Root root, const std::string& path) {
    reg::Key key;
    return key.Open(root, path) == reg::ERROR_SUCCESS;
}

std::optional<std::string> Text(reg::Root root, const std::string& path, const std::string& name) {
    reg::Key key;
    std::string value;
    if (key.Open(root, path) != reg::ERROR_SUCCESS || key.GetString(name, value) != reg::ERROR_SUCCESS) {
        return std::nullopt;
    }
    return value;
}

// Every line the Tallowin processes of this root wrote to their trace logs.
std::string TraceLines(const TempRoot& root) {
    std::string all;
    const std::string folder = root.Path("var/log/tallowin");
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] != '.') {
                all += ReadFile(folder + "/" + entry->d_name);
            }
        }
        ::closedir(dir);
    }
    return all;
}

std::string SocketPath() {
    return kaldera::rpc::AppIdSocketPath(APPID_Tallowin);
}

// True once a Tallowin of this root takes connections (a killed one may leave its socket file).
bool Listening() {
    return PollUntil([] {
        int error = 0;
        return kaldera::rpc::ConnectUnix(SocketPath(), &error).valid();
    });
}

// The trace-log line of a peer of this test's user whose connection the service closed, and why.
std::string ClosedConnectionLine(pid_t pid, const std::string& why) {
    return "   Closed RPC connection of peer [pid " + std::to_string(pid) + " uid " +
           std::to_string(::getuid()) + " gid " + std::to_string(::getgid()) + "]: " + why + "\n\r\n";
}

std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) {
        ++count;
    }
    return count;
}

// Command lines: a switch counts only at the very end of the line, in either form and any case;
// anything else starts the program as a server and writes nothing to the registry.
TEST(TallowinCommandLineTest, SwitchesAtTheEndOfTheLineRegisterAndOthersStartAServer) {
    struct Case {
        std::vector<std::string> args;
        enum { kRegistered, kService, kNothing } expect;
    } cases[] = {
        {{"/RegServer"}, Case::kRegistered},
        {{"-regserver"}, Case::kRegistered},
        {{"-REGSERVER"}, Case::kRegistered},
        {{"word", "/RegServer"}, Case::kRegistered},
        {{"-RegServer", "-RegServer"}, Case::kRegistered},  // repeated: the last one ends the line
        {{"/Service"}, Case::kService},
        {{"-sErViCe"}, Case::kService},
        {{"-RegServer", "extra"}, Case::kNothing},
        {{"-RegServer", "-Foo"}, Case::kNothing},
        {{"-Foo"}, Case::kNothing},
        {{"RegServer"}, Case::kNothing},
        {{"-Reg", "Server"}, Case::kNothing},
    };
    for (const auto& c : cases) {
        TempRoot root;
        std::string line;
        for (const auto& a : c.args)
            line += a + " ";
        SCOPED_TRACE(line);
        Tallowin program(root, c.args);
        if (c.expect == Case::kNothing) {
            // A local server: it publishes the classes, and SIGTERM ends it in order.
            ASSERT_TRUE(PollUntil([&] { return ::access(SocketPath().c_str(), F_OK) == 0; }))
                << program.Err();
            EXPECT_NE(program.Err().find("does not end in a switch"), std::string::npos) << program.Err();
            EXPECT_FALSE(KeyExists(reg::HKEY_CLASSES_ROOT, kAppIdKey));
            EXPECT_FALSE(KeyExists(reg::HKEY_LOCAL_MACHINE, kParametersKey));
            ::kill(program.pid(), SIGTERM);
            EXPECT_EQ(program.Exit(), 0);
            EXPECT_NE(program.Out().find("Service started"), std::string::npos) << program.Out();
            continue;
        }
        ASSERT_EQ(program.Exit(), 0) << program.Err();
        EXPECT_EQ(Text(reg::HKEY_CLASSES_ROOT, kAppIdKey, ""), "Tallowin");
        EXPECT_EQ(Text(reg::HKEY_CLASSES_ROOT, "AppID\\TALLOWIN.EXE", "AppID"),
                  kaldera::com::GuidToString(APPID_Tallowin));
        EXPECT_EQ(Text(reg::HKEY_CLASSES_ROOT,
                       "CLSID\\" + kaldera::com::GuidToString(CLSID_TallowinUser) + "\\LocalServer32", ""),
                  std::string(KALDERA_TALLOWIN));
        EXPECT_EQ(Text(reg::HKEY_CLASSES_ROOT, "Tallowin.ServiceControl\\CurVer", ""),
                  "Tallowin.ServiceControl.1");
        EXPECT_EQ(Text(reg::HKEY_LOCAL_MACHINE, kParametersKey, "LogFile"),
                  root.Path("var/log/tallowin/Tallowin%d%m%y.log"));
        EXPECT_EQ(Text(reg::HKEY_LOCAL_MACHINE, kParametersKey, "BackupFile"),
                  root.Path("var/lib/tallowin/Tallowin.dat"));
        EXPECT_TRUE(
            KeyExists(reg::HKEY_CLASSES_ROOT, "TypeLib\\" + kaldera::com::GuidToString(LIBID_TALLOWINLib)));
        const bool service = c.expect == Case::kService;
        EXPECT_EQ(Text(reg::HKEY_CLASSES_ROOT, kAppIdKey, "LocalService").has_value(), service);
        EXPECT_EQ(Text(reg::HKEY_CLASSES_ROOT, kAppIdKey, "ServiceParameters"),
                  service ? std::optional<std::string>("-Service") : std::nullopt);
        EXPECT_EQ(::access(root.Path("etc/systemd/system/Tallowin.service").c_str(), F_OK) == 0, service);

        // Registering as a plain server afterwards takes the service back; unregistering removes all.
        Tallowin again(root, {"-RegServer"});
        ASSERT_EQ(again.Exit(), 0) << again.Err();
        EXPECT_FALSE(Text(reg::HKEY_CLASSES_ROOT, kAppIdKey, "LocalService").has_value());
        EXPECT_NE(::access(root.Path("etc/systemd/system/Tallowin.service").c_str(), F_OK), 0);
        Tallowin gone(root, {"-UnregServer"});
        ASSERT_EQ(gone.Exit(), 0) << gone.Err();
        EXPECT_FALSE(KeyExists(reg::HKEY_CLASSES_ROOT, kAppIdKey));
        EXPECT_FALSE(
            KeyExists(reg::HKEY_CLASSES_ROOT, "CLSID\\" + kaldera::com::GuidToString(CLSID_TallowinUser)));
        EXPECT_FALSE(KeyExists(reg::HKEY_LOCAL_MACHINE, "SOFTWARE\\Brenholt\\KALDERA\\Services\\Tallowin"));
    }
}

// Where a package installed the service's unit, registering and unregistering by hand leave the unit,
// the admin's copy of it in /etc/systemd/system and the enable state as they are, and say so; the
// registration itself is done as always.
TEST(TallowinCommandLineTest, APackagesUnitIsLeftToThePackage) {
    TempRoot root;
    const std::string packaged = root.Path("lib/systemd/system/Tallowin.service");
    kaldera::test::WriteFile(packaged, "[Service]\nExecStart=/opt/kaldera/Tallowin\n");
    const std::string copy = root.Path("etc/systemd/system/Tallowin.service");
    const std::string wants = root.Path("etc/systemd/system/multi-user.target.wants/Tallowin.service");
    for (const bool admin_copy : {false, true}) {
        SCOPED_TRACE(admin_copy ? "with the admin's copy" : "the package's unit alone");
        if (admin_copy) {
            kaldera::test::WriteFile(copy, "[Service]\nExecStart=/opt/kaldera/Tallowin\nNice=5\n");
        }
        for (const char* sw : {"-Service", "-RegServer", "-Service", "-UnregServer"}) {
            SCOPED_TRACE(sw);
            Tallowin program(root, {sw});
            ASSERT_EQ(program.Exit(), 0) << program.Err();
            EXPECT_NE(program.Out().find("the unit " + packaged + " is the package's"), std::string::npos)
                << program.Out();
            EXPECT_EQ(FileOrEmpty(copy),
                      admin_copy ? "[Service]\nExecStart=/opt/kaldera/Tallowin\nNice=5\n" : "");
            EXPECT_NE(::access(wants.c_str(), F_OK), 0) << "enabled by " << sw;
            EXPECT_EQ(::access(packaged.c_str(), F_OK), 0);
            EXPECT_EQ(Text(reg::HKEY_CLASSES_ROOT, kAppIdKey, "LocalService").has_value(),
                      std::string(sw) == "-Service");
        }
    }
}

TEST(TallowinCommandLineTest, UnwritableUnitFolderGivesTheMessageAndStillRegisters) {
    TempRoot root;
    kaldera::test::WriteFile(root.Path("etc"), "a file where the unit folder's parent should be");
    Tallowin program(root, {"-Service"});
    EXPECT_EQ(program.Exit(), 0);
    EXPECT_NE(program.Err().find("Tallowin: Couldn't open service manager"), std::string::npos)
        << program.Err();
    EXPECT_EQ(Text(reg::HKEY_CLASSES_ROOT, kAppIdKey, "LocalService"), "Tallowin");
}

class TallowinRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_EQ(kaldera::com::RegisterServerModule(KALDERA_OUTSIDE_MODULE, false, &error), S_OK) << error;
    }
    void Register(const std::string& how) {
        Tallowin program(root_, {how});
        ASSERT_EQ(program.Exit(), 0) << program.Err();
    }
    // Sets a DWORD parameter in the registry.
    void SetNumber(const std::string& name, DWORD value) {
        reg::Key key;
        ASSERT_EQ(key.Open(reg::HKEY_LOCAL_MACHINE, kParametersKey, reg::KEY_WRITE), reg::ERROR_SUCCESS);
        ASSERT_EQ(key.SetDword(name, value), reg::ERROR_SUCCESS);
    }

    TempRoot root_;
};

// A COM client's activation starts the local server; releasing the last object ends it.
TEST_F(TallowinRunTest, LocalServerStartedByAClientEndsAfterTheLastRelease) {
    Register("-RegServer");
    kaldera::rpc::InstallActivator();
    {
        kaldera::com::ComPtr<IUser> user;
        ASSERT_EQ(
            CoCreateInstance(CLSID_TallowinUser, nullptr, CLSCTX_LOCAL_SERVER, IID_IUser, user.PutVoid()),
            S_OK);
        ASSERT_EQ(user->put_UserName(kaldera::com::Bstr("watched")), S_OK);
        kaldera::com::Bstr name;
        ASSERT_EQ(user->get_UserName(name.Put()), S_OK);
        EXPECT_EQ(name.utf8(), "watched");
        EXPECT_EQ(::access(SocketPath().c_str(), F_OK), 0);
    }
    // The server revokes its classes (its socket goes) and ends.
    EXPECT_TRUE(PollUntil([&] { return ::access(SocketPath().c_str(), F_OK) != 0; }));
    EXPECT_TRUE(PollUntil([&] {
        return TraceLines(root_).find("Service Module Release") != std::string::npos;
    })) << TraceLines(root_);
}

// The server loads its data file before any client reaches it: a client that starts it and at once
// counts the entries finds every one (a load still running, or starting only after the client's first
// calls, would show a part or none of them).
TEST_F(TallowinRunTest, AClientThatStartsTheServerFindsEveryEntryOfTheDataFile) {
    Register("-RegServer");
    constexpr int kEntries = 400;
    std::string file = std::to_string(kEntries) + "\n";
    for (int i = 0; i < kEntries; ++i) {
        file += "entry " + std::to_string(i) + "\nMonitor_Parameter\nhttp://127.0.0.1:9/\n____INFO_END____\n";
    }
    file += "____FILE_END____\n";
    const std::string data = root_.Path("Tallowin.dat");
    kaldera::test::WriteFile(data, file);
    {
        reg::Key params;
        ASSERT_EQ(params.Open(reg::HKEY_LOCAL_MACHINE, kParametersKey, reg::KEY_WRITE), reg::ERROR_SUCCESS);
        ASSERT_EQ(params.SetString("BackupFile", data), reg::ERROR_SUCCESS);
    }
    kaldera::rpc::InstallActivator();
    kaldera::com::ComPtr<IServiceUserMgr> users;
    ASSERT_EQ(CoCreateInstance(CLSID_TallowinUserMgr, nullptr, CLSCTX_LOCAL_SERVER, IID_IServiceUserMgr,
                               users.PutVoid()),
              S_OK);
    LONG count = -1;
    ASSERT_EQ(users->get_Count(&count), S_OK);
    EXPECT_EQ(count, kEntries);
}

// The test plays the service manager: a notify socket and a syslog of its own. SIGTERM ends the
// service promptly although its threads wait for many seconds.
TEST_F(TallowinRunTest, ServiceReportsItsStatesAndStopsAtSigterm) {
    Register("-Service");
    SetNumber("WaitTime", 3600);
    Sink manager(root_.Path("notify"));
    Sink syslog(root_.Path("dev/log"));
    Tallowin service(root_, {}, {"NOTIFY_SOCKET=" + root_.Path("notify")});
    ASSERT_TRUE(manager.Await("READY=1")) << manager.seen() << service.Err();
    EXPECT_TRUE(syslog.Await("Tallowin[" + std::to_string(service.pid()) + "]: Service started"))
        << syslog.seen();
    EXPECT_NE(manager.seen().find("STATUS=Start pending"), std::string::npos);
    // Running is reported before the configuration is read; a stop before that read releases the
    // store, and the run account would never be tried.
    ASSERT_TRUE(PollUntil([&] {
        return TraceLines(root_).find("Logon User[fngs8] Error: ") != std::string::npos;
    })) << TraceLines(root_);
    // The failed log-on's text went to the debugger output: the same socket, at level debug.
    const std::string debug_record = "Tallowin[" + std::to_string(service.pid()) + "]: %1";
    EXPECT_TRUE(syslog.Await(debug_record)) << syslog.seen();
    const std::size_t record = syslog.seen().find(debug_record);
    const std::size_t record_start = syslog.seen().rfind('\n', record) + 1;  // npos + 1: the first
    EXPECT_EQ(syslog.seen().compare(record_start, 4, "<31>"), 0) << syslog.seen();
    ::kill(service.pid(), SIGTERM);
    EXPECT_EQ(service.Exit(), 0);
    EXPECT_TRUE(manager.Await("STOPPING=1")) << manager.seen();
    EXPECT_TRUE(manager.Await("STATUS=Stopped")) << manager.seen();
    EXPECT_TRUE(syslog.Await("Service stopped")) << syslog.seen();
    EXPECT_EQ(service.Out(), "");  // events went to syslog, not to standard output
    const std::string trace = TraceLines(root_);
    EXPECT_NE(trace.find("Monitor Data mgr Thread Exit (0)"), std::string::npos) << trace;
    EXPECT_NE(trace.find("Backup Common Data Thread Exit (0)"), std::string::npos) << trace;
    EXPECT_NE(trace.find("Logon User[fngs8] Error: "), std::string::npos) << trace;
    EXPECT_NE(trace.find("Service Module Release"), std::string::npos) << trace;
}

TEST_F(TallowinRunTest, SigtermDuringStartUpStopsTheServiceCleanly) {
    Register("-Service");
    Sink manager(root_.Path("notify"));
    Sink syslog(root_.Path("dev/log"));
    Tallowin service(root_, {}, {"NOTIFY_SOCKET=" + root_.Path("notify")});
    ASSERT_TRUE(manager.Await("STATUS=Start pending")) << service.Err();
    ::kill(service.pid(), SIGTERM);
    EXPECT_EQ(service.Exit(), 0);
    EXPECT_TRUE(syslog.Await("Service stopped")) << syslog.seen();
}

// Classes that cannot be published (another process holds the server socket's lock) are never
// passed over in silence: the service leaves a trace line, a local server also ends with an error.
TEST_F(TallowinRunTest, ClassesThatCannotBePublishedAreReported) {
    Register("-Service");
    std::filesystem::create_directories(std::filesystem::path(SocketPath()).parent_path());
    const kaldera::process::UniqueFd lock(
        ::open((SocketPath() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_TRUE(lock);
    ASSERT_EQ(::flock(lock.get(), LOCK_EX), 0);
    {
        Sink manager(root_.Path("notify"));
        Tallowin service(root_, {}, {"NOTIFY_SOCKET=" + root_.Path("notify")});
        ASSERT_TRUE(manager.Await("READY=1")) << manager.seen() << service.Err();
        EXPECT_TRUE(PollUntil([&] { return Count(TraceLines(root_), "Register Class Object Error [") == 1; }))
            << TraceLines(root_);
        ::kill(service.pid(), SIGTERM);
        EXPECT_EQ(service.Exit(), 0);
    }
    Tallowin program(root_, {});
    EXPECT_EQ(program.Exit(), 1);
    EXPECT_NE(program.Err().find("could not publish the service's classes"), std::string::npos)
        << program.Err();
    EXPECT_EQ(Count(TraceLines(root_), "Register Class Object Error ["), 2u) << TraceLines(root_);
}

// Named as a service but started by hand: the dispatcher cannot connect, so it runs as a local server.
// So it does when started from a shell of a systemd session, which hands down its INVOCATION_ID but
// gives it no notify socket.
TEST_F(TallowinRunTest, ServiceStartedByHandRunsAsALocalServer) {
    Register("-Service");
    reg::Key params;
    ASSERT_EQ(params.Open(reg::HKEY_LOCAL_MACHINE, kParametersKey, reg::KEY_WRITE), reg::ERROR_SUCCESS);
    ASSERT_EQ(params.DeleteValue("LogFile"), reg::ERROR_SUCCESS);  // the default pattern: one file
    const std::vector<std::string> environments[] = {{}, {"INVOCATION_ID=5e0c1a577b2d4c619e0a0c3d8b1f2a01"}};
    std::size_t runs = 0;
    for (const auto& environment : environments) {
        SCOPED_TRACE(environment.empty() ? "plain" : environment[0]);
        Tallowin program(root_, {}, environment);
        ASSERT_TRUE(PollUntil([&] { return program.Out().find("Service started") != std::string::npos; }))
            << program.Out() << program.Err();
        ::kill(program.pid(), SIGTERM);
        EXPECT_EQ(program.Exit(), 0);
        const std::string trace = FileOrEmpty(root_.Path("var/log/tallowin/Tallowin"));
        EXPECT_EQ(Count(trace, "Start Service Error"), ++runs) << trace;
    }
}

// A client in a session that systemd started (INVOCATION_ID, and NOTIFY_SOCKET when it runs in a
// notify unit) starts the service's program on demand: that program is no unit of systemd's, so it
// runs as a local server, tells no service manager anything, and ends when its client leaves.
TEST_F(TallowinRunTest, ServerStartedOnDemandFromASystemdSessionEndsWhenItsClientLeaves) {
    Register("-Service");
    // No unit where a service manager would find it: the activation starts the program itself.
    ASSERT_EQ(::unlink(root_.Path("etc/systemd/system/Tallowin.service").c_str()), 0);
    Sink manager(root_.Path("notify"));
    kaldera::rpc::InstallActivator();
    const std::vector<std::pair<const char*, std::string>> environments[] = {
        {{"INVOCATION_ID", "5e0c1a577b2d4c619e0a0c3d8b1f2a01"}},
        {{"INVOCATION_ID", "5e0c1a577b2d4c619e0a0c3d8b1f2a01"}, {"NOTIFY_SOCKET", root_.Path("notify")}},
    };
    // Registering ran the program too.
    const std::size_t released = Count(TraceLines(root_), "Service Module Release");
    std::size_t runs = 0;
    for (const auto& environment : environments) {
        SCOPED_TRACE(environment.size() == 1 ? "INVOCATION_ID" : "INVOCATION_ID and NOTIFY_SOCKET");
        for (const auto& [name, value] : environment) {
            ::setenv(name, value.c_str(), 1);
        }
        {
            kaldera::com::ComPtr<IUser> user;
            const HRESULT hr =
                CoCreateInstance(CLSID_TallowinUser, nullptr, CLSCTX_LOCAL_SERVER, IID_IUser, user.PutVoid());
            for (const auto& [name, value] : environment) {
                ::unsetenv(name);
            }
            ASSERT_EQ(hr, S_OK);
            ASSERT_EQ(user->put_UserName(kaldera::com::Bstr("watched")), S_OK);
        }
        ++runs;
        EXPECT_TRUE(PollUntil([&] { return ::access(SocketPath().c_str(), F_OK) != 0; }));
        EXPECT_TRUE(PollUntil([&] {
            return Count(TraceLines(root_), "Service Module Release") == released + runs;
        })) << TraceLines(root_);
        EXPECT_EQ(Count(TraceLines(root_), "Start Service Error"), runs) << TraceLines(root_);
    }
    EXPECT_FALSE(manager.Await("=", 0ms)) << manager.seen();
}

// Peers that break the protocol leave a line in the service's trace log, and only their connection
// closes.
TEST_F(TallowinRunTest, APeerThatBreaksTheProtocolLeavesATraceLine) {
    Register("-RegServer");
    Tallowin program(root_, {});
    ASSERT_TRUE(Listening()) << program.Err();
    int error = 0;
    kaldera::net::SocketHandle raw = kaldera::rpc::ConnectUnix(SocketPath(), &error);
    ASSERT_TRUE(raw.valid());
    const std::uint8_t garbage[] = {9, 0, 0, 0, 77, 1, 0, 0, 0, 0, 0, 0, 0};  // no frame type of the protocol
    ASSERT_TRUE(kaldera::rpc::SendAll(raw.get(), garbage, sizeof garbage));
    char buffer[256];
    while (kaldera::net::Receive(raw.get(), buffer, sizeof buffer) > 0) {
    }
    const std::string line = ClosedConnectionLine(::getpid(), "unknown frame type 77");
    EXPECT_TRUE(PollUntil([&] { return Count(TraceLines(root_), line) == 1; })) << TraceLines(root_);
    ::kill(program.pid(), SIGTERM);
    EXPECT_EQ(program.Exit(), 0);
    EXPECT_EQ(Count(TraceLines(root_), "RPC"), 1u) << TraceLines(root_);
}

// A client whose object does not answer the service's call back (its UserName, read by Login,
// AuthUser and Logoff) holds up no other client: while it hangs, another one logs an entry in, binds
// it, counts and logs it off; released afterwards, the hanging client's call ends as it would have at
// once (the service never gave it up). One that never answers is cut off after the callbacks'
// time-out, with a trace line, and the service goes on.
TEST_F(TallowinRunTest, ACallerThatDoesNotAnswerHoldsUpNoOtherClient) {
    Register("-RegServer");
    Tallowin program(root_, {});
    ASSERT_TRUE(Listening()) << program.Err();
    kaldera::rpc::InstallActivator();
    kaldera::com::ComPtr<IServiceUserMgr> users;
    ASSERT_EQ(CoCreateInstance(CLSID_TallowinUserMgr, nullptr, CLSCTX_LOCAL_SERVER, IID_IServiceUserMgr,
                               users.PutVoid()),
              S_OK);
    kaldera::com::ComPtr<IServiceUser> honest;
    ASSERT_EQ(CoCreateInstance(CLSID_ServiceUser, nullptr, CLSCTX_ALL, IID_IServiceUser, honest.PutVoid()),
              S_OK);
    ASSERT_EQ(honest->put_UserName(kaldera::com::Bstr("honest")), S_OK);
    const std::string appid = kaldera::com::GuidToString(APPID_Tallowin);
    const std::string managers = kaldera::com::GuidToString(CLSID_TallowinUserMgr);
    struct Case {
        const char* call;
        const char* returned;  // once it answers: the result of a call that went on
    };
    const Case cases[] = {
        {"login", "returned 0x00000000"},
        {"auth", "returned 0x00000000"},  // finds the entry its login made
        {"logoff", "returned 0x00000000"},
        {"login", "returned 0x80010108"},  // never answers: cut off
    };
    for (const Case& c : cases) {
        const bool answers = std::string(c.returned) != "returned 0x80010108";
        SCOPED_TRACE(std::string(c.call) + (answers ? "" : ", never answering"));
        const std::string release = root_.Path(std::string(c.call) + ".release");
        const std::string log = root_.Path(std::string(c.call) + ".hang.log");
        ::unlink(log.c_str());
        kaldera::test::Peer hanging(
            {KALDERA_RPC_TEST_PEER, "hang", c.call, answers ? release : "-", appid, managers}, log);
        ASSERT_TRUE(PollUntil([&] { return ReadFile(log).find("hanging") != std::string::npos; }))
            << ReadFile(log);
        if (answers) {
            kaldera::com::ComPtr<IServiceUserMgr> fresh;
            ASSERT_EQ(CoCreateInstance(CLSID_TallowinUserMgr, nullptr, CLSCTX_LOCAL_SERVER,
                                       IID_IServiceUserMgr, fresh.PutVoid()),
                      S_OK);
            LONG count = 0;
            EXPECT_EQ(users->Login(honest.get()), S_OK);
            EXPECT_EQ(users->AuthUser(honest.get()), S_OK);
            EXPECT_EQ(fresh->get_Count(&count), S_OK);
            EXPECT_GE(count, 1);
            EXPECT_EQ(users->Logoff(honest.get()), S_OK);
            kaldera::test::WriteFile(release, "");
        }
        ASSERT_TRUE(PollUntil([&] { return ReadFile(log).find("returned") != std::string::npos; }))
            << ReadFile(log);
        EXPECT_NE(ReadFile(log).find(c.returned), std::string::npos) << ReadFile(log);
        if (!answers) {
            const std::string line =
                ClosedConnectionLine(hanging.pid(), "it left a call unanswered for 10 s");
            EXPECT_TRUE(PollUntil([&] { return Count(TraceLines(root_), line) == 1; })) << TraceLines(root_);
        }
    }
    EXPECT_EQ(users->Login(honest.get()), S_OK);
    EXPECT_EQ(users->Logoff(honest.get()), S_OK);
    EXPECT_EQ(Count(TraceLines(root_), "RPC"), 1u) << TraceLines(root_);
}

// Without the parameter store's class the service runs on its defaults and says so in the trace log.
TEST_F(TallowinRunTest, MissingParameterStoreLeavesTheDefaultsAndATraceLine) {
    Register("-RegServer");
    std::string error;
    ASSERT_EQ(kaldera::com::RegisterServerModule(KALDERA_OUTSIDE_MODULE, true, &error), S_OK) << error;
    Tallowin program(root_, {});
    ASSERT_TRUE(PollUntil([&] { return program.Out().find("Service started") != std::string::npos; }));
    ::kill(program.pid(), SIGTERM);
    EXPECT_EQ(program.Exit(), 0);
    const std::string trace = FileOrEmpty(root_.Path("var/log/tallowin/Tallowin"));
    EXPECT_NE(trace.find("Create Serivce Parameter Error [80040154]"), std::string::npos) << trace;
    EXPECT_NE(trace.find("Occur a Exception at [CCommonDataMgr::ReadConfigData]"), std::string::npos)
        << trace;
}

}  // namespace
