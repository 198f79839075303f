// The outside classes, created as their callers create them: registered with the module's own
// DllRegisterServer, then by CLSID with class context 0x17.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "interfaces/tallowin.h"
#include "platform/com/activation.h"
#include "platform/com/comptr.h"
#include "platform/com/dispatch.h"
#include "platform/com/module.h"
#include "platform/com/outside/parameter_store.h"
#include "platform/com/testing/run.h"
#include "platform/registry/registry.h"
#include "tests/support/test_support.h"

namespace {

using kaldera::com::Bstr;
using kaldera::com::ComPtr;
using kaldera::com::MakeObject;
using kaldera::com::Variant;
using kaldera::com::testing::Quote;
using kaldera::com::testing::RunCommand;
namespace reg = kaldera::reg;

// SetUp registers the module before each test so that CoCreateInstance finds both classes by
// CLSID; TearDown removes any local-server activator a test installed, so it cannot answer a later
// test's activation.
class OutsideTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(kaldera::com::RegisterServerModule(KALDERA_OUTSIDE_MODULE, false), S_OK);
    }
    void TearDown() override { kaldera::com::SetLocalServerActivator({}); }

    // A failed activation is recorded as a test failure and the pointer comes back empty, so
    // callers check it before use.
    ComPtr<IServiceUser> NewUser() {
        ComPtr<IServiceUser> user;
        EXPECT_EQ(CoCreateInstance(CLSID_ServiceUser, nullptr, CLSCTX_ALL, IServiceUser::iid, user.PutVoid()),
                  S_OK);
        return user;
    }
    ComPtr<IServiceParameterStore> NewStore() {
        ComPtr<IServiceParameterStore> store;
        EXPECT_EQ(CoCreateInstance(CLSID_ServiceParameterStore, nullptr, CLSCTX_ALL,
                                   IServiceParameterStore::iid, store.PutVoid()),
                  S_OK);
        return store;
    }
    // The service key as the service's registration leaves it, with initial parameters.
    void InstallService(const std::string& name) {
        // Creates the Parameters key with a string LogFile and a DWORD Debug of 1, which the store
        // tests later read back as VT_BSTR and VT_I4.
        reg::Key params;
        ASSERT_EQ(
            params.Create(reg::HKEY_LOCAL_MACHINE, kaldera::outside::ServiceKeyPath(name) + "\\Parameters"),
            reg::ERROR_SUCCESS);
        ASSERT_EQ(params.SetString("LogFile", "/var/log/tallowin/Tallowin%d%m%y.log"), reg::ERROR_SUCCESS);
        ASSERT_EQ(params.SetDword("Debug", 1), reg::ERROR_SUCCESS);
    }

    kaldera::test::TempRoot root;
};

// A stand-in for the service's front object.
class FakeService final : public kaldera::com::Object<FakeService, IService> {
public:
    // get_ServiceName is the only member that answers; the ServiceServer test uses the name
    // "Tallowin" to tell that the fake was the object reached.
    HRESULT get_ServiceName(BSTR* p) override {
        *p = kaldera::com::AllocBstrUtf8("Tallowin");
        return S_OK;
    }
    HRESULT QueryFunction(BSTR, IServiceUser*, IDispatch**) override { return E_NOTIMPL; }
};

