// Test peer of the object RPC tests.
//   kaldera_rpc_test_peer serve      publishes the test classes on the test AppID and runs until killed;
//                                    the transport's reports go to standard error
//   kaldera_rpc_test_peer hold N     connects to it, logs N entries in with callbacks set, then makes a
//                                    call that never returns (the test kills this process meanwhile)
//   kaldera_rpc_test_peer advise     connects to it, advises a sink on the TestSource, then makes a call
//                                    that never returns (the test kills this process meanwhile)
//   kaldera_rpc_test_peer probe UID GID [GROUP]   connects as that user; prints admitted or refused
#include <grp.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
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
    std::fprintf(stderr, "usage: kaldera_rpc_test_peer serve | hold N | advise | probe UID GID [GROUP]\n");
    return 2;
}
