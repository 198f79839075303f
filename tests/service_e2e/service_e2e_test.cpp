// The service end to end: this process is the console's stand-in. It registers the real Tallowin
// (Tallowin /RegServer), the outside classes and the test monitor plug-in in a private registry, then
// reaches the service the way the console does: ServiceControl and ServiceUser by CLSID, IService from
// ServiceUser's ServiceServer, the managers from QueryFunction. Every call crosses into the Tallowin
// process over the object RPC; the ServiceUser objects passed to Login live here and are called back.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "interfaces/results.h"
#include "interfaces/tallowin.h"
#include "interfaces/testing/entry_items.h"
#include "platform/base/locations.h"
#include "platform/com/activation.h"
#include "platform/com/bstr.h"
#include "platform/com/connection_point.h"
#include "platform/com/guid.h"
#include "platform/com/module.h"
#include "platform/com/object.h"
#include "platform/com/variant.h"
#include "platform/registry/registry.h"
#include "platform/rpc/activation.h"
#include "tests/service_e2e/service_e2e_fixture.h"
#include "tests/support/test_support.h"

namespace {

using kaldera::com::Bstr;
using kaldera::com::ComPtr;
using kaldera::com::Variant;
using kaldera::test::kParametersKey;
using kaldera::test::kPassword;
using kaldera::test::kPluginKey;
using kaldera::test::kScriptedMonitor;
using kaldera::test::PollUntil;
using kaldera::test::ServiceE2E;
using kaldera::test::ServicePids;
using kaldera::test::Text;
namespace reg = kaldera::reg;

// A data file without the value line of the item MonitorExt_Calls.
std::string WithoutCallRecord(const std::string& file) {
    const std::string item = "\nMonitorExt_Calls\n";
    std::string text = file;
    for (std::size_t at = text.find(item); at != std::string::npos; at = text.find(item, at + 1)) {
        const std::size_t value = at + item.size();
        text.erase(value, text.find('\n', value) + 1 - value);
    }
    return text;
}

// A data object of this process that subscribes to another one as the service's own does
// (BindService: its IServiceDataNotify on the other's connection point), records the names of the
// entries it is offered, and offers entries to its own subscribers (Fire).
class Subscriber final
    : public kaldera::com::Object<Subscriber, IServiceData, IConnectionPointContainer, IServiceDataNotify> {
public:
    HRESULT Load(BSTR) override { return E_NOTIMPL; }
    HRESULT Save(BSTR) override { return E_NOTIMPL; }
    HRESULT BindService(IServiceData* other) override {
        ComPtr<IConnectionPointContainer> container;
        HRESULT hr = other->QueryInterface(IConnectionPointContainer::iid, container.PutVoid());
        if (FAILED(hr)) {
            return hr;
        }
        ComPtr<IConnectionPoint> point;
        hr = container->FindConnectionPoint(IID_IServiceDataNotify, point.Put());
        if (FAILED(hr)) {
            return hr;
        }
        DWORD cookie = 0;
        return point->Advise(Identity(), &cookie);
    }
    HRESULT EnumConnectionPoints(IEnumConnectionPoints** e) override {
        if (e) {
            *e = nullptr;
        }
        return E_NOTIMPL;
    }
    HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** point) override {
        return notify_->Find(iid, point);
    }
    HRESULT CopyUser(IUser* user) override {
        Bstr name;
        const HRESULT hr = user->get_UserName(name.Put());  // a call back into the firing service
        std::lock_guard lock(mutex_);
        names_.push_back(SUCCEEDED(hr) ? name.utf8() : "<unreadable>");
        return S_OK;
    }

    std::vector<ComPtr<IServiceDataNotify>> Sinks() { return notify_->Sinks(); }
    std::vector<std::string> Names() {
        std::lock_guard lock(mutex_);
        return names_;
    }

private:
    ComPtr<kaldera::com::ConnectionPoint<IServiceDataNotify>> notify_ =
        kaldera::com::MakeObject<kaldera::com::ConnectionPoint<IServiceDataNotify>>(Identity());
    std::mutex mutex_;
    std::vector<std::string> names_;
};

