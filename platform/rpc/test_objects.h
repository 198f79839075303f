// Test classes for the object RPC: a small entry manager and its entries (served by the test peer),
// and the client-side objects the server calls back (a ServiceUser stand-in and a monitor callback).
// They use the system's real interfaces, so every call crosses through the real proxies and stubs.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "interfaces/tallowin.h"
#include "platform/com/connection_point.h"
#include "platform/com/object.h"

namespace kaldera::rpc::test {

inline constexpr GUID kTestAppId = com::GuidLiteral("{5E0C1A57-7B2D-4C61-9E0A-0C3D8B1F2A01}");
inline constexpr CLSID kEntryManagerClsid = com::GuidLiteral("{5E0C1A57-7B2D-4C61-9E0A-0C3D8B1F2A02}");
inline constexpr CLSID kControlClsid = com::GuidLiteral("{5E0C1A57-7B2D-4C61-9E0A-0C3D8B1F2A03}");
inline constexpr CLSID kStatsClsid = com::GuidLiteral("{5E0C1A57-7B2D-4C61-9E0A-0C3D8B1F2A04}");
inline constexpr CLSID kSourceClsid = com::GuidLiteral("{5E0C1A57-7B2D-4C61-9E0A-0C3D8B1F2A05}");

// One entry: a name, named VARIANT items and a callback object (UserFunc). get_InfoName(i) calls the
// callback's IWatchmere::Monitor with this entry when one is set (a callback inside a call, which
// the client's callback answers by calling this entry again) and returns "<name>#<i>".
// As IServiceDataNotify (a second dual interface, whose DISPID 1 is not IUser's), CopyUser(user)
// renames the entry "copy of <user's name>".
// An entry whose name begins with "slow" takes 100 ms to be destroyed (the objects of a real server may
// take long to go when the connection that held them closes).
class TestEntry final : public com::Object<TestEntry, IUser, IServiceDataNotify> {
public:
    explicit TestEntry(std::u16string name) : name_(std::move(name)) {}
    ~TestEntry() override;
    HRESULT get_UserName(BSTR* p) override;
    HRESULT put_UserName(BSTR v) override;
    HRESULT get_ServiceType(BSTR* p) override;
    HRESULT get_InfoNumber(LONG* p) override;
    HRESULT put_InfoNumber(LONG v) override;
    HRESULT get_InfoName(LONG index, BSTR* p) override;
    HRESULT put_InfoName(LONG, BSTR) override { return E_NOTIMPL; }
    HRESULT get_UserInfo(LONG, VARIANT*) override { return E_NOTIMPL; }
    HRESULT put_UserInfo(LONG, VARIANT) override { return E_NOTIMPL; }
    HRESULT get_InfoVal(BSTR name, VARIANT* p) override;
    HRESULT put_InfoVal(BSTR name, VARIANT v) override;
    HRESULT get_UserFunc(IDispatch** p) override;
    HRESULT put_UserFunc(IDispatch* v) override;
    HRESULT CopyUser(IUser* user) override;

private:
    std::mutex mutex_;
    std::u16string name_;
    LONG number_ = 0;
    std::map<std::u16string, com::Variant> items_;
    com::ComPtr<IDispatch> callback_;
};

// Entries by name. AuthUser/Login read the caller's UserName (a callback) and put the entry into its
// UserParam (an object handed back to the caller); Item(i) gives entry i (1-based, name order);
// _NewEnum enumerates the entries in the same order (as VT_DISPATCH items).
class TestEntryManager final : public com::Object<TestEntryManager, IServiceUserMgr> {
public:
    HRESULT AuthUser(IServiceUser* user) override;
    HRESULT Login(IServiceUser* user) override;
    HRESULT Logoff(IServiceUser* user) override;
    HRESULT get__NewEnum(IUnknown** p) override;
    HRESULT get_Count(LONG* p) override;
    HRESULT get_Item(LONG index, VARIANT* p) override;

private:
    HRESULT Bind(IServiceUser* user, bool create);
    std::mutex mutex_;
    std::map<std::u16string, com::ComPtr<TestEntry>> entries_;
};

// Fault helpers: Start("block") blocks until the process is killed; Refresh() does nothing (the
// cheapest call); Stop(text) fails with E_FAIL unless text is "ok".
class TestControl final : public com::Object<TestControl, IServiceControl> {
public:
    HRESULT Start(BSTR what) override;
    HRESULT Stop(BSTR what) override;
    HRESULT Pause(BSTR) override { return S_OK; }
    HRESULT Refresh() override { return S_OK; }
};

// The process's one source of IServiceDataNotify firings (every activation gets the same object, so it
// outlives the connections that advise on it): Load("a,b") calls CopyUser on every sink with a new
// entry per name, in order, and gives the first result that is not S_OK.
class TestSource final : public com::Object<TestSource, IServiceData, IConnectionPointContainer> {
public:
    TestSource();
    HRESULT Load(BSTR names) override;
    HRESULT Save(BSTR) override { return E_NOTIMPL; }
    HRESULT BindService(IServiceData*) override { return E_NOTIMPL; }
    HRESULT EnumConnectionPoints(IEnumConnectionPoints** e) override;
    HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** point) override;
    std::size_t SinkCount() { return notify_->Sinks().size(); }

private:
    com::ComPtr<com::ConnectionPoint<IServiceDataNotify>> notify_;
};

