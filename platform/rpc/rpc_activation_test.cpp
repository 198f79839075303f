// Activation through the COM runtime: CoCreateInstance of a LocalServer32 class starts its server
// when nothing listens, and later activations share the connection.
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "platform/rpc/rpc_test_fixture.h"
#include "platform/rpc/service_start.h"
#include "platform/svc/service_install.h"

namespace kaldera::rpc::test {
namespace {

TEST(RpcActivation, CoCreateInstanceStartsTheServerAndReusesItsConnection) {
    kaldera::test::TempRoot root;
    InstallActivator();
    RegisterTestClasses();
    com::ComPtr<IServiceParameterStore> stats;
    ASSERT_EQ(CoCreateInstance(kStatsClsid, nullptr, CLSCTX_LOCAL_SERVER, IServiceParameterStore::iid,
                               stats.PutVoid()),
              S_OK);
    const pid_t server = ServerPid(stats.get());
    ASSERT_GT(server, 0);
    KillAtEnd killer{server};

    com::ComPtr<IServiceUserMgr> manager;
    ASSERT_EQ(
        CoCreateInstance(kEntryManagerClsid, nullptr, CLSCTX_ALL, IServiceUserMgr::iid, manager.PutVoid()),
        S_OK);
    auto user = com::MakeObject<TestServiceUser>();
    ASSERT_EQ(user->put_UserName(com::Bstr("gamma")), S_OK);
    ASSERT_EQ(manager->Login(user.get()), S_OK);
    // Same server process, same connection: the entry handed back through a second activation's
    // object keeps its identity.
    com::ComPtr<IServiceParameterStore> stats2;
    ASSERT_EQ(CoCreateInstance(kStatsClsid, nullptr, CLSCTX_LOCAL_SERVER, IServiceParameterStore::iid,
                               stats2.PutVoid()),
              S_OK);
    EXPECT_EQ(ServerPid(stats2.get()), server);

    // The server dies while this process still holds its proxies (so its connection stays cached and
    // nobody has read the end of it yet): the next activation notices and starts a new server.
    ASSERT_EQ(::kill(server, SIGKILL), 0);
    ASSERT_TRUE(PollUntil([&] {
        // Gone, or a zombie of ours: either way its sockets are closed.
        const std::string stat = kaldera::test::ReadFile("/proc/" + std::to_string(server) + "/stat");
        const auto paren = stat.rfind(')');
        return paren == std::string::npos || stat.compare(paren, 3, ") Z") == 0;
    }));
    com::ComPtr<IServiceParameterStore> restarted;
    ASSERT_EQ(CoCreateInstance(kStatsClsid, nullptr, CLSCTX_LOCAL_SERVER, IServiceParameterStore::iid,
                               restarted.PutVoid()),
              S_OK);
    const pid_t second = ServerPid(restarted.get());
    ASSERT_GT(second, 0);
    KillAtEnd second_killer{second};
    EXPECT_NE(second, server);
    LONG modified = 0;
    EXPECT_EQ(stats->get_Modified(&modified), RPC_E_DISCONNECTED);

    // A class nobody registered, and a server that cannot start.
    com::ComPtr<IUnknown> none;
    EXPECT_EQ(CoCreateInstance(IID_IDispatch, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, none.PutVoid()),
              REGDB_E_CLASSNOTREG);
}

// A client of a systemd unit or session has INVOCATION_ID (and NOTIFY_SOCKET in a notify unit); the
// server it starts on demand is no unit of systemd's and gets neither, but the rest of the environment.
TEST(RpcActivation, AServerStartedOnDemandGetsNoServiceManagersVariables) {
    kaldera::test::TempRoot root;
    InstallActivator();
    RegisterTestClasses();
    com::ComPtr<IServiceParameterStore> stats;
    {
        const kaldera::test::ScopedEnv invocation("INVOCATION_ID", "5e0c1a577b2d4c619e0a0c3d8b1f2a01");
        const kaldera::test::ScopedEnv notify("NOTIFY_SOCKET", root.Path("notify"));
        ASSERT_EQ(CoCreateInstance(kStatsClsid, nullptr, CLSCTX_LOCAL_SERVER, IServiceParameterStore::iid,
                                   stats.PutVoid()),
                  S_OK);
    }
    const pid_t server = ServerPid(stats.get());
    ASSERT_GT(server, 0);
    KillAtEnd killer{server};
    std::string environment = kaldera::test::ReadFile("/proc/" + std::to_string(server) + "/environ");
    std::replace(environment.begin(), environment.end(), '\0', '\n');
    environment.insert(0, "\n");
    EXPECT_EQ(environment.find("\nINVOCATION_ID="), std::string::npos) << environment;
    EXPECT_EQ(environment.find("\nNOTIFY_SOCKET="), std::string::npos) << environment;
    EXPECT_NE(environment.find("\nKALDERA_ROOT=" + root.path() + "\n"), std::string::npos) << environment;
}

TEST(RpcActivation, AServerGoingAwayThatDropsTheConnectionIsReplaced) {
    kaldera::test::TempRoot root;
    InstallActivator();
    RegisterTestClasses();
    // A dying server: its socket still takes connections and drops them before any Hello.
    const std::string path = AppIdSocketPath(kTestAppId);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    net::SocketHandle dying(net::OpenSocket(AF_UNIX, SOCK_STREAM));
    ASSERT_TRUE(dying.valid());
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof address.sun_path);
    path.copy(address.sun_path, path.size());
    ASSERT_EQ(::bind(dying.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << path;
    ASSERT_EQ(::listen(dying.get(), 8), 0);
    std::thread dropper([fd = dying.get()] {
        for (;;) {
            const int peer = ::accept(fd, nullptr, nullptr);
            if (peer < 0) {
                return;
            }
            ::close(peer);
        }
    });
    JoinAfterShutdown join{dropper, dying.get()};

    com::ComPtr<IServiceParameterStore> stats;
    ASSERT_EQ(CoCreateInstance(kStatsClsid, nullptr, CLSCTX_LOCAL_SERVER, IServiceParameterStore::iid,
                               stats.PutVoid()),
              S_OK);
    const pid_t server = ServerPid(stats.get());
    ASSERT_GT(server, 0);
    ::kill(server, SIGKILL);
}

// Only a unit in systemd's own folder sends a start to the machine's service manager: a unit under
// another root (a test's, the demo's) names a service that systemd does not know, or worse, the
// machine's own service of that name.
TEST(RpcActivation, ALocalServiceGoesThroughTheManagerOnlyWhenSystemdKnowsItsUnit) {
    kaldera::test::TempRoot root;
    const std::string units = svc::DefaultUnitDirectory();
    ASSERT_EQ(units, root.Path("etc/systemd/system"));
    std::filesystem::create_directories(units);
    kaldera::test::WriteFile(units + "/Installed.service", "[Service]\nExecStart=/bin/true\n", 0644);
    kaldera::test::WriteFile(units + "/KalderaRpcTestService.service", "[Service]\nExecStart=/bin/true\n",
                             0644);
    struct Case {
        std::string folder;
        std::string service;
        bool systemd_runs;
        ServiceStartPath expected;
    };
    std::vector<Case> cases = {
        {units, "Installed", true, ServiceStartPath::kExecutable},
        {units, "Installed", false, ServiceStartPath::kExecutable},
        {units, "Missing", true, ServiceStartPath::kExecutable},
        {units, "../units/Installed", true, ServiceStartPath::kExecutable},
        {"/etc/systemd/system", "kaldera-no-such-unit", true, ServiceStartPath::kExecutable},
    };
    // A unit of the machine's own (only looked at, never started): through the manager when systemd runs.
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/etc/systemd/system", error)) {
        const std::string name = entry.path().filename().string();
        if (name.size() > 8 && name.ends_with(".service")) {
            const std::string service = name.substr(0, name.size() - 8);
            cases.push_back({"/etc/systemd/system", service, true, ServiceStartPath::kServiceManager});
            cases.push_back({"/etc/systemd/system", service, false, ServiceStartPath::kExecutable});
            break;
        }
    }
    // A unit of the machine's that only a package installed (none of its name in /etc/systemd/system):
    // an installed service too.
    for (const auto& entry : std::filesystem::directory_iterator("/lib/systemd/system", error)) {
        const std::string name = entry.path().filename().string();
        if (name.size() > 8 && name.ends_with(".service") && entry.is_regular_file() &&
            !std::filesystem::exists("/etc/systemd/system/" + name) && name.find('@') == std::string::npos) {
            const std::string service = name.substr(0, name.size() - 8);
            cases.push_back({"/etc/systemd/system", service, true, ServiceStartPath::kServiceManager});
            cases.push_back({"/etc/systemd/system", service, false, ServiceStartPath::kExecutable});
            break;
        }
    }
    for (const Case& c : cases) {
        EXPECT_EQ(ChooseServiceStart(c.service, c.folder, c.systemd_runs), c.expected)
            << c.folder << " " << c.service << " " << c.systemd_runs;
    }

    // The AppID names a service whose unit is installed under this private root: activation runs the
    // server executable, whether or not systemd runs the machine.
    InstallActivator();
    RegisterTestClasses();
    reg::Key app;
    ASSERT_EQ(app.Create(reg::HKEY_CLASSES_ROOT, "AppID\\" + com::GuidToString(kTestAppId)),
              reg::ERROR_SUCCESS);
    ASSERT_EQ(app.SetString("LocalService", "KalderaRpcTestService"), reg::ERROR_SUCCESS);
    com::ComPtr<IServiceParameterStore> stats;
    ASSERT_EQ(CoCreateInstance(kStatsClsid, nullptr, CLSCTX_LOCAL_SERVER, IServiceParameterStore::iid,
                               stats.PutVoid()),
              S_OK);
    const pid_t server = ServerPid(stats.get());
    ASSERT_GT(server, 0);
    ::kill(server, SIGKILL);
}

TEST(RpcActivation, AServerThatNeverListensFailsWithinTheBound) {
    kaldera::test::TempRoot root;
    InstallActivator();
    const CLSID clsid = com::GuidLiteral("{5E0C1A57-7B2D-4C61-9E0A-0C3D8B1F2A09}");
    reg::Key key;
    ASSERT_EQ(key.Create(reg::HKEY_CLASSES_ROOT, "CLSID\\" + com::GuidToString(clsid) + "\\LocalServer32"),
              reg::ERROR_SUCCESS);
    ASSERT_EQ(key.SetString("", "/bin/true"), reg::ERROR_SUCCESS);
    com::ComPtr<IUnknown> none;
    // /bin/true exits at once without listening: no need to wait for the whole bound.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, none.PutVoid()),
              CO_E_SERVER_EXEC_FAILURE);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(kServerStartTimeoutSeconds));
}

}  // namespace
}  // namespace kaldera::rpc::test