TEST_F(ServiceE2E, RunStatusUnderTheControlPassword) {
    Bstr name;
    ASSERT_EQ(service_->get_ServiceName(name.Put()), S_OK);
    EXPECT_EQ(name.utf8(), "Tallowin");
    ASSERT_EQ(ServicePids(root_.path()).size(), 1u);

    struct Step {
        const char* what;
        HRESULT (IServiceControl::*call)(BSTR);
        const char* password;
        HRESULT expected;
        HRESULT query;  // QueryFunction of the data object afterwards
    };
    const std::vector<Step> steps = {
        {"wrong password: nothing changes", &IServiceControl::Pause, "wrong", E_FAIL, S_OK},
        {"pause", &IServiceControl::Pause, kPassword, S_OK, KALDERA_E_SERVICEPAUSED},
        {"start with the wrong case", &IServiceControl::Start, "TXZPACN.WLN", E_FAIL,
         KALDERA_E_SERVICEPAUSED},
        {"stop", &IServiceControl::Stop, kPassword, S_OK, KALDERA_E_SERVICESTOPPED},
        {"stop again", &IServiceControl::Stop, kPassword, S_OK, KALDERA_E_SERVICESTOPPED},
        {"start", &IServiceControl::Start, kPassword, S_OK, S_OK},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        EXPECT_EQ((control_.get()->*step.call)(Bstr(step.password)), step.expected);
        HRESULT hr = E_UNEXPECTED;
        ComPtr<IServiceData> data = Function<IServiceData>(&hr);
        EXPECT_EQ(hr, step.query);
        EXPECT_EQ(static_cast<bool>(data), SUCCEEDED(step.query));
        if (step.query == KALDERA_E_SERVICEPAUSED) {
            ComPtr<IDispatch> plugin;
            EXPECT_EQ(
                service_->QueryFunction(Bstr(kMonitorFunctionID), NewUser("Scripted x").get(), plugin.Put()),
                KALDERA_E_SERVICEPAUSED);
        }
    }
    EXPECT_EQ(control_->Refresh(), S_OK);
}

