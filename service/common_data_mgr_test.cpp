#include "service/common_data_mgr.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <latch>
#include <stdexcept>

#include "interfaces/results.h"
#include "service/testing/engine_fixture.h"

namespace tallowin::testing {
namespace {

// Fixture shared by every test below: one manager plus the helpers that query it.
class DataManagerTest : public EngineTest {
protected:
    // A caller object naming `name`, as the console passes to the entry manager.
    static ComPtr<IServiceUser> Caller(const std::string& name) {
        // Only the caller's UserName is set, and that name is how the manager is told which entry
        // is meant.
        ComPtr<IServiceUser> caller(kaldera::com::MakeObject<TestServiceUser>().get());
        EXPECT_EQ(caller->put_UserName(Bstr(name)), S_OK);
        return caller;
    }

    // The names of the entries listed by GetUserInfoList, in order.
    std::vector<std::string> Listed() {
        VARIANT* list = nullptr;
        LONG count = 0;
        // Each element must be a VT_DISPATCH whose object answers IUser, or the EXPECTs below fail
        // for that element.
        EXPECT_EQ(manager.GetUserInfoList(&list, &count), S_OK);
        std::vector<std::string> names;
        for (LONG i = 0; i < count; ++i) {
            EXPECT_EQ(list[i].vt, VT_DISPATCH);
            ComPtr<IUser> user = ComPtr<IDispatch>(list[i].pdispVal).As<IUser>();
            Bstr name;
            EXPECT_EQ(user->get_UserName(name.Put()), S_OK);
            names.push_back(name.utf8());
        }
        // The names are copied out before the list is freed, so nothing read from it is used
        // afterwards.
        CCommonDataMgr::FreeUserInfoList(list, count);
        return names;
    }

    ComPtr<IUser> Find(const std::string& name) {
        ComPtr<IUser> found;
        // Passes false, so nothing is created: a missing name fails the EXPECT (reported with the
        // name) and returns an empty pointer.
        EXPECT_EQ(manager.GetUserInfo(Caller(name).get(), found.Put(), false), S_OK) << name;
        return found;
    }

