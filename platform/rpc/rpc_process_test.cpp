// Two processes: the test (client) and kaldera_rpc_test_peer (server), talking through the real
// socket, proxies and stubs.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <optional>
#include <thread>

#include "platform/base/admin_group.h"
#include "platform/rpc/diagnostics.h"
#include "platform/rpc/message.h"
#include "platform/rpc/rpc_test_fixture.h"
#include "platform/rpc/unix_socket.h"
#include "platform/rpc/wire.h"

namespace kaldera::rpc::test {
namespace {

using com::Bstr;
using com::ComPtr;
using com::Variant;

ComPtr<IUnknown> IdentityOf(IUnknown* p) {
    ComPtr<IUnknown> identity;
    EXPECT_EQ(p->QueryInterface(IID_IUnknown, identity.PutVoid()), S_OK);
    return identity;
}

ComPtr<IUser> EntryOf(TestServiceUser* user) {
    Variant param;
    EXPECT_EQ(user->get_UserParam(param.Put()), S_OK);
    EXPECT_EQ(param.vt, VT_DISPATCH);
    return param.vt == VT_DISPATCH ? ComPtr<IDispatch>(param.pdispVal).As<IUser>() : nullptr;
}

using RpcProcessTest = RpcServerTest;

TEST_F(RpcProcessTest, CreateCallCallbackAndObjectsBothWays) {
    auto channel = Connect();
    ASSERT_TRUE(channel);
    auto stats = Create<IServiceParameterStore>(*channel, kStatsClsid);
    ASSERT_TRUE(stats);
    const LONG baseline = ServerObjects(stats.get());
    ASSERT_GT(baseline, 0);
    {
        auto manager = Create<IServiceUserMgr>(*channel, kEntryManagerClsid);
        ASSERT_TRUE(manager);
        // Login calls back our user for its name and hands the entry back through put UserParam.
        auto user = com::MakeObject<TestServiceUser>();
        ASSERT_EQ(user->put_UserName(Bstr("alpha")), S_OK);
        ASSERT_EQ(manager->Login(user.get()), S_OK);
        auto entry = EntryOf(user.get());
        ASSERT_TRUE(entry);
        Bstr name;
        ASSERT_EQ(entry->get_UserName(name.Put()), S_OK);
        EXPECT_EQ(name.utf8(), "alpha");

        // The same server object always comes back as the same proxy identity.
        auto other = com::MakeObject<TestServiceUser>();
        ASSERT_EQ(other->put_UserName(Bstr("alpha")), S_OK);
        ASSERT_EQ(manager->AuthUser(other.get()), S_OK);
        auto again = EntryOf(other.get());
        ASSERT_TRUE(again);
        EXPECT_EQ(IdentityOf(again.get()), IdentityOf(entry.get()));
        Variant item;
        ASSERT_EQ(manager->get_Item(1, item.Put()), S_OK);
        ASSERT_EQ(item.vt, VT_DISPATCH);
        EXPECT_EQ(IdentityOf(item.pdispVal), IdentityOf(entry.get()));
        LONG count = 0;
        ASSERT_EQ(manager->get_Count(&count), S_OK);
        EXPECT_EQ(count, 1);

        // VARIANT items of several types, in and out.
        ASSERT_EQ(entry->put_InfoVal(Bstr("Status"), Variant("Enable")), S_OK);
        ASSERT_EQ(entry->put_InfoVal(Bstr("Port"), Variant(LONG{110})), S_OK);
        Variant status, port;
        ASSERT_EQ(entry->get_InfoVal(Bstr("Status"), status.Put()), S_OK);
        ASSERT_EQ(entry->get_InfoVal(Bstr("Port"), port.Put()), S_OK);
        EXPECT_EQ(status.ToUtf8().value_or(""), "Enable");
        EXPECT_EQ(port.vt, VT_I4);
        EXPECT_EQ(port.lVal, 110);

        // Our object passed to the server comes back as itself, not as a proxy of a proxy.
        auto callback = com::MakeObject<TestCallback>();
        ASSERT_EQ(entry->put_UserFunc(callback.get()), S_OK);
        ComPtr<IDispatch> returned;
        ASSERT_EQ(entry->get_UserFunc(returned.Put()), S_OK);
        EXPECT_EQ(IdentityOf(returned.get()).get(),
                  static_cast<IUnknown*>(static_cast<IWatchmere*>(callback.get())));

        // A callback inside a call, which itself calls the server again.
        Bstr info;
        ASSERT_EQ(entry->get_InfoName(3, info.Put()), S_OK);
        EXPECT_EQ(info.utf8(), "alpha#3");
        EXPECT_EQ(callback->monitored.load(), 1);

        // Late binding by name reaches the same member.
        Variant late;
        ASSERT_EQ(com::InvokeByName(entry.get(), "UserName", DISPATCH_PROPERTYGET, {}, late.Put()), S_OK);
        EXPECT_EQ(late.ToUtf8().value_or(""), "alpha");

        // A second dual interface of the same object: its calls run its own members, typed (the stub
        // invokes through the interface the call names) and late-bound.
        auto notify = entry.As<IServiceDataNotify>();
        ASSERT_TRUE(notify);
        ASSERT_EQ(notify->CopyUser(entry.get()), S_OK);
        Bstr copied;
        ASSERT_EQ(entry->get_UserName(copied.Put()), S_OK);
        EXPECT_EQ(copied.utf8(), "copy of alpha");
        ASSERT_EQ(com::CallByName(notify.get(), "CopyUser", {Variant(static_cast<IDispatch*>(entry.get()))}),
                  S_OK);
        ASSERT_EQ(entry->get_UserName(copied.Put()), S_OK);
        EXPECT_EQ(copied.utf8(), "copy of copy of alpha");
        ASSERT_EQ(entry->put_UserName(Bstr("alpha")), S_OK);
        ASSERT_EQ(entry->put_UserFunc(nullptr), S_OK);

        EXPECT_GT(ServerObjects(stats.get()), baseline);
    }
    // Everything the client held is released on the server, and the server let go of our objects.
    EXPECT_TRUE(PollUntil([&] { return ServerObjects(stats.get()) == baseline; }));
    EXPECT_TRUE(PollUntil([] { return TestServiceUser::live.load() == 0; }));
}

TEST_F(RpcProcessTest, ResultsAndErrorsAreForwardedExactly) {
    auto channel = Connect();
    auto manager = Create<IServiceUserMgr>(*channel, kEntryManagerClsid);
    auto control = Create<IServiceControl>(*channel, kControlClsid);
    ASSERT_TRUE(manager && control);
    auto nobody = com::MakeObject<TestServiceUser>();
    ASSERT_EQ(nobody->put_UserName(Bstr("missing")), S_OK);
    struct Case {
        const char* what;
        HRESULT got;
        HRESULT expected;
    };
    Variant item;
    const Case cases[] = {
        {"system code from a callee", manager->AuthUser(nobody.get()), com::MakeHresult(0x80300003)},
        {"E_FAIL", control->Stop(Bstr("wrong")), E_FAIL},
        {"S_OK", control->Stop(Bstr("ok")), S_OK},
        {"E_INVALIDARG", manager->get_Item(99, item.Put()), E_INVALIDARG},
        {"null [out] pointer", manager->get__NewEnum(nullptr), E_POINTER},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.got, c.expected) << c.what;
    }
    // Remote QueryInterface: answered for what the object implements, refused for the rest.
    ComPtr<IServiceControl> wrong;
    EXPECT_EQ(manager->QueryInterface(IServiceControl::iid, wrong.PutVoid()), E_NOINTERFACE);
    ComPtr<IDispatch> dispatch;
    EXPECT_EQ(manager->QueryInterface(IID_IDispatch, dispatch.PutVoid()), S_OK);
    EXPECT_EQ(IdentityOf(dispatch.get()), IdentityOf(manager.get()));
    // An unknown class is refused by the server.
    ComPtr<IUnknown> none;
    EXPECT_EQ(channel->CreateInstance(IID_IDispatch, IID_IUnknown, none.PutVoid()), REGDB_E_CLASSNOTREG);
}

TEST_F(RpcProcessTest, ServerKilledDuringCallGivesDisconnectedAtOnce) {
    auto channel = Connect();
    auto control = Create<IServiceControl>(*channel, kControlClsid);
    auto stats = Create<IServiceParameterStore>(*channel, kStatsClsid);
    auto manager = Create<IServiceUserMgr>(*channel, kEntryManagerClsid);
    auto source = Create<IConnectionPointContainer>(*channel, kSourceClsid);
    ASSERT_TRUE(control && stats && manager && source);
    ComPtr<IUnknown> unknown;
    ASSERT_EQ(manager->get__NewEnum(unknown.Put()), S_OK);
    auto items = unknown.As<IEnumVARIANT>();
    ComPtr<IConnectionPoint> point;
    ASSERT_EQ(source->FindConnectionPoint(IID_IServiceDataNotify, point.Put()), S_OK);
    ASSERT_TRUE(items && point);
    auto blocked = std::async(std::launch::async, [&] { return control->Start(Bstr("block")); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto killed = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(server_->pid(), SIGKILL), 0);
    // The server never answers "block": the call can only end because the peer's death was noticed.
    // How fast that is belongs to the benchmarks; the test records it and asserts no timing.
    ASSERT_EQ(blocked.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    const auto returned = std::chrono::steady_clock::now();
    EXPECT_EQ(blocked.get(), RPC_E_DISCONNECTED);
    RecordProperty(
        "disconnect_ms",
        static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(returned - killed).count()));
    // Later calls fail at once too, through every kind of proxy.
    EXPECT_EQ(control->Refresh(), RPC_E_DISCONNECTED);
    Variant item;
    EXPECT_EQ(items->Next(1, item.Put(), nullptr), RPC_E_DISCONNECTED);
    auto sink = com::MakeObject<TestNotifySink>();
    DWORD cookie = 0;
    EXPECT_EQ(point->Advise(static_cast<IServiceDataNotify*>(sink.get()), &cookie), RPC_E_DISCONNECTED);
    ComPtr<IConnectionPoint> none;
    EXPECT_EQ(source->FindConnectionPoint(IID_IServiceDataNotify, none.Put()), RPC_E_DISCONNECTED);
    EXPECT_FALSE(channel->alive());

    // A new server and a new activation: a new connection that works.
    server_->Stop();
    StartServer();
    auto fresh = Connect();
    ASSERT_TRUE(fresh);
    auto control2 = Create<IServiceControl>(*fresh, kControlClsid);
    ASSERT_TRUE(control2);
    EXPECT_EQ(control2->Refresh(), S_OK);
}

TEST_F(RpcProcessTest, ABlockedCallHoldsUpNoOtherCallOnItsLane) {
    auto channel = Connect();
    auto control = Create<IServiceControl>(*channel, kControlClsid);
    ASSERT_TRUE(control);
    auto blocked = std::async(std::launch::async, [&] { return control->Start(Bstr("block")); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // let the blocking call start
    // New threads take the lanes in turn, so some of these share the blocked call's lane.
    std::vector<std::future<HRESULT>> calls;
    for (int i = 0; i < 8; ++i) {
        calls.push_back(std::async(std::launch::async, [&] { return control->Refresh(); }));
    }
    std::vector<std::future_status> done;
    for (auto& call : calls) {
        done.push_back(call.wait_for(std::chrono::seconds(30)));
    }
    // Only the server's end ends the blocked call (and any call stuck behind it).
    ASSERT_EQ(::kill(server_->pid(), SIGKILL), 0);
    for (std::size_t i = 0; i < calls.size(); ++i) {
        ASSERT_EQ(done[i], std::future_status::ready) << "call " << i;
        EXPECT_EQ(calls[i].get(), S_OK) << "call " << i;
    }
    EXPECT_EQ(blocked.get(), RPC_E_DISCONNECTED);
}

TEST_F(RpcProcessTest, ClientKilledDuringCallReleasesItsObjects) {
    auto channel = Connect();
    auto stats = Create<IServiceParameterStore>(*channel, kStatsClsid);
    ASSERT_TRUE(stats);
    const LONG baseline = ServerObjects(stats.get());
    const std::string log = root_.Path("client.log");
    kaldera::test::Peer client({KALDERA_RPC_TEST_PEER, "hold", "5"}, log);
    ASSERT_TRUE(PollUntil([&] { return kaldera::test::ReadFile(log).find("holding") != std::string::npos; }))
        << kaldera::test::ReadFile(log);
    // Manager, control and five entries live in the server for the client.
    EXPECT_GE(ServerObjects(stats.get()), baseline + 7);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // let the blocking call start
    ASSERT_EQ(::kill(client.pid(), SIGKILL), 0);
    EXPECT_TRUE(PollUntil([&] { return ServerObjects(stats.get()) <= baseline + 1; }))
        << "objects: " << ServerObjects(stats.get()) << " baseline " << baseline;
    // The control object stays alive only inside the call that never returns.
}

TEST_F(RpcProcessTest, MalformedFrameClosesOnlyThatConnection) {
    auto channel = Connect();
    auto control = Create<IServiceControl>(*channel, kControlClsid);
    ASSERT_TRUE(control);
    ByteWriter hello;
    hello.Begin(FrameType::kHello, 0);
    WriteHello(hello, HelloMessage{});
    hello.Finish();
    const std::vector<std::uint8_t> valid_hello = hello.bytes();
    ByteWriter call;
    call.Begin(FrameType::kCall, 1);
    call.U64(1);
    call.Guid(IID_IDispatch);
    call.I32(1);
    call.U16(DISPATCH_METHOD);
    call.U8(0);
    call.Guid(GUID_NULL);
    call.U32(0xFFFFFFFF);
    call.Finish();
    const std::vector<std::uint8_t> forged_call = call.bytes();
    struct Case {
        const char* what;
        bool after_hello;
        std::vector<std::uint8_t> bytes;
        const char* reported;  // what the server's log line says the peer sent
    };
    const Case cases[] = {
        {"oversized first frame", false, {0xFF, 0xFF, 0xFF, 0x7F, 2}, "oversized frame (2147483647 bytes)"},
        {"a call instead of Hello", false, {9, 0, 0, 0, 2, 1, 0, 0, 0, 0, 0, 0, 0}, "no Hello first"},
        {"oversized frame", true, {0xFF, 0xFF, 0xFF, 0x7F, 2}, "oversized frame (2147483647 bytes)"},
        {"frame shorter than its header",
         true,
         {2, 0, 0, 0, 2, 0},
         "frame shorter than its header (2 bytes)"},
        {"unknown frame type", true, {9, 0, 0, 0, 77, 1, 0, 0, 0, 0, 0, 0, 0}, "unknown frame type 77"},
        {"call with a forged argument count", true, forged_call, "a malformed Call"},
        {"reply to a request never made",
         true,
         {9, 0, 0, 0, 7, 42, 0, 0, 0, 0, 0, 0, 0},
         "a reply to no request"},
        {"a second Hello", true, valid_hello, "a second Hello"},
    };
    // Each line names this process as the peer.
    const std::string peer = "Closed RPC connection of peer [pid " + std::to_string(::getpid()) + " uid " +
                             std::to_string(::getuid()) + " gid " + std::to_string(::getgid()) + "]: ";
    std::size_t reported = 0;
    for (const auto& c : cases) {
        int error = 0;
        net::SocketHandle raw = ConnectUnix(AppIdSocketPath(kTestAppId), &error);
        ASSERT_TRUE(raw.valid());
        std::vector<std::uint8_t> bytes = c.after_hello ? valid_hello : std::vector<std::uint8_t>{};
        bytes.insert(bytes.end(), c.bytes.begin(), c.bytes.end());
        ASSERT_TRUE(SendAll(raw.get(), bytes.data(), bytes.size()));
        // The server answers a valid Hello with its own, then closes on the garbage.
        char buffer[256];
        ssize_t got;
        while ((got = net::Receive(raw.get(), buffer, sizeof buffer)) > 0) {
        }
        EXPECT_EQ(got, 0) << c.what;
        // One line for each, once the connection is gone.
        ++reported;
        ASSERT_TRUE(PollUntil([&] { return ServerReports().size() >= reported; })) << c.what;
        EXPECT_EQ(ServerReports().back(), peer + c.reported) << c.what;
    }
    // The other connection never noticed.
    EXPECT_EQ(control->Refresh(), S_OK);
    EXPECT_TRUE(channel->alive());
    EXPECT_EQ(ServerReports().size(), reported);
}

// A flood of broken connections cannot flood the log: the lines are rate-limited.
TEST_F(RpcProcessTest, ABurstOfBrokenPeersLeavesABoundedNumberOfLines) {
    constexpr int kPeers = 5 * kReportBurst;
    const std::uint8_t garbage[] = {9, 0, 0, 0, 2, 1, 0, 0, 0, 0, 0, 0, 0};  // a Call where the Hello belongs
    for (int i = 0; i < kPeers; ++i) {
        int error = 0;
        net::SocketHandle raw = ConnectUnix(AppIdSocketPath(kTestAppId), &error);
        ASSERT_TRUE(raw.valid());
        ASSERT_TRUE(SendAll(raw.get(), garbage, sizeof garbage));
        // The server reports a broken Hello before it closes the connection.
        char buffer[256];
        while (net::Receive(raw.get(), buffer, sizeof buffer) > 0) {
        }
    }
    const std::size_t lines = ServerReports().size();
    // The whole burst fits one window of the rate limit but on a machine slow beyond measure, where a
    // second window may open.
    EXPECT_GE(lines, std::size_t{kReportBurst});
    EXPECT_LE(lines, std::size_t{2 * kReportBurst});
}

// A client that sends requests and never reads the replies: the server's sends to it cannot finish.
// That holds up nothing else: other clients' calls go on (calls that call back into their caller, so
// the server's reading of their socket passes to its call pool), a client that comes and dies
// meanwhile is torn down, and the silent one is cut off once it has taken nothing for the stall
// limit, with one line in the log.
TEST_F(RpcProcessTest, AClientThatNeverReadsIsCutOffWhileOthersGoOn) {
    auto channel = Connect();
    auto stats = Create<IServiceParameterStore>(*channel, kStatsClsid);
    ASSERT_TRUE(stats);
    const LONG baseline = ServerObjects(stats.get());

    // The silent client: says Hello, reads the server's, then only sends: a hundred thousand requests,
    // each answered (an object it was never given), far more replies than the sockets' buffers hold.
    int error = 0;
    net::SocketHandle silent = ConnectUnix(AppIdSocketPath(kTestAppId), &error);
    ASSERT_TRUE(silent.valid());
    ByteWriter frame;
    frame.Begin(FrameType::kHello, 0);
    WriteHello(frame, HelloMessage{});
    frame.Finish();
    ASSERT_TRUE(SendAll(silent.get(), frame.bytes().data(), frame.bytes().size()));
    FrameDecoder decoder;
    std::optional<Frame> hello;
    while (!hello) {
        auto space = decoder.Space(256);
        const ssize_t got = net::Receive(silent.get(), space.data(), space.size());
        ASSERT_GT(got, 0);
        (void)decoder.Commit(static_cast<std::size_t>(got));
        hello = decoder.Next();
    }
    ASSERT_EQ(hello->type, FrameType::kHello);
    std::vector<std::uint8_t> requests;
    for (std::uint64_t id = 1; id <= 100000; ++id) {
        frame.Begin(FrameType::kQueryInterface, id);
        frame.U64(999);
        frame.Guid(IID_IDispatch);
        frame.Finish();
        requests.insert(requests.end(), frame.bytes().begin(), frame.bytes().end());
    }
    // Sent from a thread of its own: a server that stops reading must fail the test, not hang it.
    std::atomic<bool> sent{false};
    std::thread flood([&] {
        (void)SendAll(silent.get(), requests.data(), requests.size());
        sent = true;
    });
    JoinAfterShutdown join{flood, silent.get()};
    // The server takes every request: none of the threads that serve them waits for the silent
    // client to read (were they to, the call pool would be used up long before the last request).
    ASSERT_TRUE(PollUntil([&] { return sent.load(); }));

    // Another client, on one socket, so the server's callbacks come back on the socket it reads.
    auto calls = std::async(std::launch::async, [] {
        int error = 0;
        std::shared_ptr<Channel> other;
        if (FAILED(Channel::Connect(ConnectUnix(AppIdSocketPath(kTestAppId), &error), &other))) {
            return std::string("no connection");
        }
        ComPtr<IServiceUserMgr> manager;
        (void)other->CreateInstance(kEntryManagerClsid, IServiceUserMgr::iid, manager.PutVoid());
        auto user = com::MakeObject<TestServiceUser>();
        (void)user->put_UserName(Bstr("beta"));
        if (!manager || manager->Login(user.get()) != S_OK) {
            return std::string("Login failed");
        }
        auto entry = EntryOf(user.get());
        auto callback = com::MakeObject<TestCallback>();
        Bstr info;
        if (!entry || entry->put_UserFunc(callback.get()) != S_OK ||
            entry->get_InfoName(1, info.Put()) != S_OK) {
            return std::string("entry calls failed");
        }
        (void)entry->put_UserFunc(nullptr);
        return info.utf8();
    });
    ASSERT_EQ(calls.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(calls.get(), "beta#1");
    // A client that comes, takes objects, and dies: everything it held goes.
    const std::string log = root_.Path("client.log");
    kaldera::test::Peer leaving({KALDERA_RPC_TEST_PEER, "hold", "5"}, log);
    ASSERT_TRUE(PollUntil([&] { return kaldera::test::ReadFile(log).find("holding") != std::string::npos; }))
        << kaldera::test::ReadFile(log);
    ASSERT_EQ(::kill(leaving.pid(), SIGKILL), 0);
    // The control object stays alive only inside the call that never returns.
    EXPECT_TRUE(PollUntil([&] { return ServerObjects(stats.get()) <= baseline + 1; }))
        << "objects: " << ServerObjects(stats.get()) << " baseline " << baseline;

    // The silent client is cut off: its socket hangs up, though it never read a byte.
    EXPECT_TRUE(PollUntil([&] {
        pollfd wait{silent.get(), POLLRDHUP, 0};
        return ::poll(&wait, 1, 0) == 1 && (wait.revents & (POLLHUP | POLLRDHUP)) != 0;
    }));
    const std::string cut = "Closed RPC connection of peer [pid " + std::to_string(::getpid()) + " uid " +
                            std::to_string(::getuid()) + " gid " + std::to_string(::getgid()) +
                            "]: it stopped reading (";
    ASSERT_TRUE(PollUntil([&] { return !ServerReports().empty(); }));
    const auto reports = ServerReports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].rfind(cut, 0), 0u) << reports[0];
    EXPECT_NE(reports[0].find(" bytes sent to it not taken for 10 s)"), std::string::npos) << reports[0];
    // And the server goes on with its first client.
    EXPECT_EQ(stats->Reload(), S_OK);
    EXPECT_TRUE(channel->alive());
}

// Honest clients that end while frames they sent are still on their way: Releases of objects they
// let go of, and calls that name the server's own objects, each on a lane of its own, cut short by the
// end of the connection. The server may read such frames after the close has emptied the connection's
// tables (its "slow" entry makes that close last); it must never take the client for one that forges
// Releases or names objects it was never given.
TEST_F(RpcProcessTest, FramesReadAfterTheCloseNeverMakeAnHonestClientAForger) {
    auto channel = Connect();
    auto stats = Create<IServiceParameterStore>(*channel, kStatsClsid);
    ASSERT_TRUE(stats);
    const LONG baseline = ServerObjects(stats.get());
    constexpr int kEntries = 20;
    constexpr int kRounds = 20;
    for (const bool calls_in_flight : {true, false}) {
        SCOPED_TRACE(calls_in_flight ? "calls in flight" : "releases in flight");
        for (int round = 0; round < kRounds; ++round) {
            int error = 0;
            std::shared_ptr<Channel> client;
            ASSERT_EQ(Channel::Connect(ConnectUnix(AppIdSocketPath(kTestAppId), &error), &client,
                                       AppIdSocketPath(kTestAppId)),
                      S_OK);
            auto users = Create<IServiceUserMgr>(*client, kEntryManagerClsid);
            ASSERT_TRUE(users);
            std::vector<ComPtr<TestServiceUser>> callers;
            for (int i = 0; i < kEntries; ++i) {
                callers.push_back(com::MakeObject<TestServiceUser>());
                ASSERT_EQ(callers.back()->put_UserName(Bstr((i == 0 ? "slow" : "entry") + std::to_string(i))),
                          S_OK);
                ASSERT_EQ(users->Login(callers.back().get()), S_OK);
            }
            std::vector<std::thread> callers_of_copy;
            std::atomic<bool> started{false};
            if (calls_in_flight) {
                // Threads of their own take lanes of their own; each hands the server its own entry.
                for (int t = 0; t < 3; ++t) {
                    auto entry = EntryOf(callers[t + 1].get());
                    ASSERT_TRUE(entry);
                    callers_of_copy.emplace_back([entry, &started] {
                        auto notify = entry.As<IServiceDataNotify>();
                        while (notify && notify->CopyUser(entry.get()) == S_OK) {
                            started = true;
                        }
                    });
                }
                ASSERT_TRUE(PollUntil([&] { return started.load(); }));
            } else {
                callers.clear();  // their entries' Releases go out on this thread's lane
            }
            // The client ends still holding the entry manager, as a process that exits does.
            client->Close();
            for (auto& thread : callers_of_copy) {
                thread.join();
            }
        }
    }
    EXPECT_TRUE(PollUntil([&] { return ServerObjects(stats.get()) == baseline; }));
    EXPECT_EQ(ServerReports(), std::vector<std::string>{});
}

// A client that leaves a callback unanswered is taken for a dead one once the callback's time-out has
// passed, whichever request the server made of it (a call, the question for an interface, a sink's
// call made while another client's call runs): its own call fails as a dead server's would, its
// connection closes and lets go of what it held, the server says whom it cut off, and the other
// client goes on.
TEST_F(RpcProcessTest, ACallbackLeftUnansweredEndsOnlyThatClientsConnection) {
    server_->Stop();
    const kaldera::test::ScopedEnv timeout("KALDERA_RPC_CALLBACK_TIMEOUT_MS", "1000");
    StartServer();
    auto channel = Connect();
    auto stats = Create<IServiceParameterStore>(*channel, kStatsClsid);
    auto source = Create<IServiceData>(*channel, kSourceClsid);
    auto control = Create<IServiceControl>(*channel, kControlClsid);
    ASSERT_TRUE(stats && source && control);
    const LONG baseline = ServerObjects(stats.get());
    std::size_t reported = 0;
    for (const std::string kind : {"login", "interface", "sink"}) {
        SCOPED_TRACE(kind);
        const std::string log = root_.Path(kind + ".log");
        kaldera::test::Peer client({KALDERA_RPC_TEST_PEER, "hang", kind, "-"}, log);
        auto said = [&](const std::string& what) {
            return PollUntil([&] { return kaldera::test::ReadFile(log).find(what) != std::string::npos; });
        };
        std::future<HRESULT> load;
        if (kind == "sink") {
            ASSERT_TRUE(said("advised")) << kaldera::test::ReadFile(log);
            load = std::async(std::launch::async, [&] { return source->Load(Bstr("first")); });
        }
        ASSERT_TRUE(said("hanging")) << kaldera::test::ReadFile(log);
        ASSERT_TRUE(said("returned")) << kaldera::test::ReadFile(log);
        EXPECT_NE(kaldera::test::ReadFile(log).find("returned 0x80010108"), std::string::npos)
            << kaldera::test::ReadFile(log);
        if (load.valid()) {
            // The Load waited for the sink no longer than the time-out, and learns it is gone.
            EXPECT_EQ(load.get(), RPC_E_DISCONNECTED);
        }
        ASSERT_TRUE(PollUntil([&] { return ServerReports().size() > reported; }));
        EXPECT_EQ(ServerReports().back(),
                  "Closed RPC connection of peer [pid " + std::to_string(client.pid()) + " uid " +
                      std::to_string(::getuid()) + " gid " + std::to_string(::getgid()) +
                      "]: it left a call unanswered for 1 s");
        ++reported;
        EXPECT_TRUE(PollUntil([&] { return ServerObjects(stats.get()) == baseline; }))
            << ServerObjects(stats.get()) << " vs " << baseline;
        EXPECT_EQ(control->Refresh(), S_OK);
    }
    // The sink of the client that was cut off is gone: a Load reaches nobody now.
    EXPECT_EQ(source->Load(Bstr("second")), S_OK);
    EXPECT_EQ(ServerReports().size(), reported);
    EXPECT_TRUE(channel->alive());
}

TEST_F(RpcProcessTest, SocketIsPrivateAndStrangersAreRefused) {
    const std::string path = AppIdSocketPath(kTestAppId);
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);  // under KALDERA_ROOT
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to connect as another user";
    }
    // Open the way to the socket so the credentials check is what refuses.
    for (const std::string& dir : {root_.path(), root_.Path("run"), root_.Path("run/kaldera")}) {
        ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
    }
    ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
    kaldera::test::Peer stranger({KALDERA_RPC_TEST_PEER, "probe", "65534", "65534"}, root_.Path("probe.log"));
    const pid_t stranger_pid = stranger.pid();
    ASSERT_TRUE(PollUntil([&] { return !stranger.Running(); }));
    EXPECT_NE(kaldera::test::ReadFile(root_.Path("probe.log")).find("refused"), std::string::npos)
        << kaldera::test::ReadFile(root_.Path("probe.log"));
    // The server says whom it refused, once.
    ASSERT_TRUE(PollUntil([&] { return !ServerReports().empty(); }));
    EXPECT_EQ(ServerReports(),
              std::vector<std::string>{"Refused RPC peer [pid " + std::to_string(stranger_pid) +
                                       " uid 65534 gid 65534]"});
}

TEST_F(RpcProcessTest, MembersOfTheAdministratorsGroupAreAdmitted) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to connect as another user";
    }
    // "users" (gid 100 on Debian) stands for the administrators' group of an installation.
    ::setenv("KALDERA_ADMIN_GROUP", "users", 1);
    const auto group = AdminGroup();
    if (!group) {
        ::unsetenv("KALDERA_ADMIN_GROUP");
        GTEST_SKIP() << "no group named users";
    }
    server_->Stop();
    StartServer();
    ::unsetenv("KALDERA_ADMIN_GROUP");
    for (const std::string& dir : {root_.path(), root_.Path("run"), root_.Path("run/kaldera")}) {
        ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
    }
    ASSERT_EQ(::chmod(AppIdSocketPath(kTestAppId).c_str(), 0666), 0);
    struct Case {
        std::vector<std::string> ids;
        const char* expected;
    };
    const Case cases[] = {
        {{"65534", "65534", std::to_string(*group)}, "admitted"},
        {{"65534", std::to_string(*group)}, "admitted"},
        {{"65534", "65534"}, "refused"},
    };
    int n = 0;
    for (const auto& c : cases) {
        std::vector<std::string> argv{KALDERA_RPC_TEST_PEER, "probe"};
        argv.insert(argv.end(), c.ids.begin(), c.ids.end());
        const std::string log = root_.Path("probe" + std::to_string(n++) + ".log");
        kaldera::test::Peer probe(argv, log);
        ASSERT_TRUE(PollUntil([&] { return !probe.Running(); }));
        EXPECT_NE(kaldera::test::ReadFile(log).find(c.expected), std::string::npos)
            << kaldera::test::ReadFile(log);
    }
}

}  // namespace
}  // namespace kaldera::rpc::test
