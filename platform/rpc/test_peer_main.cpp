// Test peer of the object RPC tests.
//   kaldera_rpc_test_peer serve      publishes the test classes on the test AppID and runs until killed;
//                                    the transport's reports go to standard error
//   kaldera_rpc_test_peer hold N     connects to it, logs N entries in with callbacks set, then makes a
//                                    call that never returns (the test kills this process meanwhile)
//   kaldera_rpc_test_peer advise     connects to it, advises a sink on the TestSource, then makes a call
//                                    that never returns (the test kills this process meanwhile)
//   kaldera_rpc_test_peer probe UID GID [GROUP]   connects as that user; prints admitted or refused
//   kaldera_rpc_test_peer hang KIND RELEASE [APPID CLSID]
//                                    a client whose object the server calls back and that does not
//                                    answer until the file RELEASE exists ("-": never); prints
//                                    "hanging" when the callback starts to wait, then "returned
//                                    0x........" with the result of its call. KIND: login, auth, logoff
//                                    (IServiceUserMgr's call with the object: the callback reads its
//                                    UserName; APPID and CLSID name another entry manager, such as
//                                    Tallowin's), interface (the server asks the object for an
//                                    interface), sink (the object is an advised sink that a Load of
//                                    another client calls; the result is that of a call made once
//                                    the server has closed the connection)
#include <grp.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/rpc/activation.h"
#include "platform/rpc/diagnostics.h"
#include "platform/rpc/local_server.h"
#include "platform/rpc/test_objects.h"
#include "platform/rpc/unix_socket.h"

using namespace kaldera;

namespace {

int Serve() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // The transport's reports go to the log the test reads.
    rpc::SetDiagnosticSink([](const char* line) {
        std::fputs(line, stderr);
        std::fflush(stderr);
    });
    if (const HRESULT hr = rpc::test::PublishTestClasses(); FAILED(hr)) {
        std::fprintf(stderr, "publish failed: 0x%08X\n", static_cast<unsigned>(hr));
        return 1;
    }
    int signal = 0;
    sigwait(&signals, &signal);
    std::_Exit(0);  // like a killed service: no orderly teardown of connections
}

int Hold(int count) {
    std::shared_ptr<rpc::Channel> channel;
    if (FAILED(rpc::ConnectAppId(rpc::test::kTestAppId, rpc::test::kEntryManagerClsid, &channel))) {
        return 1;
    }
    com::ComPtr<IServiceUserMgr> manager;
    com::ComPtr<IServiceControl> control;
    if (FAILED(channel->CreateInstance(rpc::test::kEntryManagerClsid, IServiceUserMgr::iid,
                                       manager.PutVoid())) ||
        FAILED(channel->CreateInstance(rpc::test::kControlClsid, IServiceControl::iid, control.PutVoid()))) {
        return 1;
    }
    auto callback = com::MakeObject<rpc::test::TestCallback>();
    // The entry proxies stay referenced by the users' UserParam until this process dies.
    std::vector<com::ComPtr<rpc::test::TestServiceUser>> users;
    for (int i = 0; i < count; ++i) {
        auto user = com::MakeObject<rpc::test::TestServiceUser>();
        (void)user->put_UserName(com::Bstr("held" + std::to_string(i)));
        if (FAILED(manager->Login(user.get()))) {
            return 1;
        }
        com::Variant param;
        (void)user->get_UserParam(param.Put());
        auto entry = com::ComPtr<IDispatch>(param.pdispVal).As<IUser>();
        if (!entry || FAILED(entry->put_UserFunc(callback.get()))) {
            return 1;
        }
        users.push_back(user);
    }
    std::printf("holding\n");
    std::fflush(stdout);
    (void)control->Start(com::Bstr("block"));
    return 0;
}