TEST_F(ServiceE2E, EntriesThroughTheEntryManager) {
    ComPtr<IServiceUserMgr> users = Function<IServiceUserMgr>();
    ASSERT_TRUE(users);
    // The text of an IID in lower case names the same function.
    ComPtr<IDispatch> data;
    ASSERT_EQ(service_->QueryFunction(Bstr("{24adee03-682a-11d3-9ca3-00a0246e266e}"), NewUser("").get(),
                                      data.Put()),
              S_OK);
    EXPECT_TRUE(data.As<IServiceData>());

    ComPtr<IServiceUser> unknown = NewUser("nobody");
    EXPECT_EQ(users->AuthUser(unknown.get()), KALDERA_E_NOUSER);

    ComPtr<IUser> web = Login(users.get(), "Scripted web");
    ASSERT_TRUE(web);
    EXPECT_EQ(Name(web.get()), "Scripted web");
    Bstr type;
    ASSERT_EQ(web->get_ServiceType(type.Put()), S_OK);  // bound to the scripted monitor
    EXPECT_EQ(type.utf8(), "TestMonitor");
    EXPECT_EQ(Text(web.get(), "MonitorExt_Script"), "ok");  // declared by the plug-in's Init
    ASSERT_EQ(web->put_InfoVal(Bstr("Monitor_InterVal (s)"), Variant("45x")), S_OK);
    EXPECT_EQ(Text(web.get(), "Monitor_InterVal (s)"), "45");
    ASSERT_EQ(web->put_InfoVal(Bstr("Status"), Variant("Enable")), S_OK);
    EXPECT_EQ(web->put_InfoVal(Bstr("Not declared"), Variant("x")), E_FAIL);
    EXPECT_EQ(web->put_InfoVal(Bstr("Monitor_Command"), Variant("two\nlines")), E_INVALIDARG);
    EXPECT_EQ(Text(web.get(), "MonitorExt_Calls").substr(0, 2),
              "I:");  // the plug-in's Init ran in the service

    // Login twice: one entry, S_OK.
    ComPtr<IUser> again = Login(users.get(), "Scripted web");
    ASSERT_TRUE(again);
    EXPECT_EQ(Text(again.get(), "Monitor_InterVal (s)"), "45");
    ASSERT_TRUE(Login(users.get(), "Unbound entry"));

    ComPtr<IServiceUser> known = NewUser("Unbound entry");
    ASSERT_EQ(users->AuthUser(known.get()), S_OK);
    Variant param;
    ASSERT_EQ(known->get_UserParam(param.Put()), S_OK);
    ASSERT_EQ(param.vt, VT_DISPATCH);
    ComPtr<IUser> unbound;
    ASSERT_EQ(param.pdispVal->QueryInterface(IID_IUser, unbound.PutVoid()), S_OK);
    ComPtr<IDispatch> plugin;
    EXPECT_EQ(unbound->get_UserFunc(plugin.Put()), E_POINTER);

    // The entry manager reads one snapshot, taken by the first Count.
    Variant item;
    EXPECT_EQ(users->get_Item(1, item.Put()), E_INVALIDARG);
    LONG count = 0;
    ASSERT_EQ(users->get_Count(&count), S_OK);
    ASSERT_EQ(count, 2);
    ASSERT_TRUE(Login(users.get(), "Scripted later"));
    ASSERT_EQ(users->get_Count(&count), S_OK);
    EXPECT_EQ(count, 2);
    std::vector<std::string> names;
    for (LONG i = 1; i <= count; ++i) {
        ASSERT_EQ(users->get_Item(i, item.Put()), S_OK);
        ASSERT_EQ(item.vt, VT_DISPATCH);
        ComPtr<IUser> entry;
        ASSERT_EQ(item.pdispVal->QueryInterface(IID_IUser, entry.PutVoid()), S_OK);
        names.push_back(Name(entry.get()));
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Scripted web", "Unbound entry"}));
    EXPECT_EQ(users->get_Item(3, item.Put()), E_INVALIDARG);
    // _NewEnum enumerates the same snapshot, item for item, from this process.
    ComPtr<IUnknown> newEnum;
    ASSERT_EQ(users->get__NewEnum(newEnum.Put()), S_OK);
    ASSERT_TRUE(newEnum);
    ComPtr<IEnumVARIANT> enumerator = newEnum.As<IEnumVARIANT>();
    ASSERT_TRUE(enumerator);
    Variant items[3];
    ULONG fetched = 0;
    ASSERT_EQ(enumerator->Next(3, items, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 2u);
    for (ULONG i = 0; i < fetched; ++i) {
        ASSERT_EQ(items[i].vt, VT_DISPATCH);
        ComPtr<IUser> entry;
        ASSERT_EQ(items[i].pdispVal->QueryInterface(IID_IUser, entry.PutVoid()), S_OK);
        EXPECT_EQ(Name(entry.get()), names[i]);
        ASSERT_EQ(users->get_Item(static_cast<LONG>(i + 1), item.Put()), S_OK);
        EXPECT_TRUE(kaldera::com::SameObject(item.pdispVal, entry.get()));
    }
    EXPECT_EQ(items[2].vt, VT_EMPTY);
    ASSERT_EQ(enumerator->Reset(), S_OK);
    ASSERT_EQ(enumerator->Skip(1), S_OK);
    ComPtr<IEnumVARIANT> clone;
    ASSERT_EQ(enumerator->Clone(clone.Put()), S_OK);
    Variant last;
    ASSERT_EQ(clone->Next(1, &last, nullptr), S_OK);
    ASSERT_EQ(last.vt, VT_DISPATCH);
    ComPtr<IUser> second;
    ASSERT_EQ(last.pdispVal->QueryInterface(IID_IUser, second.PutVoid()), S_OK);
    EXPECT_EQ(Name(second.get()), "Unbound entry");
    EXPECT_EQ(clone->Next(1, last.Put(), nullptr), S_FALSE);

    // A new entry manager sees all three; Logoff removes one.
    ComPtr<IServiceUserMgr> fresh = Function<IServiceUserMgr>();
    ASSERT_EQ(fresh->get_Count(&count), S_OK);
    EXPECT_EQ(count, 3);
    ASSERT_EQ(users->Logoff(NewUser("Scripted later").get()), S_OK);
    EXPECT_EQ(users->AuthUser(NewUser("Scripted later").get()), KALDERA_E_NOUSER);
}

TEST_F(ServiceE2E, SaveRestartLoadGivesTheSameEntries) {
    {
        ComPtr<IServiceUserMgr> users = Function<IServiceUserMgr>();
        ASSERT_TRUE(users);
        ComPtr<IUser> a = Login(users.get(), "Scripted a");
        ComPtr<IUser> b = Login(users.get(), "plain b");
        ASSERT_TRUE(a && b);
        ASSERT_EQ(a->put_InfoVal(Bstr("MonitorExt_Script"), Variant("fail,ok")), S_OK);
        ASSERT_EQ(a->put_InfoVal(Bstr("Monitor_FailTimes"), Variant("7")), S_OK);
        ASSERT_EQ(b->put_InfoVal(Bstr("Monitor_Parameter"), Variant("")), S_OK);
        ComPtr<IServiceData> data = Function<IServiceData>();
        ASSERT_TRUE(data);
        ASSERT_EQ(data->Save(Bstr(DataFile())), S_OK);
    }
    const std::string saved = kaldera::test::ReadFile(DataFile());
    EXPECT_EQ(saved.substr(0, 13), "2\nScripted a\n");

    // Restart: the service process ends, a new one is started by the next activation and loads the
    // data file named by BackupFile at start.
    Disconnect();
    const std::vector<pid_t> before = ServicePids(root_.path());
    ASSERT_EQ(before.size(), 1u);
    ASSERT_EQ(::kill(before[0], SIGKILL), 0);
    ASSERT_TRUE(PollUntil([&] { return ServicePids(root_.path()).empty(); }));
    // The first activation after the restart starts a new server, even if this process has not yet
    // noticed that the old connection died.
    Connect();
    ASSERT_EQ(ServicePids(root_.path()).size(), 1u);
    EXPECT_NE(ServicePids(root_.path())[0], before[0]);

    ComPtr<IServiceData> data = Function<IServiceData>();
    ASSERT_TRUE(data);
    ASSERT_EQ(data->Load(Bstr(DataFile())), S_OK);
    ComPtr<IServiceUserMgr> users = Function<IServiceUserMgr>();
    LONG count = 0;
    ASSERT_EQ(users->get_Count(&count), S_OK);
    ASSERT_EQ(count, 2);
    ComPtr<IServiceUser> a = NewUser("Scripted a");
    ASSERT_EQ(users->AuthUser(a.get()), S_OK);
    Variant param;
    ASSERT_EQ(a->get_UserParam(param.Put()), S_OK);
    ComPtr<IUser> entry;
    ASSERT_EQ(param.pdispVal->QueryInterface(IID_IUser, entry.PutVoid()), S_OK);
    EXPECT_EQ(Text(entry.get(), "MonitorExt_Script"), "fail,ok");
    EXPECT_EQ(Text(entry.get(), "Monitor_FailTimes"), "7");
    ComPtr<IServiceUser> b = NewUser("plain b");
    ASSERT_EQ(users->AuthUser(b.get()), S_OK);
    ASSERT_EQ(b->get_UserParam(param.Put()), S_OK);
    ASSERT_EQ(param.pdispVal->QueryInterface(IID_IUser, entry.PutVoid()), S_OK);
    EXPECT_EQ(Text(entry.get(), "Monitor_Parameter"), "");

    // Saved again, the file is the same byte for byte, but for the test plug-in's record of its calls
    // (each binding runs its Init once more).
    ASSERT_EQ(data->Save(Bstr(root_.Path("again.dat"))), S_OK);
    EXPECT_EQ(WithoutCallRecord(kaldera::test::ReadFile(root_.Path("again.dat"))), WithoutCallRecord(saved));
}

TEST_F(ServiceE2E, BindServiceBetweenTheServiceAndADataObjectOfThisProcess) {
    ComPtr<IServiceUserMgr> users = Function<IServiceUserMgr>();
    ComPtr<IServiceData> data = Function<IServiceData>();
    ASSERT_TRUE(users && data);
    ASSERT_TRUE(Login(users.get(), "Scripted a"));
    ASSERT_TRUE(Login(users.get(), "plain b"));
    ASSERT_EQ(data->Save(Bstr(DataFile())), S_OK);

    // Ours subscribes to the service's: the service offers each entry it loads to our sink, in the
    // order of the file, and our sink reads the entry back from the service inside the firing.
    auto subscriber = kaldera::com::MakeObject<Subscriber>();
    ASSERT_EQ(subscriber->BindService(data.get()), S_OK);
    ASSERT_EQ(data->Load(Bstr(DataFile())), S_OK);
    EXPECT_EQ(subscriber->Names(), (std::vector<std::string>{"Scripted a", "plain b"}));

    // The service subscribes to ours: its sink here is the service's data object itself.
    ASSERT_EQ(data->BindService(subscriber.get()), S_OK);
    const auto sinks = subscriber->Sinks();
    ASSERT_EQ(sinks.size(), 1u);
    EXPECT_TRUE(kaldera::com::SameObject(sinks[0].get(), data.get()));
    // Offering it an entry it no longer holds makes it copy the entry back into its entries.
    ComPtr<IServiceUser> b = NewUser("plain b");
    ASSERT_EQ(users->AuthUser(b.get()), S_OK);
    Variant param;
    ASSERT_EQ(b->get_UserParam(param.Put()), S_OK);
    ASSERT_EQ(param.vt, VT_DISPATCH);
    ComPtr<IUser> entry;
    ASSERT_EQ(param.pdispVal->QueryInterface(IID_IUser, entry.PutVoid()), S_OK);
    ASSERT_EQ(users->Logoff(NewUser("plain b").get()), S_OK);
    ASSERT_EQ(users->AuthUser(NewUser("plain b").get()), KALDERA_E_NOUSER);
    ASSERT_EQ(sinks[0]->CopyUser(entry.get()), S_OK);
    EXPECT_EQ(users->AuthUser(NewUser("plain b").get()), S_OK);
}

}  // namespace

namespace {

// The service's files under a umask of 0, with passwords in everything that holds them: the control
// and run-account passwords in its parameters, entries' values sent by a client and read from a data
// file written by hand with a line missing (its pairs out of step: a value read as a name).
class ServiceFilesE2E : public ServiceE2E {
protected:
    void SetUp() override {
        ASSERT_TRUE(syslog_.bound());
        previous_ = ::umask(0);
        ServiceE2E::SetUp();
    }
    void TearDown() override {
        ServiceE2E::TearDown();
        ::umask(previous_);
    }

    kaldera::test::DatagramSink syslog_{root_.Path("dev/log")};
    mode_t previous_ = 0;
};

// Every file and folder the service and its registry make is shut to other users, and no password
// reaches any of them but the data files and the registry, nor a syslog record.
TEST_F(ServiceFilesE2E, NothingWrittenIsOthersToReadAndNoPasswordReachesALog) {
    const std::vector<std::string> secrets = {"Ctl4Secret", "Run4Secret", "Put4Secret", "File4Secret",
                                              "Shifted4Secret"};
    reg::Key parameters;
    ASSERT_EQ(parameters.Open(reg::HKEY_LOCAL_MACHINE, kParametersKey, reg::KEY_ALL_ACCESS),
              reg::ERROR_SUCCESS);
    ASSERT_EQ(parameters.SetString("ControlPass", secrets[0]), reg::ERROR_SUCCESS);
    ASSERT_EQ(parameters.SetString("RunUser", "nobody"), reg::ERROR_SUCCESS);
    ASSERT_EQ(parameters.SetString("RunPass", secrets[1]), reg::ERROR_SUCCESS);
    parameters.Close();
    // The run account's log-on fails (a trace line and a syslog record); wrong control passwords
    // are refused.
    EXPECT_EQ(control_->Refresh(), S_OK);
    EXPECT_EQ(control_->Pause(Bstr(secrets[0] + "-old")), E_FAIL);
    EXPECT_EQ(control_->Pause(Bstr(kPassword)), E_FAIL);
    EXPECT_EQ(control_->Start(Bstr(secrets[0])), S_OK);

    ComPtr<IServiceData> data = Function<IServiceData>();
    ASSERT_TRUE(data);
    const std::string input = root_.Path("input.dat");
    kaldera::test::WriteFile(input,
                             "2\nScripted a\nMonitor_Parameter\n" + secrets[3] +
                                 "\nStatus\nEnable\n____INFO_END____\n"
                                 // Monitor_Command's value line is missing.
                                 "Scripted b\nMonitor_Command\nMonitor_Parameter\n" +
                                 secrets[4] + "\nStatus\nEnable\n____INFO_END____\n____FILE_END____\n",
                             0600);
    ASSERT_EQ(data->Load(Bstr(input)), S_OK);
    ComPtr<IServiceUserMgr> users = Function<IServiceUserMgr>();
    ASSERT_TRUE(users);
    ComPtr<IUser> entry = Login(users.get(), "Scripted c");
    ASSERT_TRUE(entry);
    ASSERT_EQ(entry->put_InfoVal(Bstr("Monitor_Parameter"), Variant(secrets[2].c_str())), S_OK);
    ASSERT_EQ(data->Save(Bstr(DataFile())), S_OK);
    ASSERT_EQ(data->Save(Bstr(DataFile())), S_OK);  // over the file it made
    ASSERT_EQ(data->Save(Bstr(root_.Path("copy.dat"))), S_OK);
    ASSERT_NE(kaldera::test::ReadFile(DataFile()).find(secrets[2]), std::string::npos);
    Disconnect();

    // Only these hold passwords (the test wrote the first). The registration's output and the syslog
    // socket are the test's own.
    const std::set<std::string> holders = {input,
                                           DataFile(),
                                           root_.Path("copy.dat"),
                                           kaldera::RegistryDatabasePath(),
                                           kaldera::RegistryDatabasePath() + "-wal",
                                           kaldera::RegistryDatabasePath() + "-shm"};
    const std::set<std::string> ours = {root_.Path("regserver.log"), root_.Path("dev")};
    std::size_t files = 0;
    for (auto it = std::filesystem::recursive_directory_iterator(root_.path());
         it != std::filesystem::recursive_directory_iterator(); ++it) {
        const std::string path = it->path().string();
        struct stat info {};
        ASSERT_EQ(::lstat(path.c_str(), &info), 0) << path;
        if (ours.count(path) != 0) {
            it.disable_recursion_pending();
            continue;
        }
        if (S_ISDIR(info.st_mode)) {
            EXPECT_EQ(info.st_mode & S_IWOTH, 0u) << path << " is a folder other users may write to";
        } else if (S_ISREG(info.st_mode)) {
            ++files;
            EXPECT_EQ(info.st_mode & (S_IROTH | S_IWOTH), 0u) << path << " is open to other users";
            if (holders.count(path) == 0) {
                const std::string text = kaldera::test::ReadFile(path);
                for (const std::string& secret : secrets) {
                    EXPECT_EQ(text.find(secret), std::string::npos) << path << " holds " << secret << ":\n"
                                                                    << text;
                }
            }
        }
    }
    EXPECT_GE(files, holders.size());
    EXPECT_NE(kaldera::test::ReadFile(root_.Path("Tallowin.log")).find("Logon User[nobody]"),
              std::string::npos);
    std::string records;
    while (const std::optional<std::string> record = syslog_.Next(std::chrono::milliseconds(500))) {
        records += *record + "\n";
    }
    EXPECT_NE(records.find("Tallowin["), std::string::npos) << "the failed log-on's record";
    for (const std::string& secret : secrets) {
        EXPECT_EQ(records.find(secret), std::string::npos) << secret << ":\n" << records;
    }
}

}  // namespace
