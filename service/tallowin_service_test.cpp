/*
 * Exercises the service's three front-door objects against one data manager. The tests cover
 * QueryFunction by run status and function ID, and Login, AuthUser and Logoff together with the
 * monitor threads they start and stop. They also cover the rename rules that keep one name per
 * entry, the entry manager's one-time snapshot, and the control password with the run status it
 * sets. SetUp installs the data manager and data object before creating the service, entry manager
 * and control objects, and TearDown clears both. Query and Status wrap the two calls most tests
 * repeat.
 */
#include "service/tallowin_service.h"

#include <gtest/gtest.h>

#include "interfaces/results.h"
#include "platform/com/guid.h"
#include "service/com_classes.h"
#include "service/service_data.h"
#include "service/testing/service_objects_fixture.h"

namespace tallowin {
namespace {

using kaldera::com::Bstr;
using kaldera::com::ComPtr;
using kaldera::com::Variant;
using testing::Caller;
using testing::Text;

class FrontDoorTest : public testing::ServiceObjectsTest {
protected:
    void SetUp() override {
        ServiceObjectsTest::SetUp();
        // The data manager has to be installed before the Create functions run:
        // ClassesNeedTheDataManager shows the service, entry manager, control and data classes all
        // give E_UNEXPECTED without it.
        SetServiceDataManager(&dataManager_);
        ComPtr<IServiceData> data;
        ASSERT_EQ(CreateTallowinData(IID_IServiceData, data.PutVoid()), S_OK);
        // Installed separately from the manager because QueryFunction hands out this very object
        // for the IServiceData ID, which QueryFunctionTable checks by identity.
        SetServiceDataObject(data.get());
        ASSERT_EQ(CreateTallowinService(IID_IService, service_.PutVoid()), S_OK);
        ASSERT_EQ(CreateTallowinUserMgr(IID_IServiceUserMgr, users_.PutVoid()), S_OK);
        ASSERT_EQ(CreateTallowinControl(IID_IServiceControl, control_.PutVoid()), S_OK);
    }
    void TearDown() override {
        // Both are set through free functions rather than on the fixture, so they are cleared
        // before the base fixture tears down.
        SetServiceDataObject(nullptr);
        SetServiceDataManager(nullptr);
        ServiceObjectsTest::TearDown();
    }

    // The object QueryFunction hands out for `id` (null on failure), and its result in `hr`.
    ComPtr<IDispatch> Query(const std::string& id, HRESULT& hr, const std::string& entry = "Scripted x") {
        ComPtr<IDispatch> out;
        // Caller builds a service-user object under `entry`. The default name starts with
        // "Scripted", the prefix the test plug-in takes, as the rename test's TestMonitor trace
        // shows.
        hr = service_->QueryFunction(Bstr(id), Caller(entry).get(), out.Put());
        return out;
    }

    LONG Status() {
        // -1 is no run status these tests use, so a failed GetRunStatus also shows as a status
        // mismatch.
        LONG status = -1;
        EXPECT_EQ(dataManager_.GetRunStatus(&status), S_OK);
        return status;
    }