int Advise() {
    std::shared_ptr<rpc::Channel> channel;
    if (FAILED(rpc::ConnectAppId(rpc::test::kTestAppId, rpc::test::kSourceClsid, &channel))) {
        return 1;
    }
    com::ComPtr<IConnectionPointContainer> source;
    com::ComPtr<IServiceControl> control;
    if (FAILED(channel->CreateInstance(rpc::test::kSourceClsid, IConnectionPointContainer::iid,
                                       source.PutVoid())) ||
        FAILED(channel->CreateInstance(rpc::test::kControlClsid, IServiceControl::iid, control.PutVoid()))) {
        return 1;
    }
    com::ComPtr<IConnectionPoint> point;
    DWORD cookie = 0;
    auto sink = com::MakeObject<rpc::test::TestNotifySink>();
    if (FAILED(source->FindConnectionPoint(IID_IServiceDataNotify, point.Put())) ||
        FAILED(point->Advise(sink.get(), &cookie))) {
        return 1;
    }
    // Only the cookie is kept: the server holds the sink without any proxy of this process.
    point.reset();
    source.reset();
    std::printf("advised\n");
    std::fflush(stdout);
    (void)control->Start(com::Bstr("block"));
    return 0;
}

// The caller object of "hang": its UserName read, its CopyUser as a sink and the question for
// IWatchmere wait until the release file exists. It keeps a UserParam put into it.
class HangingCaller final : public com::Object<HangingCaller, IServiceUser, IServiceDataNotify> {
public:
    explicit HangingCaller(std::string release) : release_(std::move(release)) {}

