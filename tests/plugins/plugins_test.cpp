// The monitor plug-in modules as the service uses them: registered with DllRegisterServer, created by
// CLSID, driven through IWatchmere against real servers in the private network namespace.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "interfaces/plugins.h"
#include "interfaces/registration.h"
#include "interfaces/tallowin.h"
#include "platform/base/locations.h"
#include "platform/com/activation.h"
#include "platform/com/module.h"
#include "platform/registry/registry.h"
#include "plugins/common/testing/fake_user.h"
#include "tests/support/peers/aiosmtpd.h"
#include "tests/support/peers/dovecot.h"
#include "tests/support/peers/nginx.h"
#include "tests/support/peers/postfix.h"
#include "tests/support/test_support.h"

namespace {

using kaldera::com::Bstr;
using kaldera::com::ComPtr;
using kaldera::com::MakeObject;
using kaldera::com::Variant;
using kaldera::plugins::testing::FakeUser;
using kaldera::test::ReadFile;
using kaldera::test::WriteFile;
using Clock = std::chrono::steady_clock;

constexpr const char* kPluginTree = "SOFTWARE\\Brenholt\\KALDERA\\Services\\Tallowin\\Plugin";

std::string ModulePath(const PluginIdentity& plugin) {
    return std::string(KALDERA_PROGRAM_DIR) + "/" + plugin.module + ".so";
}

bool KeyExists(kaldera::reg::Root root, const std::string& path) {
    kaldera::reg::Key key;
    return key.Open(root, path) == kaldera::reg::ERROR_SUCCESS;
}

// A private root with the service's plug-in tree, a plug-in registered in it, and an entry whose log
// goes to the root's folder.
class PluginTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(kaldera::MakeDirectories(kaldera::TraceLogDirectory()));
        kaldera::reg::Key tree;
        ASSERT_EQ(tree.Create(kaldera::reg::HKEY_LOCAL_MACHINE,
                              std::string(kPluginTree) + "\\" + kMonitorFunctionID),
                  kaldera::reg::ERROR_SUCCESS);
    }

    // Registers the module, creates its object by CLSID and runs Init on the entry.
    ComPtr<IWatchmere> Load(const PluginIdentity& plugin) {
        std::string error;
        EXPECT_EQ(kaldera::com::RegisterServerModule(ModulePath(plugin), false, &error), S_OK) << error;
        ComPtr<IWatchmere> monitor;
        EXPECT_EQ(
            CoCreateInstance(plugin.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IWatchmere, monitor.PutVoid()),
            S_OK);
        if (monitor) {
            user_->Set("Monitor_LogFile", Log());
            EXPECT_EQ(monitor->Init(user_.get()), S_OK);
        }
        return monitor;
    }
    std::string Log() const { return root_.Path("plugin.log"); }
    std::string LogText() const { return ReadFile(Log()); }
    bool Logged(const std::string& text) const { return LogText().find(text) != std::string::npos; }

    kaldera::test::TempRoot root_;
    ComPtr<FakeUser> user_ = MakeObject<FakeUser>("probe");
};

// --- registration and module boundaries ---

class RegistrationTest : public PluginTest, public ::testing::WithParamInterface<const PluginIdentity*> {};

TEST_P(RegistrationTest, RegisterWritesRecordAndClassUnregisterRemovesBoth) {
    const PluginIdentity& plugin = *GetParam();
    const std::string clsid = kaldera::com::GuidToString(plugin.clsid);
    const std::string record = std::string(kPluginTree) + "\\" + kMonitorFunctionID + "\\" + clsid;
    ASSERT_EQ(kaldera::com::RegisterServerModule(ModulePath(plugin), false), S_OK);
    kaldera::reg::Key key;
    ASSERT_EQ(key.Open(kaldera::reg::HKEY_LOCAL_MACHINE, record), kaldera::reg::ERROR_SUCCESS);
    EXPECT_EQ(key.StringOr("PluginName", "?"), plugin.module);
    key.Close();
    kaldera::reg::Key server;
    ASSERT_EQ(server.Open(kaldera::reg::HKEY_CLASSES_ROOT, "CLSID\\" + clsid + "\\InprocServer32"),
              kaldera::reg::ERROR_SUCCESS);
    EXPECT_EQ(server.StringOr("", "?"), ModulePath(plugin));
    EXPECT_EQ(server.StringOr("ThreadingModel", "?"), "Both");
    server.Close();

    ASSERT_EQ(kaldera::com::RegisterServerModule(ModulePath(plugin), true), S_OK);
    EXPECT_FALSE(KeyExists(kaldera::reg::HKEY_LOCAL_MACHINE, record));
    EXPECT_TRUE(
        KeyExists(kaldera::reg::HKEY_LOCAL_MACHINE, std::string(kPluginTree) + "\\" + kMonitorFunctionID));
    EXPECT_FALSE(KeyExists(kaldera::reg::HKEY_CLASSES_ROOT, "CLSID\\" + clsid));
}