namespace kaldera::rpc::test {
namespace {

TEST(RpcLocalServer, SuspendedClassesAreServedOnlyOnceResumed) {
    kaldera::test::TempRoot root;
    const std::string path = AppIdSocketPath(kTestAppId);
    auto factory = com::MakeObject<com::ClassFactory<TestControl>>();
    DWORD first = 0, second = 0;
    ASSERT_EQ(RegisterClassObject(kTestAppId, kControlClsid, factory.get(),
                                  REGCLS_MULTIPLEUSE | REGCLS_SUSPENDED, &first),
              S_OK);
    ASSERT_EQ(RegisterClassObject(kTestAppId, kStatsClsid, factory.get(),
                                  REGCLS_MULTIPLEUSE | REGCLS_SUSPENDED, &second),
              S_OK);
    int error = 0;
    EXPECT_FALSE(ServesAppId(kTestAppId));
    EXPECT_FALSE(ConnectUnix(path, &error).valid());
    ASSERT_EQ(ResumeClassObjects(), S_OK);
    EXPECT_TRUE(ServesAppId(kTestAppId));
    {
        std::shared_ptr<Channel> channel;
        ASSERT_EQ(ConnectAppId(kTestAppId, kStatsClsid, &channel), S_OK);
        com::ComPtr<IServiceControl> control;
        ASSERT_EQ(channel->CreateInstance(kStatsClsid, IServiceControl::iid, control.PutVoid()), S_OK);
    }
    ASSERT_EQ(ResumeClassObjects(), S_OK);  // nothing left to resume
    ASSERT_EQ(RevokeClassObject(first), S_OK);
    ASSERT_EQ(RevokeClassObject(second), S_OK);
    EXPECT_FALSE(ServesAppId(kTestAppId));
    EXPECT_FALSE(ConnectUnix(path, &error).valid());
}

TEST(RpcLocalServer, PublishingLastsUntilTheLastClassIsRevoked) {
    kaldera::test::TempRoot root;
    const std::string path = AppIdSocketPath(kTestAppId);
    auto factory = com::MakeObject<com::ClassFactory<TestControl>>();
    DWORD first = 0, second = 0;
    ASSERT_EQ(RegisterClassObject(kTestAppId, kControlClsid, factory.get(), REGCLS_MULTIPLEUSE, &first),
              S_OK);
    ASSERT_EQ(RegisterClassObject(kTestAppId, kStatsClsid, factory.get(), REGCLS_MULTIPLEUSE, &second), S_OK);
    EXPECT_TRUE(ServesAppId(kTestAppId));
    {
        // Reached through the socket like any client (this process talks to itself here).
        std::shared_ptr<Channel> channel;
        ASSERT_EQ(ConnectAppId(kTestAppId, kControlClsid, &channel), S_OK);
        com::ComPtr<IServiceControl> control;
        ASSERT_EQ(channel->CreateInstance(kControlClsid, IServiceControl::iid, control.PutVoid()), S_OK);
        EXPECT_EQ(control->Stop(com::Bstr("ok")), S_OK);
    }
    ASSERT_EQ(RevokeClassObject(first), S_OK);
    int error = 0;
    EXPECT_TRUE(ConnectUnix(path, &error).valid()) << "one class is still published";
    ASSERT_EQ(RevokeClassObject(second), S_OK);
    EXPECT_FALSE(ServesAppId(kTestAppId));
    EXPECT_FALSE(ConnectUnix(path, &error).valid());
    EXPECT_EQ(error, ENOENT);
    EXPECT_EQ(RevokeClassObject(second), E_INVALIDARG);
    // A second server of the same AppID is refused while the first one lives.
    std::unique_ptr<LocalServer> one, two;
    ASSERT_EQ(LocalServer::Start(kTestAppId, &one), S_OK);
    EXPECT_EQ(LocalServer::Start(kTestAppId, &two), com::HresultFromWin32(EADDRINUSE));
}

}  // namespace
}  // namespace kaldera::rpc::test
