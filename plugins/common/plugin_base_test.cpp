// The plug-ins' common base: parameter reads, commands, notification, Init's frame, the registry
// record, with a test class on the base and a private registry and trace log.
#include "plugins/common/plugin_base.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "interfaces/registration.h"
#include "interfaces/results.h"
#include "platform/base/locations.h"
#include "platform/registry/registry.h"
#include "plugins/common/testing/fake_user.h"
#include "tests/support/test_support.h"
#include "tracelog/tracelog.h"

namespace kaldera::plugins {
namespace {

using kaldera::com::Bstr;
using kaldera::com::ComPtr;
using kaldera::com::MakeObject;
using kaldera::com::Variant;
using testing::FakeUser;

constexpr OwnParameter kOwn[] = {{"MonitorExt_A", "first"}, {"MonitorExt_B", "second"}};

class SampleMonitor final : public MonitorPluginBase<SampleMonitor> {
public:
    static const PluginTraits& Traits() {
        static const PluginTraits traits{kGabletIdentity, "c:\\sample.log", "Smtp", kOwn, false};
        return traits;
    }
    HRESULT Monitor(IUser*) override { return S_OK; }
    std::string Name() const { return UserName(); }
};

class PluginBaseTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(MakeDirectories(TraceLogDirectory()));
        ASSERT_GT(SetTraceLogFileName(Trace().c_str()), 0);
    }
    std::string Trace() const { return root_.Path("trace.log"); }
    std::string Log() const { return kaldera::test::ReadFile(Trace()); }

    kaldera::test::TempRoot root_;
    ComPtr<FakeUser> user_ = MakeObject<FakeUser>("web one");
    ComPtr<SampleMonitor> plugin_ = MakeObject<SampleMonitor>();
};

TEST_F(PluginBaseTest, ParameterReaderGivesTextDefaultOrEmpty) {
    user_->Set("Text", "value");
    user_->Set("Number", Variant(LONG{42}));
    user_->Set("Object", Variant(static_cast<IDispatch*>(nullptr)));
    struct Case {
        const char* item;
        bool ok;
        const char* text;
    };
    for (const Case& c : {Case{"Text", true, "value"}, Case{"Number", true, "42"},
                          Case{"Missing", true, "Def"}, Case{"Object", false, ""}}) {
        SCOPED_TRACE(c.item);
        std::string out;
        EXPECT_EQ(GetServiceUserParameter(user_.get(), c.item, out, "Def"), c.ok);
        EXPECT_EQ(ReadParameter(user_.get(), c.item, "Def"), c.text);
    }
    EXPECT_EQ(ReadParameter(nullptr, "Text", "Def"), "");
    EXPECT_NE(Log().find("Get Service User Parameter Exception\n"), std::string::npos);
}

TEST_F(PluginBaseTest, LogFilePathsOfEntries) {
    const std::string dir = TraceLogDirectory();
    struct Case {
        std::string text;
        std::string path;
    };
    for (const Case& c :
         {Case{"c:\\gablet.log", dir + "/gablet.log"}, Case{"C:\\MailLog\\Tallowin", dir + "/Tallowin"},
          Case{"d:/x/web%d.log", dir + "/web%d.log"}, Case{"/var/tmp/a.log", "/var/tmp/a.log"},
          Case{"logs\\a.log", "logs/a.log"}}) {
        EXPECT_EQ(LogFilePath(c.text), c.path) << c.text;
    }
}

TEST_F(PluginBaseTest, ProbeDeadlineFollowsTheEntryTimeOut) {
    const auto now = std::chrono::steady_clock::now();
    user_->Set("Monitor_Timeout (s)", Variant(LONG{30}));
    EXPECT_GE(ProbeDeadline(user_.get()) - now, std::chrono::seconds(31));
    EXPECT_LT(ProbeDeadline(user_.get()) - now, std::chrono::seconds(40));
    for (const char* bad : {"0", "-5", "soon", ""}) {
        user_->Set("Monitor_Timeout (s)", bad);
        const auto deadline = ProbeDeadline(user_.get());
        const auto left = deadline - std::chrono::steady_clock::now();
        EXPECT_GT(left, std::chrono::milliseconds(1500)) << bad;
        EXPECT_LE(left, std::chrono::seconds(2)) << bad;
    }
}

TEST_F(PluginBaseTest, CommandsOfFiveOrMoreCharactersAreStarted) {
    for (const char* quiet : {"Def", "abc", "a.bt"}) {
        user_->Set("Monitor_Command", quiet);
        EXPECT_EQ(plugin_->ExcuteCommand(user_.get()), S_OK);
    }
    EXPECT_EQ(Log(), "");
    user_->Erase("Monitor_Command");  // the default "Def" starts nothing
    EXPECT_EQ(plugin_->ExcuteCommand(user_.get()), S_OK);
    EXPECT_EQ(Log(), "");
}

