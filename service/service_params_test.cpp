/*
 * Tests how the service reads its parameters from the store the host creates over the registry key
 * below: registered values against built-in defaults, reads with no store, integer conversion, and
 * how CCommonDataMgr::ReadConfigData logs on the run account used for impersonation. The store can
 * be created only after the outside module and the service key script are registered, so each test
 * registers them first. Parameter readers, the store, the run-account token and the trace file are
 * process-wide, so the fixture installs them in SetUp and resets them in TearDown.
 */
#include "service/service_params.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "interfaces/registration.h"
#include "platform/base/locations.h"
#include "platform/com/bstr.h"
#include "platform/com/module.h"
#include "platform/registry/registry.h"
#include "platform/security/testing/local_account.h"
#include "service/common_data_mgr.h"
#include "service/run_account.h"
#include "service/service_objects.h"
#include "tests/support/test_support.h"
#include "tracelog/tracelog.h"

namespace tallowin {
namespace {

using kaldera::com::Variant;
namespace reg = kaldera::reg;

// Values written under this key by SetText and SetQword are seen by later reads through the store,
// as the RunUser change before ReadConfigData shows.
const std::string kParametersKey = "SOFTWARE\\Brenholt\\KALDERA\\Services\\Tallowin\\Parameters";

// A private root whose trace log is one file; the outside module and the service key are registered
// on request, and the store is created as the host creates it.
class ServiceParamsTest : public ::testing::Test {
protected:
    // Installs the real parameter readers and sends the trace log to this test's own file; a
    // result of zero or less fails the test.
    void SetUp() override {
        InstallServiceParameterReaders();
        ASSERT_GT(SetTraceLogFileName(Trace().c_str()), 0);
    }
    void TearDown() override {
        // Without these resets the next test would find this test's store, token or readers still
        // in place.
        ParameterStore().Release();
        SetRunAccountToken(nullptr);
        SetServiceParameterReader(nullptr);
        SetConfigurationReader(nullptr);
    }
    std::string Trace() const { return root_.Path("trace.log"); }
    std::string TraceText() const {
        // Gives an empty string while nothing has been traced yet and the file does not exist.
        return ::access(Trace().c_str(), F_OK) == 0 ? kaldera::test::ReadFile(Trace()) : std::string();
    }
    void RegisterStoreAndKey() {
        std::string error;
        ASSERT_EQ(kaldera::com::RegisterServerModule(KALDERA_OUTSIDE_MODULE, false, &error), S_OK) << error;
        // The script is registered with its MODULE placeholder filled in, and LogFile is written
        // after it, so the script's own LogFile value with date codes (see the first test) does
        // not remain.
        ASSERT_EQ(
            kaldera::com::RegisterScript(kaldera::interfaces::ServiceKeyScript(RegisteredServiceParameters()),
                                         {{"MODULE", "/bin/Tallowin"}}),
            S_OK);
        // Every trace line to the test's one file: a LogFile without date codes.
        SetText("LogFile", Trace());
    }
    void SetText(const std::string& name, const std::string& value) {
        reg::Key key;
        // Create opens the key or makes it if absent, so these helpers work before or after the
        // script is registered.
        ASSERT_EQ(key.Create(reg::HKEY_LOCAL_MACHINE, kParametersKey), reg::ERROR_SUCCESS);
        ASSERT_EQ(key.SetString(name, value), reg::ERROR_SUCCESS);
    }
    void SetQword(const std::string& name, ULONGLONG value) {
        reg::Key key;
        ASSERT_EQ(key.Create(reg::HKEY_LOCAL_MACHINE, kParametersKey), reg::ERROR_SUCCESS);
        // Writes the 8 raw bytes of the value, giving a 64-bit entry that may not fit a LONG.
        ASSERT_EQ(key.SetValue(name, reg::REG_QWORD, reinterpret_cast<const BYTE*>(&value), sizeof value),
                  reg::ERROR_SUCCESS);
    }