TEST_F(OutsideTest, ServiceUserGivesBackWhatCallersPut) {
    auto user = NewUser();
    ASSERT_TRUE(user);
    Bstr text;
    // An unset string property reads back as an empty string with S_OK, not as a failure.
    EXPECT_EQ(user->get_UserName(text.Put()), S_OK);
    EXPECT_TRUE(text.empty());
    ASSERT_EQ(user->put_UserName(Bstr("web monitor")), S_OK);
    ASSERT_EQ(user->put_Location(Bstr("")), S_OK);
    // AuthID keeps any LONG as given, negative values included.
    ASSERT_EQ(user->put_AuthID(-5), S_OK);
    ASSERT_EQ(user->get_UserName(text.Put()), S_OK);
    EXPECT_EQ(text.utf8(), "web monitor");
    LONG auth = 0;
    ASSERT_EQ(user->get_AuthID(&auth), S_OK);
    EXPECT_EQ(auth, -5);
    // A null out pointer is refused with E_POINTER before anything is read.
    EXPECT_EQ(user->get_UserName(nullptr), E_POINTER);

    // UserParam holds an object reference (the entry) until replaced.
    auto service = MakeObject<FakeService>();
    IDispatch* entry = service.get();
    ASSERT_EQ(user->put_UserParam(Variant(entry)), S_OK);
    Variant param;
    ASSERT_EQ(user->get_UserParam(param.Put()), S_OK);
    ASSERT_EQ(param.vt, VT_DISPATCH);
    EXPECT_TRUE(kaldera::com::SameObject(param.pdispVal, entry));
    param.Clear();
    // Three references: the `service` pointer's, the copy the user holds in UserParam, and the one
    // this AddRef just took; the reference read back was released by Clear.
    EXPECT_EQ(entry->AddRef(), 3u);  // ours, the user's, this one
    entry->Release();
    // Replacing UserParam with a number releases the object it held, so the count falls to 2:
    // `service`'s and this AddRef's.
    ASSERT_EQ(user->put_UserParam(Variant(LONG{7})), S_OK);
    EXPECT_EQ(entry->AddRef(), 2u);
    entry->Release();

    // Late-bound, as a script or a stub would.
    ComPtr<IDispatch> disp = user.As<IDispatch>();
    Variant name("by name");
    ASSERT_EQ(
        kaldera::com::InvokeByName(disp.get(), std::string_view("UserName"), DISPATCH_PROPERTYPUT,
                                   std::span<const VARIANT>(static_cast<const VARIANT*>(&name), 1), nullptr),
        S_OK);
    Variant read;
    // The property name is looked up without regard to case, so "username" reaches the UserName
    // that was put by name above.
    ASSERT_EQ(kaldera::com::InvokeByName(disp.get(), std::string_view("username"), DISPATCH_PROPERTYGET, {},
                                         read.Put()),
              S_OK);
    EXPECT_EQ(*read.ToUtf8(), "by name");
}

TEST_F(OutsideTest, ServiceServerResolvesServiceIdOnLocation) {
    auto user = NewUser();
    ComPtr<IService> server;
    // No ServiceID yet, or one that is no class.
    EXPECT_EQ(user->get_ServiceServer(server.Put()), CO_E_CLASSSTRING);
    ASSERT_EQ(user->put_ServiceID(Bstr("{1B2D038B-C28B-11D3-9CCC-00A0246E266E}")), S_OK);
    EXPECT_EQ(user->get_ServiceServer(server.Put()), REGDB_E_CLASSNOTREG);

    // The service registered as a local server, reached through the out-of-process activator installed
    // in this program, even though the call runs inside the outside module.
    {
        reg::Key cls;
        ASSERT_EQ(cls.Create(reg::HKEY_CLASSES_ROOT,
                             "CLSID\\{1B2D038B-C28B-11D3-9CCC-00A0246E266E}\\LocalServer32"),
                  reg::ERROR_SUCCESS);
        ASSERT_EQ(cls.SetString("", "/usr/sbin/Tallowin"), reg::ERROR_SUCCESS);
    }
    // The class is now registered as a local server, but with no activator installed the
    // activation fails with CO_E_SERVER_EXEC_FAILURE.
    EXPECT_EQ(user->get_ServiceServer(server.Put()), CO_E_SERVER_EXEC_FAILURE);
    std::string asked_machine = "<none>";
    // The activator records the machine it was asked for and serves only CLSID_TallowinService,
    // answering with a fresh FakeService.
    kaldera::com::SetLocalServerActivator(
        [&](const kaldera::com::LocalServerRequest& request, REFIID iid, void** ppv) -> HRESULT {
            asked_machine = request.machine;
            if (request.clsid != CLSID_TallowinService) {
                return REGDB_E_CLASSNOTREG;
            }
            return MakeObject<FakeService>()->QueryInterface(iid, ppv);
        });
    // Three locations: empty, the local host by name, and a remote host name; each must reach the
    // activator.
    for (const char* location : {"", "localhost", "monitor-host.example"}) {
        ASSERT_EQ(user->put_Location(Bstr(location)), S_OK);
        ASSERT_EQ(user->get_ServiceServer(server.Put()), S_OK) << location;
        Bstr name;
        ASSERT_EQ(server->get_ServiceName(name.Put()), S_OK);
        EXPECT_EQ(name.utf8(), "Tallowin");
        // Only the remote host name is passed on as the machine; an empty Location and "localhost"
        // both reach the activator with an empty machine.
        EXPECT_EQ(asked_machine, std::string(location) == "monitor-host.example" ? location : "") << location;
    }
}