    ComPtr<IService> service_;
    ComPtr<IServiceUserMgr> users_;
    ComPtr<IServiceControl> control_;
};

TEST_F(FrontDoorTest, ServiceNameAndErrorInfo) {
    Bstr name;
    ASSERT_EQ(service_->get_ServiceName(name.Put()), S_OK);
    EXPECT_EQ(name.utf8(), "Tallowin");
    ComPtr<ISupportErrorInfo> info = service_.As<ISupportErrorInfo>();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->InterfaceSupportsErrorInfo(IID_IService), S_OK);
    EXPECT_EQ(info->InterfaceSupportsErrorInfo(IID_IServiceData), S_FALSE);
}

TEST_F(FrontDoorTest, QueryFunctionTable) {
    // GuidToString gives the braced text of an IID, the form QueryFunction parses for the
    // service's own three interfaces.
    const std::string userMgr = kaldera::com::GuidToString(IID_IServiceUserMgr);
    const std::string data = kaldera::com::GuidToString(IID_IServiceData);
    const std::string plugins = kaldera::com::GuidToString(IID_IServicePluginMgr);
    struct Row {
        LONG status;
        std::string id;
        HRESULT expected;
        IID answers;  // the interface the object handed out must answer
    };
    // Rows run in order, each setting its status first. The paused and stopped rows for
    // kMonitorFunctionID show the status check comes before any forwarding to the plug-in manager.
    // LowerAscii checks that hex digits match in either case. "not a function" reaches the plug-in
    // manager, which answers E_FAIL.
    const std::vector<Row> rows = {
        {kRunRunning, userMgr, S_OK, IID_IServiceUserMgr},
        {kRunRunning, LowerAscii(data), S_OK, IID_IServiceData},
        {kRunRunning, plugins, S_OK, IID_IServicePluginMgr},
        {kRunRunning, kMonitorFunctionID, S_OK, IID_IWatchmere},  // through the plug-in manager
        {kRunRunning, "not a function", E_FAIL, IID_NULL},
        {kRunPaused, data, KALDERA_E_SERVICEPAUSED, IID_NULL},
        {kRunPaused, kMonitorFunctionID, KALDERA_E_SERVICEPAUSED, IID_NULL},
        {kRunStopped, userMgr, KALDERA_E_SERVICESTOPPED, IID_NULL},
        {kRunStopped, kMonitorFunctionID, KALDERA_E_SERVICESTOPPED, IID_NULL},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.id + " status " + std::to_string(row.status));
        ASSERT_EQ(dataManager_.SetRunStatus(row.status), S_OK);
        HRESULT hr = S_OK;
        ComPtr<IDispatch> out = Query(row.id, hr);
        EXPECT_EQ(hr, row.expected);
        // A non-null object must go with each success and a null one with each failure; the row's
        // IID then checks which object came back.
        ASSERT_EQ(static_cast<bool>(out), SUCCEEDED(row.expected));
        if (out) {
            ComPtr<IUnknown> answered;
            EXPECT_EQ(out->QueryInterface(row.answers, answered.PutVoid()), S_OK);
        }
    }
    // The last rows leave the service stopped, which would refuse every query below.
    ASSERT_EQ(dataManager_.SetRunStatus(kRunRunning), S_OK);

    // The data object and the plug-in manager are the service's own; each entry manager is new.
    HRESULT hr;
    EXPECT_TRUE(kaldera::com::SameObject(Query(data, hr).get(), ServiceDataObject()->Identity()));
    EXPECT_TRUE(kaldera::com::SameObject(Query(plugins, hr).get(), plugins_->Identity()));
    // Two queries for the entry manager give two distinct objects, each with its own snapshot.
    EXPECT_FALSE(kaldera::com::SameObject(Query(userMgr, hr).get(), Query(userMgr, hr).get()));

    // Without them: E_POINTER.
    SetServiceDataObject(nullptr);
    // With no plug-in manager, kMonitorFunctionID has nowhere to be forwarded, so it fails with
    // E_POINTER like the two IDs served directly.
    SetServicePluginManager(nullptr);
    for (const std::string& id : {data, plugins, std::string(kMonitorFunctionID)}) {
        EXPECT_FALSE(Query(id, hr));
        EXPECT_EQ(hr, E_POINTER) << id;
    }
    // A null caller together with a null out pointer also gives E_POINTER.
    EXPECT_EQ(service_->QueryFunction(Bstr(userMgr), nullptr, nullptr), E_POINTER);
}

