// A failing web probe's whole road: the real Tallowin process (started by COM activation from a folder
// holding it with libCarrack, Gablet and Hobnail, as an installation does), entries created with
// Login and written by a COM client in this process, a real nginx watched, stopped and started again.
#include <gtest/gtest.h>
#include <signal.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "interfaces/tallowin.h"
#include "interfaces/testing/entry_items.h"
#include "platform/com/activation.h"
#include "platform/com/bstr.h"
#include "platform/com/guid.h"
#include "platform/com/module.h"
#include "platform/com/variant.h"
#include "platform/registry/registry.h"
#include "platform/rpc/activation.h"
#include "tests/support/peers/aiosmtpd.h"
#include "tests/support/peers/nginx.h"
#include "tests/support/test_support.h"

namespace {

using kaldera::test::Text;
namespace fs = std::filesystem;
namespace reg = kaldera::reg;
using kaldera::com::Bstr;
using kaldera::com::ComPtr;
using kaldera::com::Variant;
using kaldera::test::ReadFile;
using kaldera::test::WriteFile;

constexpr const char* kPassword = "Txzpacn.wln";
constexpr const char* kParametersKey = "SOFTWARE\\Brenholt\\KALDERA\\Services\\Tallowin\\Parameters";

// Inside pidns-run, process 1 is its init shell.
bool InPrivatePidNamespace() {
    return ReadFile("/proc/1/cmdline").find("kaldera-pidns-init") != std::string::npos;
}

using kaldera::test::PollUntil;

// A web server that answers every request with "HTTP/1.1 100 Continue" heads, as fast as the client
// takes them, until the client closes; counts the connections it was sent.
class EndlessInterimPeer {
public:
    explicit EndlessInterimPeer(int port) : listener_(port, 64), thread_([this] { Accept(); }) {}
    ~EndlessInterimPeer() {
        stop_ = true;
        thread_.join();
        for (std::thread& connection : connections_) {
            connection.join();
        }
    }
    bool listening() const { return listener_.listening(); }
    int connections() const { return count_; }

private:
    void Accept() {
        while (!stop_) {
            if (const int fd = listener_.Accept(20); fd >= 0) {
                ++count_;
                connections_.emplace_back([this, fd] { Stream(fd); });
            }
        }
    }
    void Stream(int fd) {
        std::string heads;
        for (int i = 0; i < 64; ++i) {
            heads += "HTTP/1.1 100 Continue\r\n\r\n";
        }
        while (!stop_ && send(fd, heads.data(), heads.size(), MSG_NOSIGNAL) > 0) {
        }
        close(fd);
    }

    kaldera::test::LoopbackListener listener_;
    std::atomic<bool> stop_{false};
    std::atomic<int> count_{0};
    std::vector<std::thread> connections_;
    std::thread thread_;
};

class MonitoringE2E : public ::testing::Test {
protected:
    void SetUp() override {
        if (!InPrivatePidNamespace()) {
            GTEST_SKIP() << "starts Hobnail, which ends web servers by name: runs only inside pidns-run";
        }
        KALDERA_REQUIRE_PROGRAM("nginx");
        Install();
        const std::string command =
            "'" + bin_ + "/Tallowin' /RegServer >'" + root_.Path("regserver.log") + "' 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << ReadFile(root_.Path("regserver.log"));
        ASSERT_TRUE(SUCCEEDED(kaldera::com::RegisterServerModule(KALDERA_OUTSIDE, false)));
        std::string error;
        ASSERT_EQ(kaldera::com::RegisterServerModule(bin_ + "/Gablet.so", false, &error), S_OK) << error;
        reg::Key parameters;
        ASSERT_EQ(parameters.Open(reg::HKEY_LOCAL_MACHINE, kParametersKey, reg::KEY_ALL_ACCESS),
                  reg::ERROR_SUCCESS);
        ASSERT_EQ(parameters.SetString("BackupFile", root_.Path("Tallowin.dat")), reg::ERROR_SUCCESS);
        ASSERT_EQ(parameters.SetString("LogFile", ServiceLog()), reg::ERROR_SUCCESS);
        parameters.Close();

        web_ = std::make_unique<kaldera::test::NginxPeer>(root_.Path("web"));
        web_->WriteDocument("index.html", "<h1>Server Work OK !</h1>\n");
        ASSERT_TRUE(web_->Start()) << web_->ErrorLog();

        kaldera::rpc::InstallActivator();
        ASSERT_EQ(CoCreateInstance(CLSID_TallowinControl, nullptr, CLSCTX_ALL, IID_IServiceControl,
                                   control_.PutVoid()),
                  S_OK);
        ComPtr<IServiceUser> caller = NewUser("");
        ASSERT_EQ(caller->put_Location(Bstr("")), S_OK);
        ASSERT_EQ(caller->put_ServiceID(Bstr(kaldera::com::GuidToString(CLSID_TallowinService))), S_OK);
        ASSERT_EQ(caller->get_ServiceServer(service_.Put()), S_OK);
        ASSERT_EQ(control_->Start(Bstr(kPassword)), S_OK);
        ComPtr<IDispatch> users;
        ASSERT_EQ(service_->QueryFunction(Bstr(kaldera::com::GuidToString(IID_IServiceUserMgr)),
                                          NewUser("").get(), users.Put()),
                  S_OK);
        users_ = users.As<IServiceUserMgr>();
        ASSERT_TRUE(users_);
    }