TEST_F(OutsideTest, StoreReadsAndWritesTheServiceParameters) {
    auto store = NewStore();
    // Before Open, and for a service that is not installed.
    Variant value;
    // GetValue before any Open gives E_UNEXPECTED; opening a service whose key is absent gives
    // REGDB_E_KEYMISSING; a name containing a backslash is rejected with E_INVALIDARG.
    EXPECT_EQ(store->GetValue(Bstr("LogFile"), value.Put()), E_UNEXPECTED);
    EXPECT_EQ(store->Open(Bstr("Tallowin")), REGDB_E_KEYMISSING);
    EXPECT_EQ(store->Open(Bstr("bad\\name")), E_INVALIDARG);

    InstallService("Tallowin");
    ASSERT_EQ(store->Open(Bstr("Tallowin")), S_OK);
    // "logfile" finds the installed "LogFile" because the store's map compares names without
    // regard to ASCII case.
    ASSERT_EQ(store->GetValue(Bstr("logfile"), value.Put()), S_OK);  // names ignore case
    EXPECT_EQ(value.vt, VT_BSTR);
    EXPECT_EQ(*value.ToUtf8(), "/var/log/tallowin/Tallowin%d%m%y.log");
    ASSERT_EQ(store->GetValue(Bstr("Debug"), value.Put()), S_OK);
    EXPECT_EQ(value.vt, VT_I4);
    EXPECT_EQ(value.lVal, 1);

    // A missing name: a negative result and an empty VARIANT.
    const HRESULT missing = store->GetValue(Bstr("NoSuchValue"), value.Put());
    EXPECT_TRUE(FAILED(missing));
    // The failure code is the store's not-found result, the same one other tests and the probe
    // expect for a missing name.
    EXPECT_EQ(static_cast<std::uint32_t>(missing), 0x80070002u);
    EXPECT_EQ(value.vt, VT_EMPTY);

    // A VARIANT of a type Variant has no constructor for; `bits` fill the value from its low end.
    const auto Raw = [](VARTYPE type, ULONGLONG bits) {
        Variant raw;
        raw.vt = type;
        raw.ullVal = bits;
        return raw;
    };
    // Each row is the value written and the type and text read back after a Save: the bool becomes
    // VT_I4 1, the double is stored as text "0.25", and the unsigned 0xFFFFFFFE comes back as
    // VT_I4 -2.
    struct Case {
        const char* name;
        Variant in;
        VARTYPE out_type;
        std::string out_text;
    } cases[] = {
        {"BackupFile", Variant("/srv/watchmere/Tallowin.dat"), VT_BSTR, "/srv/watchmere/Tallowin.dat"},
        {"Port", Variant(LONG{-2}), VT_I4, "-2"},
        {"Enabled", Variant::Bool(true), VT_I4, "1"},
        {"Ratio", Variant(0.25), VT_BSTR, "0.25"},
        {"Mask", Raw(VT_UI4, 0xFFFFFFFEu), VT_I4, "-2"},
        {"Wide", Raw(VT_I8, 0x10000000001ull), VT_I8, "1099511627777"},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(store->SetValue(Bstr(c.name), c.in), S_OK) << c.name;
    }
    // An object reference has no registry form and is refused with DISP_E_TYPEMISMATCH.
    EXPECT_EQ(store->SetValue(Bstr("Object"), Variant(static_cast<IUnknown*>(store.get()))),
              DISP_E_TYPEMISMATCH);
    LONG modified = 0;
    ASSERT_EQ(store->get_Modified(&modified), S_OK);
    // Modified is 1 however many changes are pending; it reports only whether any are.
    EXPECT_EQ(modified, 1);
    // Not saved: another store does not see it, and Reload drops it.
    {
        auto other = NewStore();
        ASSERT_EQ(other->Open(Bstr("Tallowin")), S_OK);
        // A second store reads the registry, so it gets the not-found result for a name only set
        // in memory.
        EXPECT_EQ(other->GetValue(Bstr("BackupFile"), value.Put()), static_cast<HRESULT>(0x80070002u));
    }
    ASSERT_EQ(store->Save(), S_OK);
    ASSERT_EQ(store->get_Modified(&modified), S_OK);
    EXPECT_EQ(modified, 0);
    auto other = NewStore();
    ASSERT_EQ(other->Open(Bstr("Tallowin")), S_OK);
    for (const auto& c : cases) {
        ASSERT_EQ(other->GetValue(Bstr(c.name), value.Put()), S_OK) << c.name;
        EXPECT_EQ(value.vt, c.out_type) << c.name;
        EXPECT_EQ(*value.ToUtf8(), c.out_text) << c.name;
    }
    LONG count = 0;
    ASSERT_EQ(other->get_Count(&count), S_OK);
    // Eight values: the two InstallService wrote and the six cases.
    EXPECT_EQ(count, 8);
    Bstr first;
    ASSERT_EQ(other->get_ValueName(0, first.Put()), S_OK);
    // Index 0 is the first name in case-insensitive order, which is BackupFile; index 8 is one
    // past the last and gives E_INVALIDARG.
    EXPECT_EQ(first.utf8(), "BackupFile");
    EXPECT_EQ(other->get_ValueName(8, first.Put()), E_INVALIDARG);

    // Delete, save, and the value is gone from the registry.
    ASSERT_EQ(other->DeleteValue(Bstr("ratio")), S_OK);
    // Deleting a name already deleted is not an error; it gives S_FALSE.
    EXPECT_EQ(other->DeleteValue(Bstr("ratio")), S_FALSE);
    ASSERT_EQ(other->Save(), S_OK);
    reg::Key params;
    ASSERT_EQ(
        params.Open(reg::HKEY_LOCAL_MACHINE, kaldera::outside::ServiceKeyPath("Tallowin") + "\\Parameters"),
        reg::ERROR_SUCCESS);
    reg::Value raw;
    // After Save the deleted value is gone from the key itself, while the saved BackupFile is
    // there as a plain string.
    EXPECT_EQ(params.QueryValue("Ratio", raw), reg::ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(params.StringOr("BackupFile", ""), "/srv/watchmere/Tallowin.dat");
}

TEST_F(OutsideTest, ValueSavedByOneProcessIsReadByAnotherAfterReload) {
    InstallService("Tallowin");
    auto store = NewStore();
    ASSERT_EQ(store->Open(Bstr("Tallowin")), S_OK);
    Variant value;

    // This process writes; another process reads it.
    ASSERT_EQ(store->SetValue(Bstr("BackupFile"), Variant("/srv/console/Tallowin.dat")), S_OK);
    ASSERT_EQ(store->Save(), S_OK);
    const std::string probe = Quote(KALDERA_COM_STORE_PROBE);
    // The probe is a separate process that opens its own store, so only values saved to the
    // registry are visible to it.
    auto got = RunCommand(probe + " get Tallowin BackupFile");
    EXPECT_EQ(got.status, 0) << got.output;
    EXPECT_EQ(got.output, "8 /srv/console/Tallowin.dat\n");
    auto absent = RunCommand(probe + " get Tallowin NoSuchValue");
    EXPECT_EQ(absent.status, 1);
    EXPECT_EQ(absent.output, "hr=0x80070002\n");

    // Another process writes; this one sees the change only after Reload.
    auto set = RunCommand(probe + " set Tallowin LogFile /srv/console/log/Tallowin%d%m%y.log");
    ASSERT_EQ(set.status, 0) << set.output;
    ASSERT_EQ(store->GetValue(Bstr("LogFile"), value.Put()), S_OK);
    // Without Reload the store still returns the value it read at Open, not the probe's newer one.
    EXPECT_EQ(*value.ToUtf8(), "/var/log/tallowin/Tallowin%d%m%y.log");
    ASSERT_EQ(store->Reload(), S_OK);
    ASSERT_EQ(store->GetValue(Bstr("LogFile"), value.Put()), S_OK);
    EXPECT_EQ(*value.ToUtf8(), "/srv/console/log/Tallowin%d%m%y.log");
    // Its own earlier save survived the other's (each Save writes only what changed).
    ASSERT_EQ(store->GetValue(Bstr("BackupFile"), value.Put()), S_OK);
    // BackupFile, saved earlier by this store, is still there after the probe's save of LogFile
    // and this Reload.
    EXPECT_EQ(*value.ToUtf8(), "/srv/console/Tallowin.dat");

    // Late-bound GetValue with its [out] VARIANT passed by reference.
    ComPtr<IDispatch> disp = store.As<IDispatch>();
    Variant out;
    VARIANT ref;
    ref.vt = VT_VARIANT | VT_BYREF;
    ref.pvarVal = &out;
    Variant name("BackupFile");
    // Plain shallow copies: `args` shares `name`'s string and is never cleared, so `name` alone
    // frees it.
    VARIANT args[] = {name, ref};  // borrowed: `name` keeps its string
    ASSERT_EQ(
        kaldera::com::InvokeByName(disp.get(), std::string_view("GetValue"), DISPATCH_METHOD, args, nullptr),
        S_OK);
    EXPECT_EQ(*out.ToUtf8(), "/srv/console/Tallowin.dat");
}

// Eight threads each run fifty rounds of activation, property puts and gets, and store reads and
// writes on one shared user and one shared store.
TEST_F(OutsideTest, ConcurrentCallersShareObjectsSafely) {
    InstallService("Tallowin");
    auto shared_user = NewUser();
    auto shared_store = NewStore();
    ASSERT_EQ(shared_store->Open(Bstr("Tallowin")), S_OK);
    std::vector<std::thread> threads;
    std::vector<HRESULT> results(8, S_OK);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            HRESULT worst = S_OK;
            auto keep = [&](HRESULT hr) {
                if (FAILED(hr)) {
                    worst = hr;
                }
            };
            for (int i = 0; i < 50; ++i) {
                ComPtr<IServiceUser> own;  // activation from many threads at once
                keep(CoCreateInstance(CLSID_ServiceUser, nullptr, CLSCTX_ALL, IServiceUser::iid,
                                      own.PutVoid()));
                const std::string name = "t" + std::to_string(t) + "-" + std::to_string(i);
                keep(shared_user->put_UserName(Bstr(name)));
                Bstr read;
                keep(shared_user->get_UserName(read.Put()));
                keep(shared_user->put_UserParam(Variant(static_cast<IDispatch*>(own.get()))));
                Variant param;
                keep(shared_user->get_UserParam(param.Put()));
                keep(shared_store->SetValue(Bstr(name), Variant(LONG{i})));
                Variant value;
                const HRESULT got = shared_store->GetValue(Bstr(name), value.Put());
                // A Reload on another thread replaces the map with what the registry holds,
                // dropping a name this thread set but nobody saved yet, so that result is not
                // counted as a failure.
                if (got != static_cast<HRESULT>(0x80070002u)) {  // another thread's Reload may drop it
                    keep(got);
                }
                if (i % 10 == 0) {
                    // Every tenth round saves and reloads while other threads keep setting and
                    // reading values.
                    keep(shared_store->Save());
                    keep(shared_store->Reload());
                }
            }
            results[t] = worst;
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    for (HRESULT hr : results) {
        EXPECT_EQ(hr, S_OK);
    }
    // Putting an empty VARIANT releases the last ServiceUser the threads left in UserParam.
    ASSERT_EQ(shared_user->put_UserParam(Variant()), S_OK);
    ASSERT_EQ(shared_store->SetValue(Bstr("Final"), Variant("done")), S_OK);
    ASSERT_EQ(shared_store->Save(), S_OK);
    ASSERT_EQ(shared_store->Reload(), S_OK);
    Variant last;
    // After all the contention the store still writes, rereads and finds a new value.
    EXPECT_EQ(shared_store->GetValue(Bstr("Final"), last.Put()), S_OK);
}

}  // namespace