TEST_F(FrontDoorTest, LoginBindsStartsAndHandsOutTheEntry) {
    ComPtr<IServiceUser> caller = Caller("Scripted web");
    // The name is not held yet, so Login makes the entry, files it, binds it through the plug-in
    // manager and starts its monitor.
    ASSERT_EQ(users_->Login(caller.get()), S_OK);
    Variant param;
    ASSERT_EQ(caller->get_UserParam(param.Put()), S_OK);
    ASSERT_EQ(param.vt, VT_DISPATCH);
    ComPtr<IUser> entry;
    ASSERT_EQ(param.pdispVal->QueryInterface(IID_IUser, entry.PutVoid()), S_OK);
    EXPECT_TRUE(kaldera::com::SameObject(entry.get(), Entry("Scripted web").get()));
    ComPtr<IDispatch> first, second;
    ASSERT_EQ(entry->get_UserFunc(first.Put()), S_OK);
    // Polled with WaitFor rather than read once, since the monitor runs on its own thread.
    EXPECT_TRUE(testing::WaitFor([] { return CMonitorTrd::LiveCount() == 1; }));

    // Twice: one entry, S_OK, no second monitor, and the same plug-in object: a new one's first Init
    // would put the plug-in's defaults over the items the entry holds.
    ASSERT_EQ(testing::Put(entry.get(), "MonitorExt_Script", "fail,ok"), S_OK);
    ASSERT_EQ(users_->Login(Caller("Scripted web").get()), S_OK);
    EXPECT_EQ(EntryNames(), std::vector<std::string>{"Scripted web"});
    ASSERT_EQ(entry->get_UserFunc(second.Put()), S_OK);
    EXPECT_TRUE(kaldera::com::SameObject(first.get(), second.get()));
    EXPECT_EQ(testing::Text(entry.get(), "MonitorExt_Script"), "fail,ok");
    // Still one, because StartMonitorTrd returns at once while the entry keeps its monitor's stop
    // event.
    EXPECT_EQ(CMonitorTrd::LiveCount(), 1);

    // A name no plug-in takes: listed, not bound, not started, S_OK all the same.
    ASSERT_EQ(users_->Login(Caller("nobody takes me").get()), S_OK);
    EXPECT_EQ(EntryNames(), (std::vector<std::string>{"Scripted web", "nobody takes me"}));
    EXPECT_EQ(Entry("nobody takes me")->get_UserFunc(first.Put()), E_POINTER);
    // Both lines come from CTallowinUser. SetSuccInfo logs the plug-in manager's result in hex, so
    // E_FAIL prints as 80004005, and StartMonitorTrd refuses the unbound entry.
    EXPECT_TRUE(TraceHas("Set Succ Info fail[nobody takes me]: 80004005"));
    EXPECT_TRUE(TraceHas("Start a Init fail user\n"));
    EXPECT_EQ(users_->Login(nullptr), E_POINTER);
}

TEST_F(FrontDoorTest, AuthUserFindsStartsAndHandsOut) {
    ComPtr<IServiceUser> unknown = Caller("unknown");
    EXPECT_EQ(users_->AuthUser(unknown.get()), KALDERA_E_NOUSER);
    Variant param;
    ASSERT_EQ(unknown->get_UserParam(param.Put()), S_OK);
    EXPECT_EQ(param.vt, VT_EMPTY);  // untouched

    // An entry loaded (bound, not started) starts when it is authenticated.
    ComPtr<IUser> entry;
    // Passing true gets an entry made for a name not held yet. SetSuccInfo binds it and AddUser
    // files it: the steps Login takes, but without starting a monitor.
    ASSERT_EQ(dataManager_.GetUserInfo(Caller("Scripted a").get(), entry.Put(), true), S_OK);
    ASSERT_EQ(CTallowinUser::FromUser(entry.get())->SetSuccInfo(Bstr("Scripted a")), S_OK);
    ASSERT_EQ(dataManager_.AddUser(entry.get()), S_OK);
    // Filed and bound but not running: here only AuthUser starts the monitor.
    EXPECT_EQ(CMonitorTrd::LiveCount(), 0);
    ComPtr<IServiceUser> caller = Caller("Scripted a");
    ASSERT_EQ(users_->AuthUser(caller.get()), S_OK);
    ASSERT_EQ(caller->get_UserParam(param.Put()), S_OK);
    ASSERT_EQ(param.vt, VT_DISPATCH);
    EXPECT_TRUE(kaldera::com::SameObject(param.pdispVal, entry.get()));
    EXPECT_TRUE(testing::WaitFor([] { return CMonitorTrd::LiveCount() == 1; }));

    // Removing the entry sets its monitor's stop event, so the live count drops back to zero.
    ASSERT_EQ(users_->Logoff(Caller("Scripted a").get()), S_OK);
    EXPECT_TRUE(EntryNames().empty());
    EXPECT_TRUE(testing::WaitFor([] { return CMonitorTrd::LiveCount() == 0; }));
    // Logging off a name that was never filed still answers S_OK.
    EXPECT_EQ(users_->Logoff(Caller("never there").get()), S_OK);
}