    void TearDown() override {
        users_.reset();
        service_.reset();
        control_.reset();
    }

    // The installation: the service, the notification library, the web plug-in and the restart
    // utility side by side, with Hobnail's configuration pointing at this test's service command.
    void Install() {
        fs::create_directories(bin_);
        for (const char* file : {"Tallowin", "libCarrack.so", "Gablet.so", "Hobnail"}) {
            fs::copy_file(std::string(KALDERA_PROGRAM_DIR) + "/" + file, bin_ + "/" + file);
        }
        WriteFile(bin_ + "/Hobnail.conf",
                  "WebServerProcess = nginx\nWebService = nginx\nFtpService = vsftpd\n"
                  "ServiceCommand = " +
                      root_.Path("service") + "\n");
        const std::string nginx = *kaldera::test::FindProgram("nginx");
        const std::string web = root_.Path("web");
        // "<service> <name> start|status": nginx is this test's web server; the FTP service counts as
        // running.
        WriteFile(root_.Path("service"),
                  "#!/bin/sh\n"
                  "echo \"$@\" >> '" +
                      root_.Path("service.calls") +
                      "'\n"
                      "[ \"$1\" = nginx ] || exit 0\n"
                      "case \"$2\" in\n"
                      "  start) '" +
                      nginx + "' -p '" + web + "' -c '" + web +
                      "/nginx.conf' -g 'daemon off;' "
                      "</dev/null >/dev/null 2>&1 & exit 0 ;;\n"
                      "  status) pgrep -x nginx >/dev/null && exit 0; exit 3 ;;\n"
                      "esac\n"
                      "exit 1\n",
                  0755);
    }

    ComPtr<IServiceUser> NewUser(const std::string& name) {
        ComPtr<IServiceUser> user;
        EXPECT_EQ(CoCreateInstance(CLSID_ServiceUser, nullptr, CLSCTX_ALL, IID_IServiceUser, user.PutVoid()),
                  S_OK);
        if (user) {
            EXPECT_EQ(user->put_UserName(Bstr(name)), S_OK);
        }
        return user;
    }

    // Logs the entry in (the name holds "Gablet": the web plug-in takes it) and writes its items.
    ComPtr<IUser> Entry(const std::string& name,
                        const std::vector<std::pair<std::string, std::string>>& items) {
        ComPtr<IServiceUser> caller = NewUser(name);
        EXPECT_EQ(users_->Login(caller.get()), S_OK);
        Variant param;
        EXPECT_EQ(caller->get_UserParam(param.Put()), S_OK);
        ComPtr<IUser> entry;
        if (param.vt == VT_DISPATCH && param.pdispVal) {
            EXPECT_EQ(param.pdispVal->QueryInterface(IID_IUser, entry.PutVoid()), S_OK);
        }
        if (!entry) {
            return entry;
        }
        Bstr type;
        EXPECT_EQ(entry->get_ServiceType(type.Put()), S_OK);
        EXPECT_EQ(type.utf8(), "Gablet");
        for (const auto& [item, value] : items) {
            EXPECT_EQ(entry->put_InfoVal(Bstr(item), Variant(value.c_str())), S_OK) << item;
        }
        EXPECT_EQ(entry->put_InfoVal(Bstr("Status"), Variant("Enable")), S_OK);
        // AuthUser starts the entry's monitor thread, as the console's status poll does.
        EXPECT_EQ(users_->AuthUser(NewUser(name).get()), S_OK);
        return entry;
    }