    kaldera::test::TempRoot root_;
};

TEST_F(ServiceParamsTest, RegisteredValuesAndBuiltInDefaults) {
    struct Case {
        const char* name;
        // Both the text and the variant type must match, so a registered 3600 must come back as a
        // number, not as "3600".
        Variant registered;
        Variant fallback;  // VT_EMPTY: not read by the service
    } cases[] = {
        {"BackupFile", Variant(root_.Path("var/lib/tallowin/Tallowin.dat")),
         Variant(root_.Path("var/lib/tallowin/Tallowin.dat"))},
        {"BackupTime", Variant(3600), Variant()},
        {"UserTimeOut", Variant(1800), Variant()},
        {"ScanUserTime", Variant(30), Variant(30)},
        {"RunUser", Variant("fngs8"), Variant("fngs8")},
        {"RunPass", Variant("480917"), Variant("480917")},
        {"RunDomain", Variant("internet"), Variant("internet")},
        {"ControlPass", Variant("Txzpacn.wln"), Variant("Txzpacn.wln")},
        {"WaitTime", Variant(5), Variant(180)},
        {"LogFile", Variant(root_.Path("var/log/tallowin/Tallowin%d%m%y.log")),
         Variant(root_.Path("var/log/tallowin/Tallowin"))},
    };
    std::string error;
    ASSERT_EQ(kaldera::com::RegisterServerModule(KALDERA_OUTSIDE_MODULE, false, &error), S_OK) << error;
    ASSERT_EQ(kaldera::com::RegisterScript(
                  kaldera::interfaces::ServiceKeyScript(RegisteredServiceParameters()), {}),
              S_OK);
    ASSERT_EQ(ParameterStore().Create(), S_OK);
    for (const auto& c : cases) {
        Variant value;
        // Every name here is registered, so the -1 fallback should never appear.
        EXPECT_TRUE(GetServiceParameter(c.name, value.Put(), Variant(-1)));
        EXPECT_EQ(value.ToUtf8(), c.registered.ToUtf8()) << c.name;
        EXPECT_EQ(value.vt, c.registered.vt) << c.name;
        // The built-in default can differ from the registered value: WaitTime is 5 in the store
        // but 180 built in, and the built-in LogFile lacks the date codes.
        const Variant fallback = ServiceParameterDefault(c.name);
        EXPECT_EQ(fallback.vt, c.fallback.vt) << c.name;
        EXPECT_EQ(fallback.ToUtf8(), c.fallback.ToUtf8()) << c.name;
    }
    // A name the store does not hold: the caller's default, and no failure.
    Variant missing;
    EXPECT_TRUE(GetServiceParameter("NoSuchParameter", missing.Put(), Variant(77)));
    EXPECT_EQ(missing.ToI4(), 77);
}

// No store: every read gives its default and a trace line, and tries to make the store again, which
// succeeds once its class and the service key are registered.
TEST_F(ServiceParamsTest, ReadsWithoutAStoreGiveDefaultsAndRecreateIt) {
    // Nothing is registered yet, so creation fails and traces the HRESULT the failed creation
    // reports.
    EXPECT_TRUE(FAILED(ParameterStore().Create()));
    EXPECT_NE(TraceText().find("Create Serivce Parameter Error [80040154]"), std::string::npos)
        << TraceText();
    Variant value;
    // The read fails (false) yet still fills in the caller's fallback of 180.
    EXPECT_FALSE(GetServiceParameter("WaitTime", value.Put(), Variant(180)));
    EXPECT_EQ(value.ToI4(), 180);
    EXPECT_NE(TraceText().find("Get Parameter[WaitTime] Occur Exception"), std::string::npos) << TraceText();

    // The class is there but the service key is not: opening fails, still no store.
    std::string error;
    ASSERT_EQ(kaldera::com::RegisterServerModule(KALDERA_OUTSIDE_MODULE, false, &error), S_OK) << error;
    EXPECT_FALSE(GetServiceParameter("WaitTime", value.Put(), Variant(180)));
    EXPECT_FALSE(ParameterStore().Store());

    RegisterStoreAndKey();
    EXPECT_FALSE(GetServiceParameter("WaitTime", value.Put(), Variant(180)));  // this read still failed...
    // The failing read tried to create the store again and, with everything now registered,
    // succeeded; the next read uses it.
    EXPECT_TRUE(ParameterStore().Store());                                     // ...but made the store
    EXPECT_TRUE(GetServiceParameter("WaitTime", value.Put(), Variant(180)));
    // 5 is the registered WaitTime, not the fallback 180.
    EXPECT_EQ(value.ToI4(), 5);
}

TEST_F(ServiceParamsTest, IntegerReadsConvertOrReportABadValue) {
    RegisterStoreAndKey();
    SetText("AsText", "42");
    SetText("NotANumber", "forty-two");
    SetText("Huge", "99999999999");
    SetQword("HugeQword", 1ull << 40);
    SetQword("SmallQword", 12);
    ASSERT_EQ(ParameterStore().Create(), S_OK);
    struct Case {
        const char* name;
        bool converted;
        LONG value;
    } cases[] = {{"WaitTime", true, 5}, {"AsText", true, 42},    {"NotANumber", false, 0},
                 {"Huge", false, 0},    {"HugeQword", false, 0}, {"SmallQword", true, 12},
                 {"Missing", true, 180}};
    for (const auto& c : cases) {
        const IntegerRead read = ReadIntegerParameter(c.name, 180);
        // The store exists, so no read throws; a value that does not fit is reported through
        // converted, not as a throw.
        EXPECT_FALSE(read.threw) << c.name;
        EXPECT_EQ(read.converted, c.converted) << c.name;
        if (c.converted) {
            EXPECT_EQ(read.value, c.value) << c.name;
        }
    }
    // A number read as text gives its decimal string.
    EXPECT_EQ(ReadTextParameter("WaitTime", "x"), "5");
}

TEST_F(ServiceParamsTest, ReadConfigDataFailsWithoutAStoreAndReadsTheAccountWithOne) {
    CCommonDataMgr manager;
    // With no store the read throws inside ReadConfigData, which reports DISP_E_EXCEPTION and
    // leaves RunUser empty.
    EXPECT_EQ(manager.ReadConfigData(), DISP_E_EXCEPTION);
    EXPECT_NE(TraceText().find("Occur a Exception at [CCommonDataMgr::ReadConfigData]"), std::string::npos);
    EXPECT_EQ(manager.RunUser(), "");

    RegisterStoreAndKey();
    ASSERT_EQ(ParameterStore().Create(), S_OK);
    SetText("RunUser", "nosuchkalderaaccount");
    EXPECT_EQ(manager.ReadConfigData(), S_OK);  // Reload sees the change
    EXPECT_EQ(manager.RunUser(), "nosuchkalderaaccount");
    // The password and domain come from the registered script, since only RunUser was changed.
    EXPECT_EQ(manager.RunPassword(), "480917");
    EXPECT_EQ(manager.RunDomain(), "internet");
    // Logon of an account that does not exist fails, yet ReadConfigData still reports S_OK and
    // only traces the error.
    EXPECT_FALSE(RunAccountToken());
    EXPECT_NE(TraceText().find("Logon User[nosuchkalderaaccount] Error: "), std::string::npos) << TraceText();
    // Without a token nothing is impersonated.
    RunAccountImpersonation as;
    EXPECT_FALSE(as.active());
}

// The run account logs on through PAM; impersonation gives the calling thread its file access and
// takes it back at the end; a wrong password leaves impersonation off.
TEST_F(ServiceParamsTest, RunAccountLogsOnAndIsImpersonatedForFileAccess) {
    // Making an account and changing the thread's file identity both need useradd and root, so the
    // test is skipped otherwise.
    KALDERA_REQUIRE_PROGRAM("useradd");
    if (::geteuid() != 0) {
        GTEST_SKIP() << "making accounts and impersonating need root";
    }
    kaldera::security::testing::LocalAccount account(
        kaldera::security::testing::LocalAccount::UniqueName("kaldr"), "Run-Pass-1");
    ASSERT_TRUE(account.made());
    RegisterStoreAndKey();
    ASSERT_EQ(ParameterStore().Create(), S_OK);
    SetText("RunUser", account.name());
    SetText("RunPass", "Run-Pass-1");
    CCommonDataMgr manager;
    ASSERT_EQ(manager.ReadConfigData(), S_OK);
    ASSERT_TRUE(RunAccountToken()) << TraceText();

    ::chmod(root_.path().c_str(), 0755);
    const std::string theirs = root_.Path("theirs"), ours = root_.Path("ours");
    kaldera::test::WriteFile(theirs, "x", 0600);
    kaldera::test::WriteFile(ours, "x", 0600);
    // Both files have mode 0600: "theirs" belongs to the run account and "ours" stays with root,
    // so only an impersonating thread reads the first and fails on the second.
    ASSERT_EQ(::chown(theirs.c_str(), RunAccountToken()->uid(), RunAccountToken()->gid()), 0);
    auto readable = [](const std::string& path) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        return fd >= 0 && ::close(fd) == 0;
    };
    {
        RunAccountImpersonation as;
        ASSERT_TRUE(as.active());
        EXPECT_TRUE(readable(theirs));
        EXPECT_FALSE(readable(ours));
    }
    // Leaving the scope restores the thread's file identity to root.
    EXPECT_EQ(kaldera::security::ThreadFsUid(), 0u);
    EXPECT_TRUE(readable(ours));

    SetText("RunPass", "wrong");
    // A wrong password still gives S_OK from ReadConfigData but drops the token and traces the
    // logon error.
    ASSERT_EQ(manager.ReadConfigData(), S_OK);
    EXPECT_FALSE(RunAccountToken());
    EXPECT_NE(TraceText().find("Logon User[" + account.name() + "] Error: Authentication failure"),
              std::string::npos)
        << TraceText();
    RunAccountImpersonation as;
    EXPECT_FALSE(as.active());
    EXPECT_TRUE(readable(ours));
}

}  // namespace
}  // namespace tallowin