// A subscriber of the data object that records the names offered.
class NameSink final : public kaldera::com::Object<NameSink, IServiceDataNotify> {
public:
    // The name read's result is ignored; the test compares only the list of names offered.
    HRESULT CopyUser(IUser* user) override {
        Bstr name;
        (void)user->get_UserName(name.Put());
        names.push_back(name.utf8());
        return S_OK;
    }
    std::vector<std::string> names;
};

TEST_F(FrontDoorTest, LoginOffersNewEntriesToSubscribers) {
    ComPtr<NameSink> sink = kaldera::com::MakeObject<NameSink>();
    ComPtr<IConnectionPoint> point;
    ASSERT_EQ(ServiceDataObject()->FindConnectionPoint(IID_IServiceDataNotify, point.Put()), S_OK);
    DWORD cookie = 0;
    // The sink subscribes at the data object's connection point, the route Login's offer of a new
    // entry takes.
    ASSERT_EQ(point->Advise(sink->Identity(), &cookie), S_OK);
    ASSERT_EQ(users_->Login(Caller("Scripted new").get()), S_OK);
    ASSERT_EQ(users_->Login(Caller("Scripted new").get()), S_OK);  // held already: not offered again
    EXPECT_EQ(sink->names, std::vector<std::string>{"Scripted new"});
    ASSERT_EQ(point->Unadvise(cookie), S_OK);
}