    // The CPU time of the running service in clock ticks, or -1 when it is not found.
    long ServiceTicks() const {
        for (const auto& process : fs::directory_iterator("/proc")) {
            std::error_code error;
            if (fs::read_symlink(process.path() / "exe", error) == fs::path(bin_) / "Tallowin") {
                const std::string stat = ReadFile((process.path() / "stat").string());
                std::istringstream fields(stat.substr(stat.rfind(')') + 2));
                std::string field;
                long utime = 0;
                long stime = 0;
                for (int i = 3; i <= 13 && fields >> field; ++i) {
                }
                fields >> utime >> stime;
                return utime + stime;
            }
        }
        return -1;
    }

    std::string ServiceLog() const { return root_.Path("Tallowin.log"); }
    // The entries point the plug-in's log at the service's file (an entry's monitor thread may start,
    // and the plug-in take its log file, before the test has written the item).
    std::string PluginLog() const { return ServiceLog(); }
    std::string Logs() const { return ReadFile(ServiceLog()); }

    kaldera::test::TempRoot root_;
    const std::string bin_ = root_.Path("bin");
    std::unique_ptr<kaldera::test::NginxPeer> web_;
    ComPtr<IServiceControl> control_;
    ComPtr<IService> service_;
    ComPtr<IServiceUserMgr> users_;
};

TEST_F(MonitoringE2E, FailingProbeRecoveryNotificationsAndReturnToNormal) {
    KALDERA_REQUIRE_PROGRAM("/usr/bin/python3");
    kaldera::test::AiosmtpdPeer mta(root_.Path("mta"));
    ASSERT_TRUE(mta.Start()) << mta.Log();
    kaldera::test::NginxConfig gateway_config;
    gateway_config.port = 8088;
    gateway_config.serverDirectives = "location /pager { return 200 'sent'; }\n";
    kaldera::test::NginxPeer gateway(root_.Path("gateway"), gateway_config);
    ASSERT_TRUE(gateway.Start()) << gateway.ErrorLog();

    const std::string recovered = root_.Path("recover.marker");
    const std::string normal = root_.Path("normal.marker");
    WriteFile(root_.Path("recover.bat"), "echo recover >> '" + recovered + "'\n", 0755);
    WriteFile(root_.Path("normal.bat"), "echo normal >> '" + normal + "'\n", 0755);
    const std::vector<std::pair<std::string, std::string>> common = {
        {"Monitor_LogFile", PluginLog()},
        {"Monitor_Parameter", "http://127.0.0.1/index.html"},
        {"MonitorExt_SuccessFlag", "STR:work ok"},
        {"Monitor_InterVal (s)", "1"},
        {"Monitor_Timeout (s)", "3"},
        {"Monitor_FailTimes", "3"},
        {"Monitor_MaxFailTimes", "6"},
        {"Monitor_Notify Msg", "web down"},
    };
    auto with = [&](std::vector<std::pair<std::string, std::string>> extra) {
        extra.insert(extra.begin(), common.begin(), common.end());
        return extra;
    };
    ComPtr<IUser> mail =
        Entry("Gablet mail", with({{"Monitor_Command", root_.Path("recover.bat")},
                                   {"Monitor_Command_Succ", root_.Path("normal.bat")},
                                   {"Monitor_Notify Mode", "smtp://127.0.0.1;monitor@localhost"},
                                   {"Monitor_Notify Pager", "admin@localhost"}}));
    ComPtr<IUser> pager =
        Entry("Gablet pager", with({{"Monitor_Command", "Def"},
                                    {"Monitor_Command_Succ", "Def"},
                                    {"Monitor_Notify Mode", "http://127.0.0.1:8088/pager?msg=%s&num=%s"},
                                    {"Monitor_Notify Pager", "5550100"}}));
    ASSERT_TRUE(mail && pager);
    ASSERT_TRUE(PollUntil([&] { return web_->Requests().size() >= 4; })) << Logs();
    EXPECT_EQ(Text(mail.get(), "Monitor_Result"), "Ok");

    web_->Stop();
    // Failures counted up past the maximum: the recovery command ran on failures 4 and 5 only.
    ASSERT_TRUE(PollUntil([&] {
        return ReadFile(ServiceLog()).find("Monitor [Gablet mail]: Fail Times:[7]") != std::string::npos;
    })) << Logs();
    EXPECT_EQ(Text(mail.get(), "Monitor_Result"), "Fail");
    EXPECT_EQ(ReadFile(recovered), "recover\nrecover\n");
    EXPECT_NE(ReadFile(PluginLog())
                  .find("Web Monitor Excute Command [" + root_.Path("recover.bat") + "] Successful"),
              std::string::npos)
        << Logs();
    // Notifications from failure 4 on: a mail delivered to the MTA, a pager call seen by the gateway.
    ASSERT_TRUE(PollUntil([&] { return !mta.Messages().empty(); })) << Logs();
    EXPECT_NE(mta.Messages().front().find("web down"), std::string::npos) << mta.Messages().front();
    ASSERT_TRUE(PollUntil([&] {
        for (const auto& request : gateway.Requests()) {
            if (request.uri.starts_with("/pager") &&
                kaldera::test::QueryValue(request.uri, "num") == "5550100") {
                return kaldera::test::PercentDecode(kaldera::test::QueryValue(request.uri, "msg")) ==
                       "web down";
            }
        }
        return false;
    })) << Logs();

    // The server back: the next check passes and the return-to-normal command runs once.
    ASSERT_TRUE(web_->Start()) << web_->ErrorLog();
    ASSERT_TRUE(PollUntil([&] { return Text(mail.get(), "Monitor_Result") == "Ok"; })) << Logs();
    ASSERT_TRUE(PollUntil([&] { return ReadFile(normal) == "normal\n"; })) << Logs();
    const std::size_t requests = web_->Requests().size();
    ASSERT_TRUE(PollUntil([&] { return web_->Requests().size() >= requests + 4; })) << Logs();
    EXPECT_EQ(ReadFile(normal), "normal\n");
    EXPECT_EQ(ReadFile(recovered), "recover\nrecover\n");
    EXPECT_NE(ReadFile(PluginLog()).find("Work Begin Normal"), std::string::npos);
}

TEST_F(MonitoringE2E, DefaultRecoveryStartsHobnailWhichRestartsTheWebServer) {
    // The entry keeps the plug-in's own recovery command, "Hobnail.exe", started from Carrack's folder.
    ComPtr<IUser> entry = Entry("Gablet default", {{"Monitor_LogFile", PluginLog()},
                                                   {"Monitor_Parameter", "http://127.0.0.1/index.html"},
                                                   {"MonitorExt_SuccessFlag", "str:work ok"},
                                                   {"Monitor_InterVal (s)", "1"},
                                                   {"Monitor_FailTimes", "1"},
                                                   {"Monitor_MaxFailTimes", "3"},
                                                   {"Monitor_Notify Mode", "http://127.0.0.1:9/x?%s%s"}});
    ASSERT_TRUE(entry);
    EXPECT_EQ(Text(entry.get(), "Monitor_Command"), "Hobnail.exe");
    ASSERT_TRUE(PollUntil([&] { return Text(entry.get(), "Monitor_Result") == "Ok"; })) << Logs();
    web_->Stop();
    ASSERT_TRUE(PollUntil([&] {
        return ReadFile(PluginLog()).find("Web Monitor Excute Command [Hobnail.exe] Successful") !=
               std::string::npos;
    })) << Logs();
    // Hobnail asked the service command for the web server, which came back and passes again.
    ASSERT_TRUE(PollUntil([&] {
        return ReadFile(root_.Path("service.calls")).find("nginx start") != std::string::npos;
    })) << Logs();
    ASSERT_TRUE(PollUntil([&] {
        return ReadFile(ServiceLog()).find("Fail Times") != std::string::npos &&
               Text(entry.get(), "Monitor_Result") == "Ok";
    })) << Logs();
}

TEST_F(MonitoringE2E, SilentServerTimesOutAndTheProbeEndsSoonAfter) {
    const kaldera::test::LoopbackListener silent(8081, 64);
    ASSERT_TRUE(silent.listening());
    ComPtr<IUser> entry = Entry("Gablet silent", {{"Monitor_LogFile", PluginLog()},
                                                  {"Monitor_Parameter", "http://127.0.0.1:8081/"},
                                                  {"MonitorExt_SuccessFlag", "str:"},
                                                  {"Monitor_InterVal (s)", "3"},
                                                  {"Monitor_Timeout (s)", "1"},
                                                  {"Monitor_FailTimes", "100"},
                                                  {"Monitor_MaxFailTimes", "100"}});
    ASSERT_TRUE(entry);
    ASSERT_TRUE(PollUntil([&] { return Text(entry.get(), "Monitor_Result") == "Timeout"; })) << Logs();
    // The abandoned probe ends by its own deadline: its failure line follows.
    ASSERT_TRUE(PollUntil([&] {
        return ReadFile(PluginLog()).find("[Gablet silent]Web Succ Flag is Wrong and Ret Size = [0]") !=
               std::string::npos;
    })) << Logs();
}

// A server that answers with interim heads for ever: its entry is reported failed within its
// time-out, every check of it, while an entry on a healthy page keeps its schedule; and the service
// spends on it about what it spends on an entry whose port refuses (ratio with wide headroom: a
// probe that never ended would spin a processor for the whole window, tens of times more).
TEST_F(MonitoringE2E, EndlessInterimAnswersFailOnTimeAtTheCostOfARefusedPort) {
    EndlessInterimPeer hostile_peer(8082);
    ASSERT_TRUE(hostile_peer.listening());
    const std::vector<std::pair<std::string, std::string>> every_second = {
        {"Monitor_LogFile", PluginLog()}, {"MonitorExt_SuccessFlag", "str:work ok"},
        {"Monitor_InterVal (s)", "1"},    {"Monitor_Timeout (s)", "3"},
        {"Monitor_FailTimes", "1000"},    {"Monitor_MaxFailTimes", "1000"}};
    auto with_url = [&](const std::string& url) {
        auto items = every_second;
        items.emplace_back("Monitor_Parameter", url);
        return items;
    };
    ComPtr<IUser> healthy = Entry("Gablet healthy", with_url("http://127.0.0.1/index.html"));
    ComPtr<IUser> hostile = Entry("Gablet hostile", with_url("http://127.0.0.1:8082/"));
    ASSERT_TRUE(healthy && hostile);
    ASSERT_TRUE(PollUntil([&] { return Text(hostile.get(), "Monitor_Result") == "Fail"; })) << Logs();
    ASSERT_TRUE(PollUntil([&] { return Text(healthy.get(), "Monitor_Result") == "Ok"; })) << Logs();

    constexpr auto kWindow = std::chrono::seconds(30);
    struct Window {
        long ticks;
        std::size_t healthy_checks;
        int hostile_checks;
        bool timed_out;
    };
    auto measure = [&] {
        const long ticks = ServiceTicks();
        const std::size_t requests = web_->Requests().size();
        const int connections = hostile_peer.connections();
        bool timed_out = false;
        for (auto end = std::chrono::steady_clock::now() + kWindow; std::chrono::steady_clock::now() < end;) {
            timed_out = timed_out || Text(hostile.get(), "Monitor_Result") == "Timeout";
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return Window{ServiceTicks() - ticks, web_->Requests().size() - requests,
                      hostile_peer.connections() - connections, timed_out};
    };
    const Window endless = measure();
    EXPECT_FALSE(endless.timed_out) << Logs();
    EXPECT_EQ(Text(hostile.get(), "Monitor_Result"), "Fail");
    // About thirty checks each in the window; half of them at least.
    EXPECT_GE(endless.healthy_checks, 15u);
    EXPECT_GE(endless.hostile_checks, 15);

    // The same run with the hostile entry on a port that refuses.
    ASSERT_EQ(hostile->put_InfoVal(Bstr("Monitor_Parameter"), Variant("http://127.0.0.1:1/")), S_OK);
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const Window refused = measure();
    ASSERT_GE(endless.ticks, 0);
    ASSERT_GE(refused.ticks, 0);
    const long hz = sysconf(_SC_CLK_TCK);
    EXPECT_LE(endless.ticks, 4 * refused.ticks + hz)
        << "ticks with the endless server " << endless.ticks << ", with the refused port " << refused.ticks;
}

}  // namespace
