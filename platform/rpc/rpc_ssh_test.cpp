// Another machine: an activation naming a host goes through ssh and kaldera-bridge. The "other
// machine" is an sshd started by the test on loopback (in a private network namespace) with its own
// host key and an authorised key made here.
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/rpc/rpc_test_fixture.h"

namespace kaldera::rpc::test {
namespace {

constexpr int kSshPort = 2222;
// Another loopback address: not one of this machine's names, so activation goes through ssh.
constexpr const char* kFarHost = "127.0.0.2";

std::string UserName() {
    const passwd* entry = ::getpwuid(::geteuid());
    return entry ? entry->pw_name : "root";
}

class RpcSshTest : public ::testing::Test {
protected:
    void SetUp() override {
        KALDERA_REQUIRE_NETNS();
        KALDERA_REQUIRE_PROGRAM("/usr/sbin/sshd");
        KALDERA_REQUIRE_PROGRAM("ssh");
        KALDERA_REQUIRE_PROGRAM("ssh-keygen");
        ::mkdir("/run/sshd", 0755);  // sshd's privilege separation folder
        for (const char* key : {"host_key", "client_key"}) {
            const std::string path = root_.Path(key);
            const std::string command = "ssh-keygen -q -t ed25519 -N '' -f " + path;
            ASSERT_EQ(std::system(command.c_str()), 0);
        }
        kaldera::test::WriteFile(root_.Path("authorized_keys"),
                                 kaldera::test::ReadFile(root_.Path("client_key.pub")), 0600);
        kaldera::test::WriteFile(root_.Path("sshd_config"),
                                 "Port " + std::to_string(kSshPort) +
                                     "\n"
                                     "ListenAddress 127.0.0.2\n"
                                     "HostKey " +
                                     root_.Path("host_key") +
                                     "\n"
                                     "AuthorizedKeysFile " +
                                     root_.Path("authorized_keys") +
                                     "\n"
                                     "PidFile " +
                                     root_.Path("sshd.pid") +
                                     "\n"
                                     "StrictModes no\nUsePAM no\nPasswordAuthentication no\n"
                                     "KbdInteractiveAuthentication no\nPubkeyAuthentication yes\n"
                                     "PermitRootLogin prohibit-password\n");
        sshd_ = std::make_unique<kaldera::test::Peer>(
            std::vector<std::string>{"/usr/sbin/sshd", "-D", "-e", "-f", root_.Path("sshd_config")},
            root_.Path("sshd.log"));
        ASSERT_TRUE(sshd_->WaitForTcpPort(kSshPort, std::chrono::seconds(10), kFarHost))
            << kaldera::test::ReadFile(root_.Path("sshd.log"));
        ::setenv("KALDERA_SSH_COMMAND", SshCommand(kSshPort, root_.Path("client_key")).c_str(), 1);
        // The bridge on the far side finds the same private installation.
        const std::string bridge = "env KALDERA_ROOT=" + root_.path() + " " + KALDERA_BRIDGE;
        ::setenv("KALDERA_BRIDGE_COMMAND", bridge.c_str(), 1);
        InstallActivator();
        RegisterTestClasses();
    }
    void TearDown() override {
        ::unsetenv("KALDERA_SSH_COMMAND");
        ::unsetenv("KALDERA_BRIDGE_COMMAND");
    }

    // The ssh client of the tests: port and key given, no interaction, only errors reported.
    static std::string SshCommand(int port, const std::string& key) {
        return "ssh -F /dev/null -p " + std::to_string(port) + " -i " + key + " -l " + UserName() +
               " -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o BatchMode=yes"
               " -o LogLevel=ERROR";
    }