// An entry's name is its identity: the name it is filed under, listed under and saved under. A rename
// files it anew; one that would give two entries one name, or the entry to another plug-in, is refused
// with the entry unchanged. Login refuses names the data file cannot hold.
TEST_F(FrontDoorTest, RenamesKeepOneNamePerEntry) {
    ASSERT_EQ(users_->Login(Caller("Scripted one").get()), S_OK);
    ASSERT_EQ(users_->Login(Caller("Scripted two").get()), S_OK);
    ASSERT_EQ(users_->Login(Caller("plain").get()), S_OK);  // no plug-in takes it
    const ComPtr<IUser> one = Entry("Scripted one");
    const ComPtr<IUser> plain = Entry("plain");
    ASSERT_TRUE(one && plain);

    // Writing #UserName goes through Rename to the data manager, which files the entry anew under
    // the new name. The list is kept in name order, so "Scripted three" comes before "Scripted
    // two".
    ASSERT_EQ(one->put_InfoVal(Bstr("#UserName"), Variant("Scripted three")), S_OK);
    EXPECT_EQ(EntryNames(), (std::vector<std::string>{"Scripted three", "Scripted two", "plain"}));
    EXPECT_TRUE(kaldera::com::SameObject(Entry("Scripted three").get(), one.get()));
    EXPECT_FALSE(Entry("Scripted one"));
    ASSERT_EQ(one->put_UserInfo(0, Variant("Scripted four")), S_OK);  // item 0 is #UserName
    // put_InfoVal, put_UserInfo on item 0 and put_UserName all end in Rename, so all three follow
    // the same rules.
    ASSERT_EQ(one->put_UserName(Bstr("Scripted five")), S_OK);
    EXPECT_EQ(EntryNames(), (std::vector<std::string>{"Scripted five", "Scripted two", "plain"}));

    struct Refused {
        IUser* entry;
        const char* name;
        HRESULT hr;
        std::string trace;
    };
    // The rows cover three refusals, two each. The name belongs to another entry. The name belongs
    // to another plug-in, either none where "one" is bound or TestMonitor where "plain" is
    // unbound. Or the name is no name at all. Each row leaves the list unchanged.
    const Refused refused[] = {
        {one.get(), "Scripted two", KALDERA_E_USEREXISTS,
         "[Scripted five] UserName refused: the name [Scripted two] is the name of another entry\n"},
        {one.get(), "plain", KALDERA_E_USEREXISTS,
         "[Scripted five] UserName refused: the name [plain] is the name of another entry\n"},
        {one.get(), "plain two", E_INVALIDARG,
         "[Scripted five] UserName refused: the name [plain two] is a name of another plug-in (none)\n"},
        {plain.get(), "Scripted plain", E_INVALIDARG,
         "[plain] UserName refused: the name [Scripted plain] is a name of another plug-in (TestMonitor)\n"},
        {one.get(), "NULL", E_INVALIDARG,
         "[Scripted five] UserName refused: the name [NULL] is no name (empty, or NULL)\n"},
        {one.get(), "", E_INVALIDARG,
         "[Scripted five] UserName refused: the name [] is no name (empty, or NULL)\n"},
    };
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.name);
        // Both routes are tried for every row and must refuse with the same code.
        EXPECT_EQ(r.entry->put_InfoVal(Bstr("#UserName"), Variant(r.name)), r.hr);
        EXPECT_EQ(r.entry->put_UserName(Bstr(r.name)), r.hr);
        EXPECT_TRUE(TraceHas(r.trace));
        EXPECT_EQ(EntryNames(), (std::vector<std::string>{"Scripted five", "Scripted two", "plain"}));
    }
    ASSERT_EQ(plain->put_UserName(Bstr("plain two")), S_OK);  // no plug-in takes either name

    // Saved and loaded, every entry is there once, under its name.
    const std::string file = root_.Path("renamed.dat");
    ASSERT_EQ(ServiceDataObject()->Save(Bstr(file)), S_OK);
    ASSERT_EQ(ServiceDataObject()->Load(Bstr(file)), S_OK);
    EXPECT_EQ(EntryNames(), (std::vector<std::string>{"Scripted five", "Scripted two", "plain two"}));

    // An entry that is let go is no longer filed: renaming it changes no listed entry.
    const ComPtr<IUser> two = Entry("Scripted two");
    ASSERT_EQ(users_->Logoff(Caller("Scripted two").get()), S_OK);
    // The removed entry accepts a name a listed entry holds: with no holder, Rename goes straight
    // to SetName, and no listed entry changes.
    EXPECT_EQ(two->put_UserName(Bstr("Scripted five")), S_OK);
    EXPECT_EQ(EntryNames(), (std::vector<std::string>{"Scripted five", "plain two"}));

    // Login refuses these four names before making any entry, so the list below is unchanged.
    for (const char* name : {"", "NULL", "____INFO_END____", "____FILE_END____"}) {
        EXPECT_EQ(users_->Login(Caller(name).get()), E_INVALIDARG) << name;
    }
    EXPECT_EQ(EntryNames(), (std::vector<std::string>{"Scripted five", "plain two"}));
}