TEST_P(RegistrationTest, OnlyTheComEntryPointsAreVisible) {
    void* module = dlopen(ModulePath(*GetParam()).c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    for (const char* exported :
         {"DllGetClassObject", "DllCanUnloadNow", "DllRegisterServer", "DllUnregisterServer"}) {
        EXPECT_NE(dlsym(module, exported), nullptr) << exported;
    }
    // The plug-in's own trace log and clients must not meet the service's or another plug-in's.
    for (const char* hidden : {"WriteTraceLog", "SetTraceLogFileName", "_ZN11CClientPOP3C1Ej",
                               "_ZN11CClientSMTPC1Ev", "_ZN8CClientWSC1Ev"}) {
        EXPECT_EQ(dlsym(module, hidden), nullptr) << hidden;
    }
    dlclose(module);
}

TEST_P(RegistrationTest, PopLogsTheRegisterResult) {
    const PluginIdentity& plugin = *GetParam();
    ASSERT_TRUE(Load(plugin));  // registered once; Init pointed the module's log at this test's file
    ASSERT_EQ(kaldera::com::RegisterServerModule(ModulePath(plugin), false), S_OK);
    EXPECT_EQ(Logged("Register Plugin Res = 0\n"), &plugin == &kInkhornIdentity) << LogText();
}

INSTANTIATE_TEST_SUITE_P(Modules, RegistrationTest,
                         ::testing::Values(&kInkhornIdentity, &kGabletIdentity, &kDovecourtIdentity),
                         [](const auto& info) { return std::string(info.param->module); });

// --- Gablet ---

const char kWelcome[] = "<html><body><h1>Server Work OK !</h1> WELCOME to the watched page</body></html>\n";

long ByteSumLowered(const std::string& text) {
    long sum = 0;
    for (unsigned char c : text) {
        sum += std::tolower(c);
    }
    return sum;
}

using SilentListener = kaldera::test::LoopbackListener;

// Answers one request with a header promising 100 bytes, then sends one byte a second.
class Dripper {
public:
    explicit Dripper(int port) : listener_(port) {
        thread_ = std::thread([this] {
            const int client = accept(listener_.fd(), nullptr, nullptr);
            if (client < 0) {
                return;
            }
            const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n";
            (void)send(client, head.data(), head.size(), MSG_NOSIGNAL);
            while (!stop_ && send(client, "x", 1, MSG_NOSIGNAL) == 1) {
                for (int i = 0; i < 10 && !stop_; ++i) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                }
            }
            close(client);
        });
    }
    ~Dripper() {
        stop_ = true;
        shutdown(listener_.fd(), SHUT_RDWR);
        thread_.join();
    }
    Dripper(const Dripper&) = delete;
    Dripper& operator=(const Dripper&) = delete;
    bool ok() const { return listener_.listening(); }

private:
    SilentListener listener_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class GabletTest : public PluginTest {
protected:
    void SetUp() override {
        KALDERA_REQUIRE_NETNS();
        KALDERA_REQUIRE_PROGRAM("nginx");
        PluginTest::SetUp();
        kaldera::test::NginxConfig config;
        config.serverDirectives =
            "location = /old { return 302 /index.html; }\n"
            "error_page 404 /missing.html;\n"
            "location = /missing.html { internal; }\n";
        nginx_ = std::make_unique<kaldera::test::NginxPeer>(root_.Path("nginx"), config);
        nginx_->WriteDocument("index.html", kWelcome);
        nginx_->WriteDocument("missing.html", "Server Work OK ! (but not here)");
        nginx_->WriteDocument("nul.html", std::string("ab\0Server Work OK !", 19));
        ASSERT_TRUE(nginx_->Start()) << nginx_->ErrorLog();
        monitor_ = Load(kGabletIdentity);
        ASSERT_TRUE(monitor_);
    }

    HRESULT Check(const std::string& url, const std::string& flag) {
        user_->Set("Monitor_Parameter", url);
        user_->Set("MonitorExt_SuccessFlag", flag);
        return monitor_->Monitor(user_.get());
    }

    std::unique_ptr<kaldera::test::NginxPeer> nginx_;
    ComPtr<IWatchmere> monitor_;
};

TEST_F(GabletTest, InitDeclaresTheWebItems) {
    EXPECT_EQ(user_->Declared(),
              (std::vector<std::string>{"MonitorExt_SuccessFlag", "Monitor_Parameter", "Monitor_Command"}));
    EXPECT_EQ(user_->Text("MonitorExt_SuccessFlag"), "Server Work OK !");
    EXPECT_EQ(user_->Text("Monitor_Command"), "Hobnail.exe");
    // The declared flag matches no form: an entry never edited fails its check.
    user_->Set("Monitor_Parameter", "http://127.0.0.1/index.html");
    EXPECT_EQ(monitor_->Monitor(user_.get()), E_FAIL);
    EXPECT_TRUE(
        Logged("[probe]Web Succ Flag is Wrong and Ret Size = [" + std::to_string(sizeof kWelcome - 1) + "]"))
        << LogText();
}

TEST_F(GabletTest, FlagsOnTwoServers) {
    KALDERA_REQUIRE_PROGRAM("/usr/bin/python3");
    const std::string docs = root_.Path("python-docs");
    WriteFile(docs + "/index.html", kWelcome);
    kaldera::test::Peer python(
        {"/usr/bin/python3", "-m", "http.server", "8080", "--bind", "127.0.0.1", "--directory", docs},
        root_.Path("python.log"));
    ASSERT_TRUE(python.WaitForTcpPort(8080, std::chrono::seconds(20)));

    const std::string page = kWelcome;
    const long size = static_cast<long>(page.size());
    const long sum = ByteSumLowered(page);
    struct Case {
        std::string flag;
        HRESULT result;
    };
    const Case cases[] = {
        {"SIZE:" + std::to_string(size), S_OK},
        {"size:" + std::to_string(size + 1), S_OK},
        {"size:" + std::to_string(size - 2), E_FAIL},
        {"STR:welcome TO THE", S_OK},
        {"str:goodbye", E_FAIL},
        {"SUM:" + std::to_string(sum - 1), S_OK},
        {"sum:" + std::to_string(sum + 5), E_FAIL},
        {"str:", S_OK},
        {"abc", E_FAIL},
        {"Default Flag", E_FAIL},
    };
    for (const char* base : {"http://127.0.0.1/index.html", "http://127.0.0.1:8080/index.html"}) {
        for (const Case& c : cases) {
            EXPECT_EQ(Check(base, c.flag), c.result) << base << " " << c.flag;
        }
    }
    EXPECT_TRUE(Logged("Check sum error:Sum = " + std::to_string(sum))) << LogText();
    const auto requests = nginx_->Requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().userAgent, "Web");
}