// The log line tells whether the command started, and names it as it was started (credentials
// masked): a script that is not there is a failure, not a shell that started and found nothing.
TEST_F(PluginBaseTest, CommandLinesTellWhatStartedAsItWasWritten) {
    const std::string marker = root_.Path("marker");
    const std::string script = root_.Path("Recover.bat");
    kaldera::test::WriteFile(script, "echo ran >> " + marker + "\n", 0644);
    ASSERT_TRUE(MakeDirectories(root_.Path("Folder.cmd")));
    struct Case {
        const char* item;
        std::string command;
        std::string line;  // after "Smtp Monitor Excute "
    };
    const Case cases[] = {
        {"Monitor_Command", "cmd.bat", "Command [cmd.bat] Fail\n"},  // the entries' defaults: no such scripts
        {"Monitor_Command_Succ", "succ.bat", "Succ Command [succ.bat] Fail\n"},
        {"Monitor_Command", "NoSuch.exe", "Command [NoSuch.exe] Fail\n"},
        {"Monitor_Command", root_.Path("recover.BAT"), "Command [" + root_.Path("recover.BAT") + "] Fail\n"},
        {"Monitor_Command", root_.Path("Folder.cmd"), "Command [" + root_.Path("Folder.cmd") + "] Fail\n"},
        {"Monitor_Command", root_.Path("Gone.bat") + " --password=S3cr3t",
         "Command [" + root_.Path("Gone.bat") + " --password=****] Fail\n"},
        {"Monitor_Command_Succ", script + " Now", "Succ Command [" + script + " Now] Successful\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        user_->Set(c.item, c.command);
        const std::size_t before = Log().size();
        EXPECT_EQ(std::string(c.item) == "Monitor_Command" ? plugin_->ExcuteCommand(user_.get())
                                                           : plugin_->NotifySucc(user_.get()),
                  S_OK);
        EXPECT_NE(Log().find("Smtp Monitor Excute " + c.line, before), std::string::npos) << Log();
    }
    EXPECT_EQ(Log().find("S3cr3t"), std::string::npos) << Log();
    EXPECT_NE(Log().find("Work Begin Normal\n"), std::string::npos);
    ASSERT_TRUE(kaldera::test::PollUntil([&] { return !kaldera::test::ReadFile(marker).empty(); }));
    EXPECT_EQ(kaldera::test::ReadFile(marker), "ran\n");  // only the script that was there ran
}

TEST_F(PluginBaseTest, NotifyReportsTheChannelsResult) {
    // Nothing set: the default pager mode with the default (empty) recipient sends nothing, successfully.
    EXPECT_EQ(plugin_->Notify(user_.get()), S_OK);
    EXPECT_NE(Log().find("Send Notify Successful:[Mode:http://Pager%s,%s] To Msg:Def Msg"), std::string::npos)
        << Log();
    user_->Set("Monitor_Notify Mode", "gopher://x");
    user_->Set("Monitor_Notify Pager", "555");
    user_->Set("Monitor_Notify Msg", "down");
    EXPECT_EQ(plugin_->Notify(user_.get()), E_FAIL);
    EXPECT_NE(Log().find("Send Notify Fail:[Mode:gopher://x] To555 Msg:down"), std::string::npos) << Log();
    // A mode's credentials are not logged.
    user_->Set("Monitor_Notify Mode", "gopher://gate:S3cr3t@gw/?password=S3cr3t&m=%s&n=%s");
    EXPECT_EQ(plugin_->Notify(user_.get()), E_FAIL);
    EXPECT_NE(Log().find("Send Notify Fail:[Mode:gopher://gate:****@gw/?password=****&m=%s&n=%s] To555"),
              std::string::npos)
        << Log();
    EXPECT_EQ(Log().find("S3cr3t"), std::string::npos) << Log();
}

TEST_F(PluginBaseTest, InitDeclaresOnceAndAlwaysSetsTheLogFile) {
    user_->Set("MonitorExt_A", "edited");
    EXPECT_EQ(plugin_->Init(user_.get()), S_OK);
    EXPECT_EQ(user_->Declared(), (std::vector<std::string>{"MonitorExt_A", "MonitorExt_B"}));
    EXPECT_EQ(user_->Text("MonitorExt_A"), "first");  // the default overwrites a value set before
    EXPECT_EQ(plugin_->Name(), "web one");
    WriteTraceLog("after first init");
    EXPECT_TRUE(kaldera::test::ReadFile(TraceLogDirectory() + "/sample.log").find("after first init") !=
                std::string::npos);

    user_->Set("MonitorExt_A", "edited");
    user_->Set("Monitor_LogFile", root_.Path("entry.log"));
    EXPECT_EQ(plugin_->Init(user_.get()), S_OK);
    EXPECT_EQ(user_->Declared().size(), 2u);
    EXPECT_EQ(user_->Text("MonitorExt_A"), "edited");
    EXPECT_EQ(user_->UserNameReads(), 1);
    WriteTraceLog("after second init");
    EXPECT_NE(kaldera::test::ReadFile(root_.Path("entry.log")).find("after second init"), std::string::npos);
}

TEST_F(PluginBaseTest, ConcurrentFirstInitsDeclareOnce) {
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] { (void)plugin_->Init(user_.get()); });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(user_->Declared().size(), 2u);
    EXPECT_EQ(user_->UserNameReads(), 1);
    EXPECT_EQ(plugin_->Name(), "web one");
}