TEST_F(FrontDoorTest, CountItemAndEnumReadOneSnapshot) {
    // Logged in out of order; the snapshot lists a before b because it is kept in name order.
    ASSERT_EQ(users_->Login(Caller("b").get()), S_OK);
    ASSERT_EQ(users_->Login(Caller("a").get()), S_OK);

    Variant item;
    // Before Count there is no snapshot: Item refuses, yet still leaves a null VT_UNKNOWN in its
    // output, and _NewEnum enumerates nothing.
    EXPECT_EQ(users_->get_Item(1, item.Put()), E_INVALIDARG);  // no snapshot before Count
    EXPECT_EQ(item.vt, VT_UNKNOWN);
    EXPECT_EQ(item.punkVal, nullptr);
    ComPtr<IUnknown> unknown;
    ASSERT_EQ(users_->get__NewEnum(unknown.Put()), S_OK);
    ComPtr<IEnumVARIANT> empty = unknown.As<IEnumVARIANT>();
    ASSERT_TRUE(empty);
    Variant next;
    ULONG fetched = 9;
    // fetched starts at 9, so the check proves Next wrote zero rather than leaving the variable
    // alone.
    EXPECT_EQ(empty->Next(1, next.Put(), &fetched), S_FALSE);
    EXPECT_EQ(fetched, 0u);

    LONG count = 0;
    ASSERT_EQ(users_->get_Count(&count), S_OK);
    EXPECT_EQ(count, 2);
    ASSERT_EQ(users_->Login(Caller("c").get()), S_OK);  // not in the snapshot
    ASSERT_EQ(users_->get_Count(&count), S_OK);
    // The second Count reads the snapshot kept from the first, so c is still missing.
    EXPECT_EQ(count, 2);

    std::vector<std::string> names;
    for (LONG i = 1; i <= count; ++i) {
        ASSERT_EQ(users_->get_Item(i, item.Put()), S_OK);
        ASSERT_EQ(item.vt, VT_DISPATCH);
        ComPtr<IUser> entry;
        ASSERT_EQ(item.pdispVal->QueryInterface(IID_IUser, entry.PutVoid()), S_OK);
        Bstr name;
        ASSERT_EQ(entry->get_UserName(name.Put()), S_OK);
        names.push_back(name.utf8());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b"}));
    // Item counts from 1: both 0 and count + 1 lie outside the snapshot.
    EXPECT_EQ(users_->get_Item(0, item.Put()), E_INVALIDARG);
    EXPECT_EQ(users_->get_Item(3, item.Put()), E_INVALIDARG);

    ASSERT_EQ(users_->get__NewEnum(unknown.Put()), S_OK);
    ComPtr<IEnumVARIANT> all = unknown.As<IEnumVARIANT>();
    ASSERT_TRUE(all);
    Variant both[2];
    ASSERT_EQ(all->Next(2, both, &fetched), S_OK);
    EXPECT_EQ(fetched, 2u);
    EXPECT_TRUE(kaldera::com::SameObject(both[0].pdispVal, Entry("a").get()));
    EXPECT_EQ(all->Next(1, next.Put(), &fetched), S_FALSE);

    // A new entry manager takes a new snapshot.
    ComPtr<IServiceUserMgr> fresh;
    // The snapshot belongs to one entry manager object; a new one takes its own and sees c as
    // well.
    ASSERT_EQ(CreateTallowinUserMgr(IID_IServiceUserMgr, fresh.PutVoid()), S_OK);
    ASSERT_EQ(fresh->get_Count(&count), S_OK);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(users_->get_Count(nullptr), E_POINTER);
    EXPECT_EQ(users_->get_Item(1, nullptr), E_POINTER);
    EXPECT_EQ(users_->get__NewEnum(nullptr), E_POINTER);
}

TEST_F(FrontDoorTest, ControlPasswordAndRunStatus) {
    std::optional<std::string> stored;  // the store's ControlPass; nullopt: the store fails
    // For ControlPass with `stored` set, the reader gives `stored`. Any other parameter, or
    // ControlPass with `stored` empty, gets the fallback. The return tells whether `stored` is
    // set, and false stands for a failed read.
    SetServiceParameterReader([&](const char* name, VARIANT* value, const VARIANT& fallback) {
        if (std::string(name) != "ControlPass" || !stored) {
            (void)VariantCopy(value, &fallback);
            return stored.has_value();
        }
        Variant(*stored).Detach(value);
        return true;
    });
    struct Step {
        const char* what;
        std::optional<std::string> stored;
        HRESULT (IServiceControl::*call)(BSTR);
        const char* password;
        HRESULT expected;
        LONG status;
    };
    // The steps run in order and depend on one another. In the fourth step the read gives "secret"
    // before the comparison, so the default password fails. In the sixth the read fails and
    // "secret" is kept, so the default fails again.
    const std::vector<Step> steps = {
        {"store fails: built-in default", std::nullopt, &IServiceControl::Pause, "Txzpacn.wln", S_OK,
         kRunPaused},
        {"compared case-sensitively", std::nullopt, &IServiceControl::Start, "txzpacn.wln", E_FAIL,
         kRunPaused},
        {"start", std::nullopt, &IServiceControl::Start, "Txzpacn.wln", S_OK, kRunRunning},
        {"the stored password replaces the default", "secret", &IServiceControl::Stop, "Txzpacn.wln", E_FAIL,
         kRunRunning},
        {"pause with it", "secret", &IServiceControl::Pause, "secret", S_OK, kRunPaused},
        {"a failing store keeps the last one read", std::nullopt, &IServiceControl::Stop, "Txzpacn.wln",
         E_FAIL, kRunPaused},
        {"stop", std::nullopt, &IServiceControl::Stop, "secret", S_OK, kRunStopped},
        {"stop again", std::nullopt, &IServiceControl::Stop, "secret", S_OK, kRunStopped},
        {"empty password", "", &IServiceControl::Start, "", S_OK, kRunRunning},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        stored = step.stored;
        // Calls the step's IServiceControl method through its member pointer, passing the step's
        // password.
        EXPECT_EQ((control_.get()->*step.call)(Bstr(step.password)), step.expected);
        // A refused call must leave the status where the previous step left it.
        EXPECT_EQ(Status(), step.status);
    }
}

TEST_F(FrontDoorTest, StopRemovesEntriesPauseKeepsThem) {
    ASSERT_EQ(users_->Login(Caller("Scripted one").get()), S_OK);
    EXPECT_TRUE(testing::WaitFor([] { return CMonitorTrd::LiveCount() == 1; }));
    ASSERT_EQ(control_->Pause(Bstr("Txzpacn.wln")), S_OK);
    EXPECT_EQ(EntryNames(), std::vector<std::string>{"Scripted one"});
    EXPECT_EQ(CMonitorTrd::LiveCount(), 1);  // pausing changes nothing else

    // Stop removes every entry, and each removal stops that entry's monitor.
    ASSERT_EQ(control_->Stop(Bstr("Txzpacn.wln")), S_OK);
    EXPECT_TRUE(EntryNames().empty());
    EXPECT_TRUE(testing::WaitFor([] { return CMonitorTrd::LiveCount() == 0; }));

    // Stopped: a second Stop removes nothing; Start does not bring entries back.
    ComPtr<IUser> added;
    // Filed directly while stopped: the second Stop finds the service already stopped and removes
    // nothing, and Start reads the configuration again without touching entries.
    ASSERT_EQ(dataManager_.GetUserInfo(Caller("added while stopped").get(), added.Put(), true), S_OK);
    ASSERT_EQ(dataManager_.AddUser(added.get()), S_OK);
    ASSERT_EQ(control_->Stop(Bstr("Txzpacn.wln")), S_OK);
    EXPECT_EQ(EntryNames(), std::vector<std::string>{"added while stopped"});
    ASSERT_EQ(control_->Start(Bstr("Txzpacn.wln")), S_OK);
    EXPECT_EQ(EntryNames(), std::vector<std::string>{"added while stopped"});
    EXPECT_EQ(control_->Refresh(), S_OK);
}

TEST_F(FrontDoorTest, ClassesNeedTheDataManager) {
    // Without a data manager the four classes built on it refuse creation and leave the out
    // pointer null; the other four are made all the same.
    SetServiceDataManager(nullptr);
    ComPtr<IUnknown> object;
    for (auto create :
         {&CreateTallowinService, &CreateTallowinUserMgr, &CreateTallowinControl, &CreateTallowinData}) {
        EXPECT_EQ(create(IID_IUnknown, object.PutVoid()), E_UNEXPECTED);
        EXPECT_FALSE(object);
    }
    for (auto create :
         {&CreateTallowinPluginMgr, &CreateMonitorPlugin, &CreateTallowinUser, &CreateTallowinWatchmere}) {
        EXPECT_EQ(create(IID_IDispatch, object.PutVoid()), S_OK);
        EXPECT_TRUE(object);
    }
    ComPtr<IWatchmere> watchmere;
    ASSERT_EQ(CreateTallowinWatchmere(IID_IWatchmere, watchmere.PutVoid()), S_OK);
    // A watchmere made on its own accepts a null Monitor argument and still answers get_Server.
    EXPECT_EQ(watchmere->Monitor(nullptr), S_OK);
    Bstr server;
    EXPECT_EQ(watchmere->get_Server(server.Put()), S_OK);
}

}  // namespace
}  // namespace tallowin