TEST_F(GabletTest, NulRedirectAndErrorPages) {
    // The page ends at its first NUL: 2 characters, and the text after the NUL is not seen.
    EXPECT_EQ(Check("http://127.0.0.1/nul.html", "size:2"), S_OK);
    EXPECT_EQ(Check("http://127.0.0.1/nul.html", "str:server work"), E_FAIL);
    // A redirect is followed to the page.
    EXPECT_EQ(Check("http://127.0.0.1/old", "str:welcome"), S_OK);
    // A 404 page fails even though its body holds the flag.
    EXPECT_EQ(Check("http://127.0.0.1/nothere", "str:server work ok"), E_FAIL);
    EXPECT_TRUE(Logged("The server answered with HTTP status 404")) << LogText();
    EXPECT_TRUE(Logged("[probe]Web Succ Flag is Wrong and Ret Size = [0]")) << LogText();
}

TEST_F(GabletTest, UnreachableAndMalformedTargetsFailWithSizeZero) {
    for (const char* url : {"http://127.0.0.1:81/", "not a url", "Def", "ftp://127.0.0.1/x", ""}) {
        const std::string before = LogText();
        EXPECT_EQ(Check(url, "str:"), E_FAIL) << url;
        const std::string added = LogText().substr(before.size());
        EXPECT_NE(added.find("[probe]Web Succ Flag is Wrong and Ret Size = [0]"), std::string::npos) << added;
    }
    EXPECT_EQ(monitor_->Monitor(nullptr), E_POINTER);
}