    HRESULT get_UserName(BSTR* p) override {
        Hold();
        *p = com::Bstr("hanging").Detach();
        return S_OK;
    }
    HRESULT CopyUser(IUser*) override {
        Hold();
        return S_OK;
    }
    HRESULT QueryExtraInterface(REFIID iid, void** ppv) {
        *ppv = nullptr;
        if (iid == IWatchmere::iid) {
            Hold();
        }
        return E_NOINTERFACE;
    }
    HRESULT get_UserParam(VARIANT* p) override { return VariantCopy(p, &param_); }
    HRESULT put_UserParam(VARIANT v) override { return VariantCopy(&param_, &v); }
    HRESULT put_UserName(BSTR) override { return E_NOTIMPL; }
    HRESULT get_UserPass(BSTR*) override { return E_NOTIMPL; }
    HRESULT put_UserPass(BSTR) override { return E_NOTIMPL; }
    HRESULT get_AuthID(LONG*) override { return E_NOTIMPL; }
    HRESULT put_AuthID(LONG) override { return E_NOTIMPL; }
    HRESULT get_ServiceServer(IService**) override { return E_NOTIMPL; }
    HRESULT get_Location(BSTR*) override { return E_NOTIMPL; }
    HRESULT put_Location(BSTR) override { return E_NOTIMPL; }
    HRESULT get_ServiceID(BSTR*) override { return E_NOTIMPL; }
    HRESULT put_ServiceID(BSTR) override { return E_NOTIMPL; }

private:
    void Hold() {
        if (!said_.exchange(true)) {
            std::printf("hanging\n");
            std::fflush(stdout);
        }
        while (release_ == "-" || ::access(release_.c_str(), F_OK) != 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    const std::string release_;
    std::atomic<bool> said_{false};
    com::Variant param_;
};

// The call of "hang" whose callback the server makes into the hanging object.
HRESULT HangingCall(const std::string& kind, rpc::Channel& channel, const CLSID& managers,
                    HangingCaller* caller) {
    com::ComPtr<IServiceUserMgr> manager;
    if (const HRESULT hr = channel.CreateInstance(managers, IServiceUserMgr::iid, manager.PutVoid());
        FAILED(hr)) {
        return hr;
    }
    if (kind == "login") {
        return manager->Login(caller);
    }
    if (kind == "auth") {
        return manager->AuthUser(caller);
    }
    if (kind == "logoff") {
        return manager->Logoff(caller);
    }
    com::ComPtr<IServiceControl> control;
    if (const HRESULT hr =
            channel.CreateInstance(rpc::test::kControlClsid, IServiceControl::iid, control.PutVoid());
        FAILED(hr)) {
        return hr;
    }
    if (kind == "interface") {
        // An entry whose callback is the hanging object: reading an InfoName asks it for IWatchmere.
        auto user = com::MakeObject<rpc::test::TestServiceUser>();
        (void)user->put_UserName(com::Bstr("with a hanging callback"));
        com::Variant param;
        if (const HRESULT hr = manager->Login(user.get()); FAILED(hr)) {
            return hr;
        }
        (void)user->get_UserParam(param.Put());
        auto entry = com::ComPtr<IDispatch>(param.pdispVal).As<IUser>();
        if (!entry || FAILED(entry->put_UserFunc(static_cast<IServiceUser*>(caller)))) {
            return E_FAIL;
        }
        com::Bstr name;
        return entry->get_InfoName(1, name.Put());
    }
    if (kind == "sink") {
        com::ComPtr<IConnectionPointContainer> source;
        com::ComPtr<IConnectionPoint> point;
        DWORD cookie = 0;
        if (FAILED(channel.CreateInstance(rpc::test::kSourceClsid, IConnectionPointContainer::iid,
                                          source.PutVoid())) ||
            FAILED(source->FindConnectionPoint(IID_IServiceDataNotify, point.Put())) ||
            FAILED(point->Advise(static_cast<IServiceDataNotify*>(caller), &cookie))) {
            return E_FAIL;
        }
        std::printf("advised\n");
        std::fflush(stdout);
        // Until the server lets go of this client; a call then fails as on a dead connection.
        while (channel.alive()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return control->Refresh();
    }
    return E_INVALIDARG;
}

int Hang(const std::vector<std::string>& args) {
    const std::string& kind = args[0];
    GUID appid = rpc::test::kTestAppId;
    CLSID managers = rpc::test::kEntryManagerClsid;
    if (args.size() > 3) {
        const auto parsed_appid = com::ParseGuid(std::string_view(args[2]));
        const auto parsed_clsid = com::ParseGuid(std::string_view(args[3]));
        if (!parsed_appid || !parsed_clsid) {
            return 2;
        }
        appid = *parsed_appid;
        managers = *parsed_clsid;
    }
    std::shared_ptr<rpc::Channel> channel;
    if (FAILED(rpc::ConnectAppId(appid, managers, &channel))) {
        return 1;
    }
    auto caller = com::MakeObject<HangingCaller>(args[1]);
    const HRESULT hr = HangingCall(kind, *channel, managers, caller.get());
    std::printf("returned 0x%08X\n", static_cast<unsigned>(hr));
    std::fflush(stdout);
    std::_Exit(0);  // a callback may still hang in this process
}

// Connects as another user (uid, gid, optional supplementary group) and reports whether the server
// admitted it.
int Probe(const std::vector<std::string>& ids) {
    const gid_t gid = static_cast<gid_t>(std::stoul(ids[1]));
    std::vector<gid_t> groups;
    if (ids.size() > 2) {
        groups.push_back(static_cast<gid_t>(std::stoul(ids[2])));
    }
    if (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(gid) != 0 ||
        ::setuid(static_cast<uid_t>(std::stoul(ids[0]))) != 0) {
        std::printf("cannot change user\n");
        return 4;
    }
    int error = 0;
    net::SocketHandle socket = rpc::ConnectUnix(rpc::AppIdSocketPath(rpc::test::kTestAppId), &error);
    if (!socket.valid()) {
        std::printf("connect failed: errno %d\n", error);
        return 4;
    }
    std::shared_ptr<rpc::Channel> channel;
    const HRESULT hr = rpc::Channel::Connect(std::move(socket), &channel);
    std::printf("%s 0x%08X\n",
                hr == S_OK             ? "admitted"
                : hr == E_ACCESSDENIED ? "refused"
                                       : "failed",
                static_cast<unsigned>(hr));
    return hr == S_OK ? 0 : 3;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "serve") {
        return Serve();
    }
    if (mode == "probe" && argc > 3) {
        return Probe(std::vector<std::string>(argv + 2, argv + argc));
    }
    if (mode == "hold" && argc > 2) {
        return Hold(std::atoi(argv[2]));
    }
    if (mode == "advise") {
        return Advise();
    }
    if (mode == "hang" && argc > 3) {
        return Hang(std::vector<std::string>(argv + 2, argv + argc));
    }
    std::fprintf(stderr,
                 "usage: kaldera_rpc_test_peer serve | hold N | advise | probe UID GID [GROUP] | "
                 "hang KIND RELEASE [APPID CLSID]\n");
    return 2;
}