    kaldera::test::TempRoot root_;
    std::unique_ptr<kaldera::test::Peer> sshd_;
};

TEST_F(RpcSshTest, ObjectsOnAnotherMachineThroughSshAndTheBridge) {
    // Nothing listens yet: the bridge starts the server on the far side.
    com::ComPtr<IServiceParameterStore> stats;
    ASSERT_EQ(com::CreateInstanceOn(kFarHost, kStatsClsid, CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER,
                                    IServiceParameterStore::iid, stats.PutVoid()),
              S_OK)
        << kaldera::test::ReadFile(root_.Path("sshd.log"));
    const pid_t server = ServerPid(stats.get());
    ASSERT_GT(server, 0);
    KillAtEnd killer{server};
    const LONG baseline = [&] {
        com::Variant v;
        return SUCCEEDED(stats->GetValue(com::Bstr("objects"), v.Put())) ? v.lVal : -1;
    }();

    {
        com::ComPtr<IServiceUserMgr> manager;
        ASSERT_EQ(com::CreateInstanceOn(kFarHost, kEntryManagerClsid, CLSCTX_REMOTE_SERVER,
                                        IServiceUserMgr::iid, manager.PutVoid()),
                  S_OK);
        // The service calls our user back across ssh, and hands the entry back as a proxy.
        auto user = com::MakeObject<TestServiceUser>();
        ASSERT_EQ(user->put_UserName(com::Bstr("remote")), S_OK);
        ASSERT_EQ(manager->Login(user.get()), S_OK);
        com::Variant param;
        ASSERT_EQ(user->get_UserParam(param.Put()), S_OK);
        ASSERT_EQ(param.vt, VT_DISPATCH);
        auto entry = com::ComPtr<IDispatch>(param.pdispVal).As<IUser>();
        ASSERT_TRUE(entry);
        auto callback = com::MakeObject<TestCallback>();
        ASSERT_EQ(entry->put_UserFunc(callback.get()), S_OK);
        com::Bstr info;
        ASSERT_EQ(entry->get_InfoName(7, info.Put()), S_OK);
        EXPECT_EQ(info.utf8(), "remote#7");
        EXPECT_EQ(callback->monitored.load(), 1);
        ASSERT_EQ(entry->put_UserFunc(nullptr), S_OK);
    }
    EXPECT_TRUE(PollUntil([&] {
        com::Variant v;
        return SUCCEEDED(stats->GetValue(com::Bstr("objects"), v.Put())) && v.lVal == baseline;
    }));
}

// A remote activation that fails says what went wrong in ssh's own words: the client's message, or
// what the far side wrote; a later activation that succeeds has nothing to say.
TEST_F(RpcSshTest, AFailedActivationKeepsWhatSshSaid) {
    ASSERT_EQ(std::system(("ssh-keygen -q -t ed25519 -N '' -f " + root_.Path("stranger_key")).c_str()), 0);
    const std::string bridge = std::getenv("KALDERA_BRIDGE_COMMAND");  // the fixture's
    const struct {
        const char* what;
        std::string ssh;
        std::string bridge;
        const char* machine;
        const char* said;  // a part of the kept text
    } cases[] = {
        {"nothing listens", SshCommand(kSshPort + 1, root_.Path("client_key")), bridge, kFarHost,
         "Connection refused"},
        {"key not authorised", SshCommand(kSshPort, root_.Path("stranger_key")), bridge, kFarHost,
         "Permission denied"},
        {"no bridge there", SshCommand(kSshPort, root_.Path("client_key")), "/nonexistent/kaldera-bridge",
         kFarHost, "/nonexistent/kaldera-bridge"},
        {"no ssh here", "/nonexistent/ssh", bridge, kFarHost, "\"/nonexistent/ssh\" could not be started"},
        {"no machine name", SshCommand(kSshPort, root_.Path("client_key")), bridge, "a b",
         "\"a b\" is not a machine name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ::setenv("KALDERA_SSH_COMMAND", c.ssh.c_str(), 1);
        ::setenv("KALDERA_BRIDGE_COMMAND", c.bridge.c_str(), 1);
        com::ComPtr<IServiceParameterStore> stats;
        EXPECT_EQ(com::CreateInstanceOn(c.machine, kStatsClsid, CLSCTX_REMOTE_SERVER,
                                        IServiceParameterStore::iid, stats.PutVoid()),
                  CO_E_SERVER_EXEC_FAILURE);
        EXPECT_NE(LastActivationError().find(c.said), std::string::npos) << LastActivationError();
    }
    ::setenv("KALDERA_SSH_COMMAND", SshCommand(kSshPort, root_.Path("client_key")).c_str(), 1);
    ::setenv("KALDERA_BRIDGE_COMMAND", bridge.c_str(), 1);
    com::ComPtr<IServiceParameterStore> stats;
    ASSERT_EQ(com::CreateInstanceOn(kFarHost, kStatsClsid, CLSCTX_REMOTE_SERVER, IServiceParameterStore::iid,
                                    stats.PutVoid()),
              S_OK);
    KillAtEnd killer{ServerPid(stats.get())};
    EXPECT_EQ(LastActivationError(), "");
}

TEST_F(RpcSshTest, MachineNamesThatCouldBeOptionsAreRefused) {
    const char* names[] = {"-oProxyCommand=touch /tmp/x", "host;id", "a b", "$(id)"};
    for (const char* name : names) {
        EXPECT_FALSE(IsValidMachineName(name)) << name;
        com::ComPtr<IUnknown> none;
        EXPECT_EQ(
            com::CreateInstanceOn(name, kStatsClsid, CLSCTX_REMOTE_SERVER, IID_IUnknown, none.PutVoid()),
            CO_E_SERVER_EXEC_FAILURE)
            << name;
    }
    EXPECT_TRUE(IsValidMachineName("monitor-2.example.org"));
    EXPECT_TRUE(IsValidMachineName("admin@10.0.0.7"));
}

}  // namespace
}  // namespace kaldera::rpc::test