TEST_F(GabletTest, MissingAndWrongTypeItemsUseDefaults) {
    ComPtr<FakeUser> bare = MakeObject<FakeUser>("bare");  // never initialised: no items at all
    EXPECT_EQ(monitor_->Monitor(bare.get()), E_FAIL);
    ComPtr<FakeUser> odd = MakeObject<FakeUser>("odd");
    odd->Set("Monitor_Parameter", Variant(static_cast<IDispatch*>(nullptr)));
    odd->Set("MonitorExt_SuccessFlag", Variant(LONG{5}));
    odd->Set("Monitor_Timeout (s)", "ten");
    EXPECT_EQ(monitor_->Monitor(odd.get()), E_FAIL);
    EXPECT_TRUE(Logged("Get Service User Parameter Exception")) << LogText();
}

TEST_F(GabletTest, AHugePageIsReadOnlyUpToTheCap) {
    nginx_->WriteDocument("huge.html", std::string(40u << 20, 'a'));
    EXPECT_EQ(Check("http://127.0.0.1/huge.html", "size:16777216"), S_OK);
}

TEST_F(GabletTest, SilentAndDrippingServersEndByTheDeadline) {
    SilentListener silent(8081);
    Dripper dripper(8082);
    ASSERT_TRUE(silent.listening());
    ASSERT_TRUE(dripper.ok());
    user_->Set("Monitor_Timeout (s)", "2");
    for (const char* url : {"http://127.0.0.1:8081/", "http://127.0.0.1:8082/"}) {
        const auto start = Clock::now();
        EXPECT_EQ(Check(url, "str:x"), E_FAIL) << url;
        const auto took = Clock::now() - start;
        EXPECT_GE(took, std::chrono::milliseconds(1500)) << url;
        EXPECT_LT(took, std::chrono::seconds(15)) << url;  // the deadline, not a fetch time-out of minutes
    }
}

