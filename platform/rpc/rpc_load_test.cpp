// Many client threads on one connection, every call checked, with callbacks nested inside calls.
#include <atomic>
#include <thread>

#include "platform/rpc/rpc_test_fixture.h"

namespace kaldera::rpc::test {
namespace {

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
// Under a sanitizer, 16 threads run 16000 calls in all; without one, 160000.
constexpr int kCallsPerThread = 1000;  // the sanitizers slow every call down many times
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
constexpr int kCallsPerThread = 1000;
#else
constexpr int kCallsPerThread = 10000;
#endif
#else
constexpr int kCallsPerThread = 10000;
#endif
// Each thread logs in an entry of its own, so no two threads touch the same server-side entry.
constexpr int kThreads = 16;

using RpcLoadTest = RpcServerTest;

TEST_F(RpcLoadTest, SixteenThreadsOfMixedCallsWithCallbacks) {
    auto channel = Connect();
    ASSERT_TRUE(channel);
    auto manager = Create<IServiceUserMgr>(*channel, kEntryManagerClsid);
    auto stats = Create<IServiceParameterStore>(*channel, kStatsClsid);
    ASSERT_TRUE(manager && stats);
    // Counted after the manager was created, so the manager is part of this count; the entries
    // logged in below are not.
    const LONG baseline = ServerObjects(stats.get());
    std::atomic<int> failures{0};
    std::atomic<long> calls{0};
    // One worker per thread. It logs in its own entry, registers a callback on it, then cycles
    // through four kinds of call by i % 4.
    auto worker = [&](int t) {
        auto fail = [&](const char* what, long i) {
            // The post-increment yields the old count. Only the first ten failures are reported in
            // detail, but every failure still adds to the count checked after the join.
            if (failures++ < 10) {
                ADD_FAILURE() << "thread " << t << " call " << i << ": " << what;
            }
        };
        const std::string name = "entry" + std::to_string(t);
        auto user = com::MakeObject<TestServiceUser>();
        (void)user->put_UserName(com::Bstr(name));
        if (manager->Login(user.get()) != S_OK) {
            // Failures before the loop report call index -1. Returning ends this thread's work and
            // skips the callback count check.
            return fail("Login", -1);
        }
        com::Variant param;
        (void)user->get_UserParam(param.Put());
        // Login hands the entry back through UserParam. If the VARIANT does not yield an IUser,
        // entry is null, and the next line catches that.
        auto entry = com::ComPtr<IDispatch>(param.pdispVal).As<IUser>();
        auto callback = com::MakeObject<TestCallback>();
        if (!entry || entry->put_UserFunc(callback.get()) != S_OK) {
            return fail("UserFunc", -1);
        }
        // Taken once; every AuthUser in case 3 must return an entry with this same IUnknown.
        com::ComPtr<IUnknown> identity = entry.As<IUnknown>();
        // One callback is expected for each case-0 call. With 10000 calls that is 2500, since i =
        // 0, 4, 8 and so on.
        int callbacks = 0;
        for (long i = 0; i < kCallsPerThread; ++i) {
            switch (i % 4) {
                case 0: {  // a call that calls back, whose callback calls the server again
                    com::Bstr info;
                    ++callbacks;
                    // The reply must be the thread's name followed by the index. For thread 3 at i
                    // = 8 that is "entry3#8".
                    if (entry->get_InfoName(i, info.Put()) != S_OK ||
                        info.utf8() != name + "#" + std::to_string(i)) {
                        fail("InfoName", i);
                    }
                    break;
                }
                case 1: {
                    LONG back = -1;
                    // The put and the get both go to this thread's own entry, so the value read
                    // back must be i itself.
                    if (entry->put_InfoNumber(i) != S_OK || entry->get_InfoNumber(&back) != S_OK ||
                        back != i) {
                        fail("InfoNumber", i);
                    }
                    break;
                }
                case 2: {
                    com::Variant value;
                    const std::string text = "v" + std::to_string(i);
                    if (entry->put_InfoVal(com::Bstr("k"), com::Variant(text.c_str())) != S_OK ||
                        entry->get_InfoVal(com::Bstr("k"), value.Put()) != S_OK || value.ToUtf8() != text) {
                        fail("InfoVal", i);
                    }
                    break;
                }
                case 3: {  // an object handed back again keeps its identity
                    auto probe = com::MakeObject<TestServiceUser>();
                    (void)probe->put_UserName(com::Bstr(name));
                    com::Variant again;
                    // A fresh probe with the same name must get back a VT_DISPATCH whose identity
                    // is the one captured before the loop.
                    if (manager->AuthUser(probe.get()) != S_OK || probe->get_UserParam(again.Put()) != S_OK ||
                        again.vt != VT_DISPATCH ||
                        com::ComPtr<IDispatch>(again.pdispVal).As<IUnknown>() != identity) {
                        fail("AuthUser", i);
                    }
                    break;
                }
            }
            // Counted whether or not the call failed. The total checks that every iteration ran;
            // the failure count checks that each one succeeded.
            ++calls;
        }
        // monitored is the callback's own count of the calls it received, compared with the number
        // of case-0 calls this thread made.
        if (callback->monitored.load() != callbacks) {
            fail("callback count", callbacks);
        }
        (void)entry->put_UserFunc(nullptr);
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back(worker, t);
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(calls.load(), long{kThreads} * kCallsPerThread);
    // Releasing the manager must release it on the server, along with every entry it held. That
    // leaves one object fewer than the baseline. The release is polled for because it reaches the
    // server after reset returns.
    manager.reset();
    EXPECT_TRUE(PollUntil([&] { return ServerObjects(stats.get()) == baseline - 1; }))
        << ServerObjects(stats.get()) << " vs " << baseline;
    // The server must also let go of every client-side TestServiceUser it was handed, including
    // the probes.
    EXPECT_TRUE(PollUntil([] { return TestServiceUser::live.load() == 0; }));
}

}  // namespace
}  // namespace kaldera::rpc::test