// GetValue("objects"): the server's live COM objects; GetValue("pid"): its process id;
// GetValue("sinks"): the sinks advised on the TestSource.
class TestStats final : public com::Object<TestStats, IServiceParameterStore> {
public:
    HRESULT get_ServiceName(BSTR* p) override;
    HRESULT Open(BSTR) override { return S_OK; }
    HRESULT Close() override { return S_OK; }
    HRESULT get_Count(LONG* p) override;
    HRESULT get_ValueName(LONG, BSTR*) override { return E_NOTIMPL; }
    HRESULT DeleteValue(BSTR) override { return E_NOTIMPL; }
    HRESULT Create(BSTR) override { return E_NOTIMPL; }
    HRESULT get_Modified(LONG* p) override;
    HRESULT Save() override { return S_OK; }
    HRESULT GetValue(BSTR name, VARIANT* value) override;
    HRESULT SetValue(BSTR, VARIANT) override { return E_NOTIMPL; }
    HRESULT Reload() override { return S_OK; }
};

// Client side: the caller object the server calls back.
class TestServiceUser final : public com::Object<TestServiceUser, IServiceUser> {
public:
    static std::atomic<int> live;
    TestServiceUser() { ++live; }
    ~TestServiceUser() override { --live; }
    HRESULT get_UserName(BSTR* p) override;
    HRESULT put_UserName(BSTR v) override;
    HRESULT get_UserPass(BSTR* p) override;
    HRESULT put_UserPass(BSTR) override { return S_OK; }
    HRESULT get_AuthID(LONG* p) override;
    HRESULT put_AuthID(LONG) override { return S_OK; }
    HRESULT get_ServiceServer(IService** p) override;
    HRESULT get_Location(BSTR* p) override;
    HRESULT put_Location(BSTR) override { return S_OK; }
    HRESULT get_UserParam(VARIANT* p) override;
    HRESULT put_UserParam(VARIANT v) override;
    HRESULT get_ServiceID(BSTR* p) override;
    HRESULT put_ServiceID(BSTR) override { return S_OK; }

private:
    std::mutex mutex_;
    com::Bstr name_;
    com::Variant param_;
};

// Client side: Monitor(entry) reads the entry's UserName (a call back into the server from inside the
// server's call) and counts the calls.
class TestCallback final : public com::Object<TestCallback, IWatchmere> {
public:
    std::atomic<int> monitored{0};
    HRESULT get_Server(BSTR* p) override;
    HRESULT put_Server(BSTR) override { return S_OK; }
    HRESULT Monitor(IUser* user) override;
    HRESULT ExcuteCommand(IUser*) override { return S_OK; }
    HRESULT Notify(IUser*) override { return S_OK; }
    HRESULT Init(IUser*) override { return S_OK; }
    HRESULT NotifySucc(IUser*) override { return S_OK; }
};

// Client side: a sink that records the names of the entries it is offered (reading each one's name is
// a call back into the firing process).
class TestNotifySink final : public com::Object<TestNotifySink, IServiceDataNotify> {
public:
    static std::atomic<int> live;
    TestNotifySink() { ++live; }
    ~TestNotifySink() override { --live; }
    HRESULT CopyUser(IUser* user) override;
    std::vector<std::string> Names();

private:
    std::mutex mutex_;
    std::vector<std::string> names_;
};

// Registers the server's classes, then serves them on kTestAppId's socket (which appears with all of
// them in place).
[[nodiscard]] HRESULT PublishTestClasses();

}  // namespace kaldera::rpc::test