TEST_F(GabletTest, OneObjectServesManyThreadsAtOnce) {
    user_->Set("Monitor_Parameter", "http://127.0.0.1/index.html");
    user_->Set("MonitorExt_SuccessFlag", "str:welcome");
    std::atomic<int> passed{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 16; ++i) {
        threads.emplace_back([&] {
            for (int j = 0; j < 5; ++j) {
                passed += monitor_->Monitor(user_.get()) == S_OK ? 1 : 0;
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(passed.load(), 80);
}

// --- Inkhorn ---

// A password that must never be seen in a log.
constexpr const char* kVaultPass = "S3cr3t-Quill";

class InkhornTest : public PluginTest {
protected:
    void SetUp() override {
        KALDERA_REQUIRE_NETNS();
        KALDERA_REQUIRE_PROGRAM("dovecot");
        PluginTest::SetUp();
        dovecot_ = std::make_unique<kaldera::test::DovecotPeer>(
            root_.Path("dovecot"), std::vector<kaldera::test::DovecotUser>{
                                       {"full", "secret"}, {"empty", "secret"}, {"vault", kVaultPass}});
        dovecot_->AddMessage("full", "From: a@b\r\nSubject: hi\r\n\r\nbody\r\n");
        dovecot_->AddMessage("vault", "From: a@b\r\nSubject: hi\r\n\r\nbody\r\n");
        ASSERT_TRUE(dovecot_->Start()) << dovecot_->Log();
        monitor_ = Load(kInkhornIdentity);
        ASSERT_TRUE(monitor_);
        user_->Set("Monitor_Parameter", "127.0.0.1");
    }
    HRESULT Check(const std::string& account, const std::string& password) {
        user_->Set("MonitorExt_PopAccount", account);
        user_->Set("MonitorExt_PopPass", password);
        return monitor_->Monitor(user_.get());
    }
    std::unique_ptr<kaldera::test::DovecotPeer> dovecot_;
    ComPtr<IWatchmere> monitor_;
};

TEST_F(InkhornTest, MailboxWithMailPassesEmptyOrWrongPasswordFails) {
    EXPECT_EQ(user_->Declared(), (std::vector<std::string>{"MonitorExt_PopAccount", "MonitorExt_PopPass"}));
    EXPECT_EQ(user_->Text("MonitorExt_PopAccount"), "PopAccount");
    EXPECT_EQ(user_->Text("MonitorExt_PopPass"), "FennelQuill");

    EXPECT_EQ(Check("full", "secret"), S_OK);
    EXPECT_EQ(Check("empty", "secret"), E_FAIL);
    EXPECT_TRUE(Logged("Mail number [0]\n")) << LogText();
    EXPECT_EQ(Check("full", "wrong"), E_FAIL);
    EXPECT_TRUE(Logged("Connect Pop3[127.0.0.1],User[full],Pass[****]Fail\n")) << LogText();
}

TEST_F(InkhornTest, ChecksRunInParallelOnOneObject) {
    user_->Set("MonitorExt_PopAccount", "full");
    user_->Set("MonitorExt_PopPass", "secret");
    std::atomic<int> passed{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] { passed += monitor_->Monitor(user_.get()) == S_OK ? 1 : 0; });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(passed.load(), 8);
}

TEST_F(InkhornTest, StoppedServerFailsByItsDeadline) {
    dovecot_->Stop();
    user_->Set("Monitor_Timeout (s)", "2");
    EXPECT_EQ(Check("full", "secret"), E_FAIL);
    EXPECT_TRUE(Logged("Connect Pop3[127.0.0.1],User[full],Pass[****]Fail")) << LogText();
}

// Every line the plug-ins write while a POP3 probe passes, is refused a wrong password and fails on a
// stopped server or on a server typed as a URL with its password (SMTP too), a notification goes out and
// fails, a recovery command fails and a web fetch fails, with credentials in each text that can hold them:
// none carries a secret.
TEST_F(InkhornTest, NoSecretReachesTheLog) {
    const std::string secret = kVaultPass;
    ComPtr<IWatchmere> web = Load(kGabletIdentity);  // logs to the same file
    ASSERT_TRUE(web);

    // With the default time-out: dovecot refuses a wrong password only after its failure delay (2 s).
    user_->Set("Monitor_Parameter", "127.0.0.1");
    EXPECT_EQ(Check("vault", secret), S_OK);
    // A wrong password is a secret too (an old or mistyped one): it holds the right one, so the scan
    // below finds either.
    EXPECT_EQ(Check("vault", secret + "-before"), E_FAIL);
    user_->Set("Monitor_Timeout (s)", "2");

    user_->Set("Monitor_Notify Msg", "mail down");
    user_->Set("Monitor_Notify Pager", "5550100");
    user_->Set("Monitor_Notify Mode",
               "http://gate:" + secret + "@127.0.0.1:9/send?password=" + secret + "&msg=%s&num=%s");
    EXPECT_EQ(monitor_->Notify(user_.get()), S_OK);
    user_->Set("Monitor_Notify Mode", "ftp://gate:" + secret + "@127.0.0.1/");
    EXPECT_EQ(monitor_->Notify(user_.get()), E_FAIL);

    user_->Set("Monitor_Command", "recover.bat http://admin:" + secret + "@127.0.0.1/ --password=" + secret);
    EXPECT_EQ(monitor_->ExcuteCommand(user_.get()), S_OK);

    user_->Set("Monitor_Parameter", "http://admin:" + secret + "@127.0.0.1:81/");
    user_->Set("MonitorExt_SuccessFlag", "str:");
    EXPECT_EQ(web->Monitor(user_.get()), E_FAIL);

    // A server typed as a URL with its password, to either mail plug-in.
    user_->Set("Monitor_Parameter", "pop://vault:" + secret + "@127.0.0.1");
    EXPECT_EQ(Check("vault", secret), E_FAIL);
    ComPtr<IWatchmere> smtp = Load(kDovecourtIdentity);
    ASSERT_TRUE(smtp);
    user_->Set("Monitor_Parameter", "smtp://relay:" + secret + "@127.0.0.1");
    EXPECT_EQ(smtp->Monitor(user_.get()), E_FAIL);

    dovecot_->Stop();
    user_->Set("Monitor_Parameter", "127.0.0.1");
    EXPECT_EQ(Check("vault", secret), E_FAIL);

    const std::string log = LogText();
    EXPECT_EQ(log.find(secret), std::string::npos) << log;
    for (const char* line : {
             "Send Notify Successful:[Mode:http://gate:****@127.0.0.1:9/send?password=****&msg=%s&num=%s] "
             "To5550100 Msg:mail down",
             "Send Notify Fail:[Mode:ftp://gate:****@127.0.0.1/] To5550100 Msg:mail down",
             "Pop3 Monitor Excute Command [recover.bat http://admin:****@127.0.0.1/ --password=****] Fail\n",
             "[probe]Web Succ Flag is Wrong and Ret Size = [0]",
             "POP3:: ConnectPOP3(), Fail. User = vault, p_code = **** invalid\r\n",
             "Connect Pop3[127.0.0.1],User[vault],Pass[****]Fail\n",
             "Connect Pop3[pop://vault:****@127.0.0.1],User[vault],Pass[****]Fail\n",
             "Connect SMTP[smtp://relay:****@127.0.0.1] Fail",
         }) {
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    }
}

// --- Dovecourt ---

class DovecourtTest : public PluginTest {
protected:
    void SetUp() override {
        KALDERA_REQUIRE_NETNS();
        PluginTest::SetUp();
        monitor_ = Load(kDovecourtIdentity);
        ASSERT_TRUE(monitor_);
        user_->Set("Monitor_Parameter", "127.0.0.1");
        user_->Set("MonitorExt_From", "watch@example.org");
        user_->Set("MonitorExt_To", "admin@example.org");
    }
    ComPtr<IWatchmere> monitor_;
};

std::vector<std::string> Verbs(const std::vector<std::string>& lines) {
    std::vector<std::string> verbs;
    for (const std::string& line : lines) {
        verbs.push_back(line.substr(0, line.find_first_of(" :\r")));
    }
    return verbs;
}

TEST_F(DovecourtTest, DryRunWithoutData) {
    KALDERA_REQUIRE_PROGRAM("/usr/bin/python3");
    EXPECT_EQ(user_->Declared(), (std::vector<std::string>{"MonitorExt_From", "MonitorExt_To"}));
    kaldera::test::AiosmtpdPeer smtp(root_.Path("aiosmtpd"));
    ASSERT_TRUE(smtp.Start()) << smtp.Log();
    EXPECT_EQ(monitor_->Monitor(user_.get()), S_OK);
    const auto lines = smtp.ClientLines();
    EXPECT_EQ(Verbs(lines), (std::vector<std::string>{"HELO", "MAIL", "RCPT", "QUIT"}));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_NE(lines[1].find("<watch@example.org>"), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find("<admin@example.org>"), std::string::npos) << lines[2];
    EXPECT_TRUE(smtp.Messages().empty());
}

TEST_F(DovecourtTest, RefusalsGiveTheClientsCodes) {
    KALDERA_REQUIRE_PROGRAM("/usr/bin/python3");
    struct Case {
        const char* name;
        kaldera::test::AiosmtpdConfig config;
        std::string line;
    };
    kaldera::test::AiosmtpdConfig refuse_sender;
    refuse_sender.mailReply = "550 sender refused";
    kaldera::test::AiosmtpdConfig refuse_receiver;
    refuse_receiver.rcptReplies["*"] = "550 no such user";
    const Case cases[] = {
        {"sender", refuse_sender, "Error Send From[watch@example.org][-210]\n"},
        {"receiver", refuse_receiver, "Error Send To[admin@example.org][-211]\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kaldera::test::AiosmtpdPeer smtp(root_.Path(std::string("aiosmtpd-") + c.name), c.config);
        ASSERT_TRUE(smtp.Start()) << smtp.Log();
        EXPECT_EQ(monitor_->Monitor(user_.get()), E_FAIL);
        EXPECT_TRUE(Logged(c.line)) << LogText();
        const auto verbs = Verbs(smtp.ClientLines());
        ASSERT_FALSE(verbs.empty());
        EXPECT_EQ(verbs.back(), "QUIT");
        EXPECT_EQ(std::count(verbs.begin(), verbs.end(), "DATA"), 0);
    }
}

TEST_F(DovecourtTest, PostfixSinkSeesNoDataAndRefusedConnectionFails) {
    KALDERA_REQUIRE_PROGRAM("smtp-sink");
    {
        kaldera::test::SmtpSinkPeer sink(root_.Path("sink"));
        ASSERT_TRUE(sink.Start()) << sink.Log();
        EXPECT_EQ(monitor_->Monitor(user_.get()), S_OK);
        sink.Stop();
        const std::string log = sink.Log();
        EXPECT_EQ(log.find("DATA"), std::string::npos) << log;
    }
    // Nothing listens on port 25 now.
    EXPECT_EQ(monitor_->Monitor(user_.get()), E_FAIL);
    EXPECT_TRUE(Logged("Connect SMTP[127.0.0.1] Fail")) << LogText();
}

}  // namespace