    CCommonDataMgr manager;
};

// The expected order is plain byte order: ' ' (0x20) < 'G' (0x47) < 'W' (0x57) < 'w' (0x77) < 'z'
// (0x7A) < 0xC3, the lead byte of "é". "web1" comes before "web1 " because it is a prefix of it.
// Names that differ only in case or blanks stay separate entries.
TEST_F(DataManagerTest, EntriesAreKeptByExactNameInNameOrder) {
    const std::string longName(1023, 'z');  // the longest name the data file holds
    const char* names[] = {"web1",           "Web1",          "WEB1", " web1", "web1 ", "\xc3\xa9t\xc3\xa9",
                           longName.c_str(), "Gablet Of web1"};
    for (const char* name : names) {
        ComPtr<CTallowinUser> entry = NewEntry(name);
        EXPECT_EQ(manager.AddUser(entry.get()), S_OK) << name;
        EXPECT_EQ(Find(name).get(), static_cast<IUser*>(entry.get()));
    }
    const std::vector<std::string> expected = {" web1", "Gablet Of web1", "WEB1",   "Web1",
                                               "web1",  "web1 ",          longName, "\xc3\xa9t\xc3\xa9"};
    EXPECT_EQ(Listed(), expected);
}

TEST_F(DataManagerTest, SecondEntryOfANameIsRefused) {
    ComPtr<CTallowinUser> first = NewEntry("web1");
    ComPtr<CTallowinUser> second = NewEntry("web1");
    EXPECT_EQ(manager.AddUser(first.get()), S_OK);
    // A refused add leaves the first entry in place, and adding the same object again is refused
    // too.
    EXPECT_EQ(manager.AddUser(second.get()), KALDERA_E_USEREXISTS);
    EXPECT_EQ(manager.AddUser(first.get()), KALDERA_E_USEREXISTS);
    EXPECT_EQ(Find("web1").get(), static_cast<IUser*>(first.get()));
    EXPECT_EQ(Listed(), std::vector<std::string>{"web1"});
    EXPECT_EQ(manager.AddUser(nullptr), E_POINTER);
}

TEST_F(DataManagerTest, GetUserInfo) {
    ASSERT_EQ(manager.AddUser(NewEntry("known").get()), S_OK);
    struct Case {
        const char* name;
        bool create;
        HRESULT hr;
        bool fresh;  // a new entry that is not in the map
    };
    // Lookup is case sensitive ("Known" misses). With creation, an unknown name yields a fresh
    // entry that is not stored; the final Listed check shows only "known" remains.
    const Case cases[] = {
        {"known", false, S_OK, false},
        {"known", true, S_OK, false},
        {"unknown", false, KALDERA_E_NOUSER, false},
        {"Known", false, KALDERA_E_NOUSER, false},
        {"unknown", true, S_OK, true},
        {"\xf0\x9f\x93\x9f pager", true, S_OK, true},
        // Names no entry may take: the data file would skip the entry or split at it.
        {"", true, E_INVALIDARG, false},
        {"NULL", true, E_INVALIDARG, false},
        {"____INFO_END____", true, E_INVALIDARG, false},
        {"____FILE_END____", true, E_INVALIDARG, false},
        {"a\nb", true, E_INVALIDARG, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The output is first set to a non-null junk value, so the check below proves that a
        // failing call writes nullptr rather than leaving it untouched.
        IUser* out = reinterpret_cast<IUser*>(0x1);
        EXPECT_EQ(manager.GetUserInfo(Caller(c.name).get(), &out, c.create), c.hr);
        // Attach takes over the returned reference, so each iteration releases what the call
        // handed out.
        ComPtr<IUser> user = ComPtr<IUser>::Attach(out);
        if (FAILED(c.hr)) {
            EXPECT_EQ(out, nullptr);
            continue;
        }
        Bstr name;
        ASSERT_EQ(user->get_UserName(name.Put()), S_OK);
        EXPECT_EQ(name.utf8(), c.name);
        if (c.fresh) {
            EXPECT_EQ(Text(user.get(), "Status"), "Disable");  // a new entry with its defaults
        }
        // The entry itself names an entry too.
        ComPtr<IUser> again;
        // The returned entry is passed back as the caller. A stored entry finds itself, while a
        // fresh one is not found because creating it did not store it.
        EXPECT_EQ(manager.GetUserInfo(user.get(), again.Put(), false), c.fresh ? KALDERA_E_NOUSER : S_OK);
    }
    EXPECT_EQ(Listed(), std::vector<std::string>{"known"});
    IUser* out = nullptr;
    EXPECT_EQ(manager.GetUserInfo(nullptr, &out, true), E_POINTER);
    EXPECT_EQ(manager.GetUserInfo(Caller("known").get(), nullptr, true), E_POINTER);
}

TEST_F(DataManagerTest, ListOnEmptyMapAndListReuse) {
    VARIANT* list = nullptr;
    // Starts at 7 so the check shows an empty map writes 0 rather than leaving the count
    // untouched.
    LONG count = 7;
    EXPECT_EQ(manager.GetUserInfoList(&list, &count), S_OK);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(list, nullptr);
    ASSERT_EQ(manager.AddUser(NewEntry("b").get()), S_OK);
    ASSERT_EQ(manager.AddUser(NewEntry("a").get()), S_OK);
    EXPECT_EQ(manager.GetUserInfoList(&list, &count), S_OK);
    EXPECT_EQ(count, 2);
    // Passing the list back frees it (the sanitizer builds see a leak or a double free otherwise).
    EXPECT_EQ(manager.GetUserInfoList(&list, &count), S_OK);
    EXPECT_EQ(count, 2);
    // After RemoveAllUser the list is empty again, with a null pointer as on a fresh manager.
    ASSERT_EQ(manager.RemoveAllUser(), S_OK);
    EXPECT_EQ(manager.GetUserInfoList(&list, &count), S_OK);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(manager.GetUserInfoList(nullptr, &count), E_POINTER);
}

TEST_F(DataManagerTest, RemoveUserStopsTheMonitor) {
    ComPtr<CTallowinUser> running = BoundEntry("running");
    ASSERT_EQ(manager.AddUser(running.get()), S_OK);
    ASSERT_EQ(manager.AddUser(NewEntry("idle").get()), S_OK);
    const long before = CMonitorTrd::LiveCount();
    // Only the bound entry gets a thread, so the live count rises by exactly one.
    ASSERT_EQ(manager.StartAllMonitor(), S_OK);  // "idle" is unbound and stays unstarted
    EXPECT_EQ(CMonitorTrd::LiveCount(), before + 1);
    EXPECT_TRUE(TraceHas("Start a Init fail user\n"));

    struct Case {
        IUnknown* who;
        HRESULT hr;
        std::vector<std::string> left;
    };
    ComPtr<IServiceUser> unknown = Caller("unknown");
    ComPtr<IServiceUser> byCaller = Caller("running");
    // Removing an unknown name still returns S_OK and changes nothing, and removing "running" a
    // second time is S_OK as well. An entry's own IUser removes it as a name would. Each step
    // checks the names left.
    const Case cases[] = {
        {unknown.get(), S_OK, {"idle", "running"}},
        {byCaller.get(), S_OK, {"idle"}},
        {byCaller.get(), S_OK, {"idle"}},
        {static_cast<IUser*>(Find("idle").get()), S_OK, {}},
        {nullptr, E_POINTER, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(manager.RemoveUser(c.who), c.hr);
        EXPECT_EQ(Listed(), c.left);
    }
    // The monitor thread ends asynchronously, so the test waits for the live count to fall back
    // instead of checking it at once.
    EXPECT_TRUE(WaitFor([&] { return CMonitorTrd::LiveCount() == before; }));
    EXPECT_TRUE(TraceHas("Monitor [running] Thread Exit (0)"));
}

TEST_F(DataManagerTest, RemoveAllUserStopsEveryMonitor) {
    const long before = CMonitorTrd::LiveCount();
    for (const char* name : {"c", "a", "b"}) {
        ComPtr<CTallowinUser> entry = BoundEntry(name);
        ASSERT_EQ(manager.AddUser(entry.get()), S_OK);
    }
    ASSERT_EQ(manager.StartAllMonitor(), S_OK);
    ASSERT_EQ(manager.StartAllMonitor(), S_OK);  // no second thread for anyone
    // Three threads after two StartAllMonitor calls: the second call starts none for entries
    // already running.
    EXPECT_EQ(CMonitorTrd::LiveCount(), before + 3);
    ASSERT_EQ(manager.RemoveAllUser(), S_OK);
    EXPECT_TRUE(Listed().empty());
    EXPECT_TRUE(WaitFor([&] { return CMonitorTrd::LiveCount() == before; }));
}

TEST_F(DataManagerTest, RunStatusAndConfiguration) {
    LONG status = -1;
    EXPECT_EQ(manager.GetRunStatus(&status), S_OK);
    EXPECT_EQ(status, kRunRunning);

    // Without a parameter store, reading the configuration fails; setting the status still succeeds
    // (there is no named event to set either).
    EXPECT_EQ(manager.ReadConfigData(), DISP_E_EXCEPTION);
    EXPECT_TRUE(TraceHas("Occur a Exception at [CCommonDataMgr::ReadConfigData]\n"));
    EXPECT_EQ(manager.SetRunStatus(kRunRunning), S_OK);

    int reads = 0;
    SetConfigurationReader([&](CCommonDataMgr& m) {
        ++reads;
        m.SetRunAccount("fngs8", "480917", "internet");
    });
    struct Case {
        LONG status;
        int reads;  // configuration reads so far
    };
    // Reads rise only on the sets to kRunRunning: paused 0, stopped 0, running 1. The unknown
    // value 7 is stored as is and keeps 1, and running again makes 2. The set at the earlier line
    // happened before the reader was installed.
    const Case cases[] = {{kRunPaused, 0}, {kRunStopped, 0}, {kRunRunning, 1}, {7, 1}, {kRunRunning, 2}};
    for (const Case& c : cases) {
        EXPECT_EQ(manager.SetRunStatus(c.status), S_OK);
        EXPECT_EQ(manager.GetRunStatus(&status), S_OK);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(reads, c.reads);
    }
    // The run account is whatever the installed reader stored through SetRunAccount.
    EXPECT_EQ(manager.RunUser(), "fngs8");
    EXPECT_EQ(manager.RunPassword(), "480917");
    EXPECT_EQ(manager.RunDomain(), "internet");
    EXPECT_EQ(manager.GetRunStatus(nullptr), E_POINTER);
}

// An entry of another implementation whose UserName read runs `read`.
class OddUser final : public kaldera::com::Object<OddUser, IUser> {
public:
    // Every member but get_UserName returns E_NOTIMPL, so the manager can learn nothing from this
    // object but its name.
    explicit OddUser(std::function<HRESULT(BSTR*)> read) : read_(std::move(read)) {}
    HRESULT get_UserName(BSTR* pVal) override { return read_(pVal); }
    HRESULT put_UserName(BSTR) override { return E_NOTIMPL; }
    HRESULT get_ServiceType(BSTR*) override { return E_NOTIMPL; }
    HRESULT get_InfoNumber(LONG*) override { return E_NOTIMPL; }
    HRESULT put_InfoNumber(LONG) override { return E_NOTIMPL; }
    HRESULT get_InfoName(LONG, BSTR*) override { return E_NOTIMPL; }
    HRESULT put_InfoName(LONG, BSTR) override { return E_NOTIMPL; }
    HRESULT get_UserInfo(LONG, VARIANT*) override { return E_NOTIMPL; }
    HRESULT put_UserInfo(LONG, VARIANT) override { return E_NOTIMPL; }
    HRESULT get_InfoVal(BSTR, VARIANT*) override { return E_NOTIMPL; }
    HRESULT put_InfoVal(BSTR, VARIANT) override { return E_NOTIMPL; }
    HRESULT get_UserFunc(IDispatch**) override { return E_NOTIMPL; }
    HRESULT put_UserFunc(IDispatch*) override { return E_NOTIMPL; }

private:
    std::function<HRESULT(BSTR*)> read_;
};

// Each name read throws a C++ exception rather than returning an HRESULT.
ComPtr<OddUser> ThrowingUser() {
    return kaldera::com::MakeObject<OddUser>(
        [](BSTR*) -> HRESULT { throw std::runtime_error("broken entry"); });
}

// Holds a call until released, and tells when one is held.
struct Gate {
    // The test waits on this latch so that the other calls start only once the hang is in place.
    // With counts of 1, each Gate serves one held call.
    std::latch entered{1};
    std::latch released{1};
    void Hold() {
        entered.count_down();
        released.wait();
    }
};

// An object that names nothing and hangs when asked for IUser until its gate opens.
class HangingQuery final : public kaldera::com::Object<HangingQuery, IServiceDataNotify> {
public:
    explicit HangingQuery(Gate& gate) : gate_(gate) {}
    HRESULT CopyUser(IUser*) override { return E_NOTIMPL; }
    // Hangs only on the IUser question, then answers E_NOINTERFACE; the inQuery cases expect
    // exactly that once released.
    HRESULT QueryExtraInterface(REFIID iid, void** ppv) {
        *ppv = nullptr;
        if (iid == IID_IUser) {
            gate_.Hold();
        }
        return E_NOINTERFACE;
    }

private:
    Gate& gate_;
};

// The objects the manager is handed to name an entry may be a client's, across processes, where
// reading them waits for that client. One that does not answer holds up no other call of the manager,
// whichever method it was handed to and whether it hangs on its name or on the question for its
// interface.
TEST_F(DataManagerTest, AnObjectThatDoesNotAnswerHoldsUpNoOtherCall) {
    using Call = HRESULT (*)(CCommonDataMgr&, IUnknown*);
    const Call add = [](CCommonDataMgr& m, IUnknown* o) {
        return m.AddUser(ComPtr<IUnknown>(o).As<IUser>().get());
    };
    const Call remove = [](CCommonDataMgr& m, IUnknown* o) { return m.RemoveUser(o); };
    const Call find = [](CCommonDataMgr& m, IUnknown* o) {
        ComPtr<IUser> out;
        return m.GetUserInfo(o, out.Put(), false);
    };
    const Call make = [](CCommonDataMgr& m, IUnknown* o) {
        ComPtr<IUser> out;
        return m.GetUserInfo(o, out.Put(), true);
    };
    struct Case {
        const char* what;
        Call call;
        bool inQuery;    // hangs when asked for IUser, else in its UserName read
        HRESULT answer;  // once it answers
    };
    // The answers follow from the name "hanging", which no entry holds. AddUser stores it (S_OK),
    // RemoveUser removes nothing (S_OK), a plain lookup misses (KALDERA_E_NOUSER), and a lookup
    // with creation makes a fresh entry (S_OK).
    const Case cases[] = {
        {"AddUser", add, false, S_OK},
        {"RemoveUser", remove, false, S_OK},
        {"RemoveUser, interface", remove, true, E_NOINTERFACE},
        {"GetUserInfo", find, false, KALDERA_E_NOUSER},
        {"GetUserInfo with creation", make, false, S_OK},
        {"GetUserInfo, interface", find, true, E_NOINTERFACE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from the single entry "held", so the Listed check inside the other
        // thread is exact.
        ASSERT_EQ(manager.RemoveAllUser(), S_OK);
        ASSERT_EQ(manager.AddUser(NewEntry("held").get()), S_OK);
        Gate gate;
        ComPtr<IUnknown> object = c.inQuery
                                      ? ComPtr<IUnknown>(kaldera::com::MakeObject<HangingQuery>(gate).get())
                                      : ComPtr<IUnknown>(kaldera::com::MakeObject<OddUser>([&](BSTR* name) {
                                                             gate.Hold();
                                                             *name = Bstr("hanging").Detach();
                                                             return S_OK;
                                                         }).get());
        // The hanging call runs on its own thread; the wait below returns once it is blocked
        // inside the gate.
        auto hanging = std::async(std::launch::async, [&] { return c.call(manager, object.get()); });
        gate.entered.wait();
        // Every method that takes the manager's lock answers meanwhile.
        auto others = std::async(std::launch::async, [&] {
            ComPtr<CTallowinUser> other = NewEntry("other");
            LONG status = 0;
            return Listed() == std::vector<std::string>{"held"} && Find("held") &&
                   manager.AddUser(other.get()) == S_OK && manager.RemoveUser(other.get()) == S_OK &&
                   manager.GetRunStatus(&status) == S_OK;
        });
        // If the manager kept its lock while reading the client object, the other calls would wait
        // for the gate. The wait would then time out and answered would be false.
        const bool answered = others.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
        // The gate opens before any assertion, so the hanging call finishes even when a check
        // fails. Otherwise hanging.get() and the destruction of the futures would block forever.
        gate.released.count_down();
        EXPECT_TRUE(answered);
        EXPECT_EQ(hanging.get(), c.answer);
        EXPECT_TRUE(others.get());
    }
}

TEST_F(DataManagerTest, ExceptionsAreCaughtLoggedAndCounted) {
    ComPtr<OddUser> broken = ThrowingUser();
    // Each of the three calls catches the thrown exception, returns DISP_E_EXCEPTION, logs it and
    // adds one to ExceptionCount, which makes the 3 checked below.
    EXPECT_EQ(manager.AddUser(broken.get()), DISP_E_EXCEPTION);
    EXPECT_EQ(manager.RemoveUser(static_cast<IUser*>(broken.get())), DISP_E_EXCEPTION);
    IUser* out = nullptr;
    EXPECT_EQ(manager.GetUserInfo(static_cast<IUser*>(broken.get()), &out, true), DISP_E_EXCEPTION);
    EXPECT_EQ(manager.ExceptionCount(), 3);
    for (const char* method : {"AddUser", "RemoveUser", "GetUserInfo"}) {
        EXPECT_TRUE(TraceHas(std::string("Occur a Exception at [CCommonDataMgr::") + method + "]\n"))
            << method;
    }
    // The lock was released on the way out.
    EXPECT_EQ(manager.AddUser(NewEntry("fine").get()), S_OK);
    // An object that names nothing.
    ComPtr<IUnknown> nameless(kaldera::com::MakeObject<FakePluginMgr>().get());
    // An object that answers no IUser is refused with E_NOINTERFACE, not with an exception.
    EXPECT_EQ(manager.RemoveUser(nameless.get()), E_NOINTERFACE);
}

}  // namespace
}  // namespace tallowin::testing
