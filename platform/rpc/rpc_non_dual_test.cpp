// The non-dual interfaces across two processes: an enumerator of the server's entries, and connection
// points whose sinks live in the client (kaldera_rpc_test_peer serves both).
#include <signal.h>

#include <string>
#include <vector>

#include "platform/rpc/proxy.h"
#include "platform/rpc/rpc_test_fixture.h"

namespace kaldera::rpc::test {
namespace {

using com::Bstr;
using com::ComPtr;
using com::SameObject;
using com::Variant;

using RpcNonDualTest = RpcServerTest;

// Next(count) on `items`: its result and the names of the entries fetched.
struct Fetched {
    // Stays E_UNEXPECTED only if Next is never reached.
    HRESULT hr = E_UNEXPECTED;
    std::vector<std::string> names;
};
// Calls Next once. Each VARIANT fetched is mapped to its entry's name, or to "<not an entry>" when
// it is no IUser or has no name.
Fetched FetchNames(IEnumVARIANT* items, ULONG count) {
    Fetched got;
    std::vector<Variant> fetched(count);
    // Starts at a value no result can have, so a failing Next that leaves the count unset trips
    // the check below.
    ULONG n = 99;
    got.hr = items->Next(count, fetched.data(), &n);
    if (FAILED(got.hr)) {
        EXPECT_EQ(n, 0u);
        return got;
    }
    EXPECT_LE(n, count);
    for (ULONG i = 0; i < n; ++i) {
        ComPtr<IUser> entry =
            fetched[i].vt == VT_DISPATCH ? ComPtr<IDispatch>(fetched[i].pdispVal).As<IUser>() : nullptr;
        Bstr name;
        if (entry && SUCCEEDED(entry->get_UserName(name.Put()))) {
            got.names.push_back(name.utf8());
        } else {
            got.names.push_back("<not an entry>");
        }
    }
    // Slots past the count fetched must stay empty, so the server filled nothing it did not
    // report.
    for (ULONG i = n; i < count; ++i) {
        EXPECT_EQ(fetched[i].vt, VT_EMPTY) << "slot " << i << " beyond the items fetched";
    }
    return got;
}

// Reads the server-side object id held by the proxy's manager. Returns 0, after a failed
// expectation, if the pointer is no proxy.
std::uint64_t RemoteObjectId(IUnknown* proxy) {
    ComPtr<IUnknown> manager;
    EXPECT_EQ(proxy->QueryInterface(IID_IRpcProxyManager, manager.PutVoid()), S_OK);
    return manager ? static_cast<ProxyManager*>(manager.get())->object() : 0;
}

TEST_F(RpcNonDualTest, EnumeratorGivesEveryEntryAcrossProcesses) {
    auto channel = Connect();
    ASSERT_TRUE(channel);
    auto stats = Create<IServiceParameterStore>(*channel, kStatsClsid);
    ASSERT_TRUE(stats);
    const LONG baseline = ServerObjects(stats.get());
    {
        auto manager = Create<IServiceUserMgr>(*channel, kEntryManagerClsid);
        ASSERT_TRUE(manager);
        // Logged in in this order. The step table below depends on the enumerator yielding e1 to
        // e5 in that order.
        for (const char* name : {"e1", "e2", "e3", "e4", "e5"}) {
            auto user = com::MakeObject<TestServiceUser>();
            ASSERT_EQ(user->put_UserName(Bstr(name)), S_OK);
            ASSERT_EQ(manager->Login(user.get()), S_OK);
        }
        ComPtr<IUnknown> unknown;
        ASSERT_EQ(manager->get__NewEnum(unknown.Put()), S_OK);
        ASSERT_TRUE(unknown);
        ComPtr<IEnumVARIANT> items = unknown.As<IEnumVARIANT>();
        ASSERT_TRUE(items);
        EXPECT_TRUE(SameObject(items.get(), unknown.get()));
        ComPtr<IServiceUserMgr> not_one;
        // The enumerator is a distinct object and does not answer for the manager's interface.
        EXPECT_EQ(unknown->QueryInterface(IServiceUserMgr::iid, not_one.PutVoid()), E_NOINTERFACE);

        using Names = std::vector<std::string>;
        ComPtr<IEnumVARIANT> clone;
        struct Step {
            const char* what;
            IEnumVARIANT* on;  // null: the clone
            ULONG next;        // items asked for, or 0 for the call in `call`
            HRESULT (*call)(IEnumVARIANT*, ComPtr<IEnumVARIANT>*);
            HRESULT expected;
            Names names;
        };
        // These lambdas capture nothing, so they convert to the function pointer type of
        // Step::call.
        const auto skip1 = [](IEnumVARIANT* e, ComPtr<IEnumVARIANT>*) { return e->Skip(1); };
        const auto skip9 = [](IEnumVARIANT* e, ComPtr<IEnumVARIANT>*) { return e->Skip(9); };
        const auto reset = [](IEnumVARIANT* e, ComPtr<IEnumVARIANT>*) { return e->Reset(); };
        const auto copy = [](IEnumVARIANT* e, ComPtr<IEnumVARIANT>* out) { return e->Clone(out->Put()); };
        // Positions traced: two fetched leaves items at 2, and a skip moves it to 3. The clone is
        // taken there, so a Next for 3 on the clone later yields only e4 and e5, with S_FALSE. An
        // ask for more than remain gives S_FALSE.
        const Step steps[] = {
            {"two of five", items.get(), 2, nullptr, S_OK, {"e1", "e2"}},
            {"skip one", items.get(), 0, skip1, S_OK, {}},
            {"clone at the fourth", items.get(), 0, copy, S_OK, {}},
            {"more than are left", items.get(), 5, nullptr, S_FALSE, {"e4", "e5"}},
            {"at the end", items.get(), 1, nullptr, S_FALSE, {}},
            {"skip past the end", items.get(), 0, skip9, S_FALSE, {}},
            {"reset", items.get(), 0, reset, S_OK, {}},
            {"all of them", items.get(), 10, nullptr, S_FALSE, {"e1", "e2", "e3", "e4", "e5"}},
            {"the clone kept its position", nullptr, 3, nullptr, S_FALSE, {"e4", "e5"}},
            {"the clone resets on its own", nullptr, 0, reset, S_OK, {}},
            {"the clone from the start", nullptr, 1, nullptr, S_OK, {"e1"}},
        };
        for (const Step& step : steps) {
            SCOPED_TRACE(step.what);
            // The clone exists only after the "clone at the fourth" step. Steps with a null target
            // rely on that step having succeeded.
            IEnumVARIANT* target = step.on ? step.on : clone.get();
            ASSERT_TRUE(target);
            if (step.call) {
                // Every call gets &clone, but only the Clone step writes it.
                EXPECT_EQ(step.call(target, &clone), step.expected);
                continue;
            }
            const Fetched got = FetchNames(target, step.next);
            EXPECT_EQ(got.hr, step.expected);
            EXPECT_EQ(got.names, step.names);
        }
        EXPECT_FALSE(SameObject(clone.get(), items.get()));

        // The items are the entries themselves.
        ASSERT_EQ(items->Reset(), S_OK);
        Variant first;
        // A null count pointer is allowed here because exactly one item is asked for.
        ASSERT_EQ(items->Next(1, &first, nullptr), S_OK);
        Variant item;
        // Index 1 names the first entry, the same object the reset enumerator yields first.
        ASSERT_EQ(manager->get_Item(1, item.Put()), S_OK);
        ASSERT_EQ(first.vt, VT_DISPATCH);
        EXPECT_TRUE(SameObject(first.pdispVal, item.pdispVal));

        // Argument errors are the caller's own, as in process.
        Variant two[2];
        // COM permits a null count pointer only when one item is asked for. The error must arrive
        // as if the call had run in process.
        EXPECT_EQ(items->Next(2, two, nullptr), E_INVALIDARG);
        EXPECT_EQ(items->Next(1, nullptr, nullptr), E_POINTER);

        // A peer cannot call the enumerator through its IUnknown or its non-dual IID: neither is an
        // IDispatch on the server.
        const std::uint64_t id = RemoteObjectId(items.get());
        // Calls straight on the channel with the raw object id and dispid 1, going around the
        // proxy.
        for (const IID* iid : {&IID_IUnknown, &IID_IEnumVARIANT}) {
            DISPPARAMS none;
            Variant result;
            EXPECT_EQ(channel->Invoke(id, *iid, 1, DISPATCH_METHOD, &none, result.Put(), nullptr, nullptr),
                      E_NOINTERFACE)
                << com::GuidToString(*iid);
        }
        // While the manager, the enumerators and the entries live, the server holds more objects
        // than it did before them.
        EXPECT_GT(ServerObjects(stats.get()), baseline);
    }
    // Enumerators, their stubs and the entries they held are all released on the server.
    EXPECT_TRUE(PollUntil([&] { return ServerObjects(stats.get()) == baseline; }))
        << ServerObjects(stats.get()) << " objects, baseline " << baseline;
    EXPECT_TRUE(PollUntil([] { return TestServiceUser::live.load() == 0; }));
}

TEST_F(RpcNonDualTest, ConnectionPointFiresIntoSinksOfTheClient) {
    auto channel = Connect();
    ASSERT_TRUE(channel);
    auto stats = Create<IServiceParameterStore>(*channel, kStatsClsid);
    auto source = Create<IServiceData>(*channel, kSourceClsid);
    ASSERT_TRUE(stats && source);
    // Reads the server's count of advised sinks. Gives -1 if the statistic cannot be read.
    const auto sinks = [&] {
        Variant value;
        return SUCCEEDED(stats->GetValue(Bstr("sinks"), value.Put())) ? value.lVal : -1;
    };

    ComPtr<IConnectionPointContainer> container = source.As<IConnectionPointContainer>();
    ASSERT_TRUE(container);
    EXPECT_TRUE(SameObject(container.get(), source.get()));
    ComPtr<IConnectionPoint> point;
    // IID_IUser is not one of the source's outgoing interfaces. The call fails and leaves point
    // null.
    EXPECT_EQ(container->FindConnectionPoint(IID_IUser, point.Put()), CONNECT_E_NOCONNECTION);
    EXPECT_FALSE(point);
    ASSERT_EQ(container->FindConnectionPoint(IID_IServiceDataNotify, point.Put()), S_OK);
    ASSERT_TRUE(point);
    IID connection{};
    ASSERT_EQ(point->GetConnectionInterface(&connection), S_OK);
    EXPECT_EQ(connection, IID_IServiceDataNotify);
    ComPtr<IConnectionPointContainer> back;
    ASSERT_EQ(point->GetConnectionPointContainer(back.Put()), S_OK);
    EXPECT_TRUE(SameObject(back.get(), source.get()));
    ComPtr<IEnumConnections> connections;
    EXPECT_EQ(point->EnumConnections(connections.Put()), E_NOTIMPL);

    // A sink without the point's interface is refused; two real ones get distinct cookies.
    auto stranger = com::MakeObject<TestServiceUser>();
    // Preset to nonzero, so the check below proves a refused Advise writes 0.
    DWORD refused = 7;
    // The cast picks the IServiceUser base, which lacks the point's interface.
    EXPECT_EQ(point->Advise(static_cast<IServiceUser*>(stranger.get()), &refused), CONNECT_E_CANNOTCONNECT);
    EXPECT_EQ(refused, 0u);
    auto first = com::MakeObject<TestNotifySink>();
    auto second = com::MakeObject<TestNotifySink>();
    DWORD first_cookie = 0, second_cookie = 0;
    ASSERT_EQ(point->Advise(static_cast<IServiceDataNotify*>(first.get()), &first_cookie), S_OK);
    ASSERT_EQ(point->Advise(static_cast<IServiceDataNotify*>(second.get()), &second_cookie), S_OK);
    EXPECT_NE(first_cookie, second_cookie);
    EXPECT_EQ(sinks(), 2);

    // Firing: each sink reads every entry's name back from the server inside the firing call.
    ASSERT_EQ(source->Load(Bstr("a,b,c")), S_OK);
    // Load fires once per name, in order, into each advised sink.
    EXPECT_EQ(first->Names(), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(second->Names(), (std::vector<std::string>{"a", "b", "c"}));

    // Unadvise stops the firings into that sink, and the server lets go of it.
    ASSERT_EQ(point->Unadvise(first_cookie), S_OK);
    // A cookie already unadvised is refused the second time.
    EXPECT_EQ(point->Unadvise(first_cookie), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(sinks(), 1);
    ASSERT_EQ(source->Load(Bstr("d")), S_OK);
    EXPECT_EQ(first->Names(), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(second->Names(), (std::vector<std::string>{"a", "b", "c", "d"}));
    // Only second remains alive once the server has released its reference to first. The release
    // arrives asynchronously, hence the poll.
    first.reset();
    EXPECT_TRUE(PollUntil([] { return TestNotifySink::live.load() == 1; }));

    // The advise outlives the client's proxies of the point and its container.
    point.reset();
    container.reset();
    back.reset();
    ASSERT_EQ(source->Load(Bstr("e")), S_OK);
    EXPECT_EQ(second->Names(), (std::vector<std::string>{"a", "b", "c", "d", "e"}));
    EXPECT_EQ(sinks(), 1);

    // Closing the connection undoes it: the server releases the sink it held for us.
    second.reset();
    // The client dropped its own reference, but the server's reference over the connection keeps
    // the sink alive.
    EXPECT_EQ(TestNotifySink::live.load(), 1);
    stats.reset();
    source.reset();
    // Closing must release the sink on the server. The count is then read through a new
    // connection, since the old proxies are gone.
    channel->Close();
    auto fresh = Connect();
    ASSERT_TRUE(fresh);
    stats = Create<IServiceParameterStore>(*fresh, kStatsClsid);
    ASSERT_TRUE(stats);
    EXPECT_TRUE(PollUntil([&] { return sinks() == 0; }));
}

TEST_F(RpcNonDualTest, ClientKilledLeavesNoSinkBehind) {
    auto channel = Connect();
    ASSERT_TRUE(channel);
    auto stats = Create<IServiceParameterStore>(*channel, kStatsClsid);
    auto source = Create<IServiceData>(*channel, kSourceClsid);
    ASSERT_TRUE(stats && source);
    const auto sinks = [&] {
        Variant value;
        return SUCCEEDED(stats->GetValue(Bstr("sinks"), value.Put())) ? value.lVal : -1;
    };
    const std::string log = root_.Path("client.log");
    // The peer writes "advised" to its log once it has advised a sink on the server, which the
    // poll below waits for.
    kaldera::test::Peer client({KALDERA_RPC_TEST_PEER, "advise"}, log);
    ASSERT_TRUE(PollUntil([&] { return kaldera::test::ReadFile(log).find("advised") != std::string::npos; }))
        << kaldera::test::ReadFile(log);
    EXPECT_EQ(sinks(), 1);
    ASSERT_EQ(::kill(client.pid(), SIGKILL), 0);
    // The server must notice the killed peer and drop its sink without any call from the test.
    EXPECT_TRUE(PollUntil([&] { return sinks() == 0; })) << sinks() << " sinks";
    // No dead sink is left to fail the firings of the living.
    EXPECT_EQ(source->Load(Bstr("after")), S_OK);
}

}  // namespace
}  // namespace kaldera::rpc::test