TEST_F(PluginBaseTest, IdentityStrings) {
    Bstr name, function, id;
    ASSERT_EQ(plugin_->get_PluginName(name.Put()), S_OK);
    ASSERT_EQ(plugin_->get_FunctionID(function.Put()), S_OK);
    ASSERT_EQ(plugin_->get_PluginID(id.Put()), S_OK);
    EXPECT_EQ(name.utf8(), "Gablet");
    EXPECT_EQ(function.utf8(), "{584A0822-C255-11D3-9CCC-00A0246E266E}");
    EXPECT_EQ(id.utf8(), "{7F232657-C96C-11D3-9CCD-00A0246E266E}");
}

class PluginRecordTest : public PluginBaseTest {
protected:
    static constexpr const char* kFunctionPath =
        "SOFTWARE\\Brenholt\\KALDERA\\Services\\Tallowin\\Plugin\\{584A0822-C255-11D3-9CCC-00A0246E266E}";
    static constexpr const char* kRecordPath =
        "SOFTWARE\\Brenholt\\KALDERA\\Services\\Tallowin\\Plugin\\{584A0822-C255-11D3-9CCC-00A0246E266E}"
        "\\{7F232657-C96C-11D3-9CCD-00A0246E266E}";

    static bool Exists(const std::string& path) {
        reg::Key key;
        return key.Open(reg::HKEY_LOCAL_MACHINE, path) == reg::ERROR_SUCCESS;
    }
    static void MakeKey(const std::string& path) {
        reg::Key key;
        ASSERT_EQ(key.Create(reg::HKEY_LOCAL_MACHINE, path), reg::ERROR_SUCCESS);
    }
};

TEST_F(PluginRecordTest, RegisterTwiceLeavesOneRecordAndUnregisterRemovesIt) {
    MakeKey(kFunctionPath);
    ASSERT_EQ(plugin_->Register(Bstr("Tallowin")), S_OK);
    MakeKey(std::string(kRecordPath) + "\\web one");  // an entry bound to the plug-in
    ASSERT_EQ(plugin_->Register(Bstr("Tallowin")), S_OK);
    reg::Key record;
    ASSERT_EQ(record.Open(reg::HKEY_LOCAL_MACHINE, kRecordPath), reg::ERROR_SUCCESS);
    EXPECT_EQ(record.StringOr("PluginName", "?"), "Gablet");
    std::vector<std::string> subkeys;
    ASSERT_EQ(record.SubKeyNames(subkeys), reg::ERROR_SUCCESS);
    EXPECT_EQ(subkeys.size(), 2u);
    reg::Key user;
    ASSERT_EQ(user.Open(record, "Gablet"), reg::ERROR_SUCCESS);
    EXPECT_EQ(user.StringOr("", "?"), "User");
    record.Close();

    EXPECT_EQ(plugin_->Unregister(Bstr("Tallowin")), S_OK);
    EXPECT_FALSE(Exists(kRecordPath));
    EXPECT_TRUE(Exists(kFunctionPath));
    EXPECT_EQ(plugin_->Unregister(Bstr("Tallowin")), KALDERA_E_PLUGINCLSIDKEY);
}

TEST_F(PluginRecordTest, MissingKeysGiveTheirCodes) {
    EXPECT_EQ(plugin_->Register(Bstr("Tallowin")), KALDERA_E_NOPLUGINKEY);
    EXPECT_EQ(plugin_->Register(Bstr("")), KALDERA_E_NOPLUGINKEY);
    EXPECT_EQ(plugin_->Unregister(nullptr), KALDERA_E_NOPLUGINKEY);
    MakeKey("SOFTWARE\\Brenholt\\KALDERA\\Services\\Tallowin\\Plugin");
    EXPECT_EQ(plugin_->Register(Bstr("Tallowin")), KALDERA_E_NOFUNCTIONKEY);
    EXPECT_EQ(plugin_->Unregister(Bstr("Tallowin")), KALDERA_E_NOFUNCTIONKEY);
}

}  // namespace
}  // namespace kaldera::plugins
