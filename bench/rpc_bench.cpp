// bench_rpc: the cost of a cross-process COM call.
//
// Measured in one run, against the test peer server (kaldera_rpc_test_peer serve) in its own process:
//   - median round trip of a one-argument call (IUser::put_InfoNumber through the typed proxy), one
//     client thread;
//   - calls per second with 8 client threads sharing the connection;
// and, as the floor, the same over a bare Unix-socket ping-pong with an echo process that reads the
// call's bytes and writes the reply's bytes (one connection per client thread). The floor's caller
// waits for its reply as a channel caller does: it spins for a while under the channel's own rule
// (platform/rpc/spin.h), then sleeps in read; so both spin, or both sleep.
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "interfaces/tallowin.h"
#include "platform/com/object.h"
#include "platform/rpc/activation.h"
#include "platform/rpc/local_server.h"
#include "platform/rpc/spin.h"
#include "platform/rpc/unix_socket.h"
#include "platform/rpc/wire.h"

using namespace kaldera;
using Clock = std::chrono::steady_clock;

namespace {

constexpr GUID kTestAppId = com::GuidLiteral("{5E0C1A57-7B2D-4C61-9E0A-0C3D8B1F2A01}");
constexpr CLSID kEntryManagerClsid = com::GuidLiteral("{5E0C1A57-7B2D-4C61-9E0A-0C3D8B1F2A02}");
constexpr int kRoundTrips = 20000;
constexpr int kThreads = 8;
constexpr auto kRateWindow = std::chrono::seconds(2);

// The sizes of the call and reply frames of put_InfoNumber(LONG), built as the channel builds them.
std::size_t CallBytes() {
    rpc::ByteWriter w;
    w.Begin(rpc::FrameType::kCall, 1);
    w.U64(1);
    w.Guid(IID_IUser);
    w.I32(3);
    w.U16(DISPATCH_PROPERTYPUT);
    w.U8(0);
    w.Guid(GUID_NULL);
    w.U32(1);
    w.U16(VT_I4);
    w.I32(7);
    w.U32(1);
    w.I32(DISPID_PROPERTYPUT);
    return w.bytes().size();
}
std::size_t ReplyBytes() {
    return rpc::kLengthPrefix + rpc::kFrameHeaderBody + 4 + 1 + 4 + 1 + 4;
}

bool ReadExactly(int fd, char* p, std::size_t n) {
    while (n > 0) {
        const ssize_t got = ::read(fd, p, n);
        if (got <= 0) {
            return false;
        }
        p += got;
        n -= static_cast<std::size_t>(got);
    }
    return true;
}

// The floor's server: a forked process echoing `reply` bytes for every `call` bytes, a thread per
// connection.
[[noreturn]] void EchoServer(int listener, std::size_t call, std::size_t reply) {
    for (;;) {
        const int fd = ::accept(listener, nullptr, nullptr);
        if (fd < 0) {
            _exit(0);
        }
        std::thread([fd, call, reply] {
            std::vector<char> in(call), out(reply, 'r');
            while (ReadExactly(fd, in.data(), call) && rpc::SendAll(fd, out.data(), reply)) {
            }
            ::close(fd);
        }).detach();
    }
}

// Reads `n` reply bytes as the channel's caller waits for a reply: spinning first (non-blocking reads
// under SpinUntil's time and thread limits), then sleeping in a blocking read for the rest.
bool ReadLikeTheChannel(int fd, char* p, std::size_t n) {
    std::size_t got = 0;
    bool closed = false;
    (void)rpc::SpinUntil([&] {
        const ssize_t r = ::recv(fd, p + got, n - got, MSG_DONTWAIT);
        if (r > 0) {
            got += static_cast<std::size_t>(r);
        }
        closed = r == 0 || (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
        return got == n || closed;
    });
    return !closed && ReadExactly(fd, p + got, n - got);
}

double Median(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

template <class Call>
double MedianRoundTripMicros(Call call) {
    std::vector<double> samples;
    samples.reserve(kRoundTrips);
    for (int i = 0; i < 1000; ++i) {
        call();  // warm up
    }
    for (int i = 0; i < kRoundTrips; ++i) {
        const auto start = Clock::now();
        call();
        samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    return Median(samples);
}

// Calls per second of `threads` threads each running make_call()'s call in a loop for kRateWindow.
template <class MakeCall>
double CallsPerSecond(MakeCall make_call) {
    std::atomic<bool> go{false}, stop{false};
    std::atomic<long> total{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, call = make_call()]() mutable {
            while (!go.load()) {
                std::this_thread::yield();
            }
            long n = 0;
            while (!stop.load(std::memory_order_relaxed)) {
                call();
                ++n;
            }
            total += n;
        });
    }
    const auto start = Clock::now();
    go = true;
    std::this_thread::sleep_for(kRateWindow);
    stop = true;
    for (auto& thread : threads) {
        thread.join();
    }
    return total.load() / std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main() {
    ::signal(SIGPIPE, SIG_IGN);
    char root_template[] = "/tmp/kaldera-bench-rpc-XXXXXX";
    const std::string root = ::mkdtemp(root_template);
    ::setenv("KALDERA_ROOT", root.c_str(), 1);

    // The floor's echo process, forked before any thread exists.
    const std::size_t call_bytes = CallBytes(), reply_bytes = ReplyBytes();
    const std::string echo_path = root + "/echo.sock";
    int error = 0;
    rpc::UnixListener echo = rpc::ListenUnix(echo_path, 0600, std::nullopt, &error);
    if (!echo.valid()) {
        std::fprintf(stderr, "echo listen failed: %d\n", error);
        return 1;
    }
    const pid_t echo_pid = ::fork();
    if (echo_pid == 0) {
        EchoServer(echo.socket.get(), call_bytes, reply_bytes);
    }
    echo.socket.Reset();

    const pid_t server_pid = ::fork();
    if (server_pid == 0) {
        ::execl(KALDERA_RPC_TEST_PEER, KALDERA_RPC_TEST_PEER, "serve", static_cast<char*>(nullptr));
        _exit(127);
    }
    std::shared_ptr<rpc::Channel> channel;
    for (int i = 0; i < 500 && !channel; ++i) {
        if (FAILED(rpc::ConnectAppId(kTestAppId, kEntryManagerClsid, &channel))) {
            channel.reset();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    com::ComPtr<IServiceUserMgr> manager;
    if (!channel ||
        FAILED(channel->CreateInstance(kEntryManagerClsid, IServiceUserMgr::iid, manager.PutVoid()))) {
        std::fprintf(stderr, "cannot reach the test server\n");
        return 1;
    }
    // One entry per thread, reached like the console reaches entries (through Item).
    struct NameUser final : com::Object<NameUser, IServiceUser> {
        com::Bstr name;
        com::Variant param;
        HRESULT get_UserName(BSTR* p) override {
            *p = com::Bstr(name).Detach();
            return S_OK;
        }
        HRESULT put_UserName(BSTR) override { return S_OK; }
        HRESULT get_UserPass(BSTR*) override { return E_NOTIMPL; }
        HRESULT put_UserPass(BSTR) override { return E_NOTIMPL; }
        HRESULT get_AuthID(LONG*) override { return E_NOTIMPL; }
        HRESULT put_AuthID(LONG) override { return E_NOTIMPL; }
        HRESULT get_ServiceServer(IService**) override { return E_NOTIMPL; }
        HRESULT get_Location(BSTR*) override { return E_NOTIMPL; }
        HRESULT put_Location(BSTR) override { return E_NOTIMPL; }
        HRESULT get_UserParam(VARIANT* p) override { return VariantCopy(p, &param); }
        HRESULT put_UserParam(VARIANT v) override { return VariantCopy(&param, &v); }
        HRESULT get_ServiceID(BSTR*) override { return E_NOTIMPL; }
        HRESULT put_ServiceID(BSTR) override { return E_NOTIMPL; }
    };
    std::vector<com::ComPtr<IUser>> entries;
    for (int t = 0; t < kThreads; ++t) {
        auto user = com::MakeObject<NameUser>();
        user->name = com::Bstr("bench" + std::to_string(t));
        com::ComPtr<IUser> entry;
        if (FAILED(manager->Login(user.get())) || user->param.vt != VT_DISPATCH ||
            !(entry = com::ComPtr<IDispatch>(user->param.pdispVal).As<IUser>())) {
            std::fprintf(stderr, "login failed\n");
            return 1;
        }
        entries.push_back(entry);
    }

    auto connect_echo = [&] {
        int e = 0;
        return std::make_shared<net::SocketHandle>(rpc::ConnectUnix(echo_path, &e));
    };
    auto floor_call = [call_bytes, reply_bytes](const std::shared_ptr<net::SocketHandle>& socket) {
        return [socket, in = std::vector<char>(call_bytes, 'c'),
                out = std::vector<char>(reply_bytes)]() mutable {
            (void)rpc::SendAll(socket->get(), in.data(), in.size());
            (void)ReadLikeTheChannel(socket->get(), out.data(), out.size());
        };
    };

    auto single = connect_echo();
    const double floor_rtt = MedianRoundTripMicros(floor_call(single));
    LONG value = 0;
    long rtt_failed = 0;
    const double rpc_rtt = MedianRoundTripMicros([&] {
        if (FAILED(entries[0]->put_InfoNumber(++value))) {
            ++rtt_failed;
        }
    });

    const double floor_rate = CallsPerSecond([&] { return floor_call(connect_echo()); });
    std::atomic<int> next_entry{0};
    std::atomic<long> failed{0};
    const double rpc_rate = CallsPerSecond([&] {
        return [entry = entries[next_entry++ % kThreads], v = LONG{0}, &failed]() mutable {
            if (FAILED(entry->put_InfoNumber(++v))) {
                ++failed;
            }
        };
    });

    if (rtt_failed + failed.load() > 0) {
        std::printf("FAILED CALLS: %ld (figures below are void)\n", rtt_failed + failed.load());
    }
    std::printf("frame bytes: call %zu, reply %zu\n", call_bytes, reply_bytes);
    std::printf(
        "floor: bare socket ping-pong, the caller spinning then sleeping as the channel's caller does\n");
    std::printf("round trip, median of %d (1 thread):  rpc %.1f us   floor %.1f us   ratio %.2f\n",
                kRoundTrips, rpc_rtt, floor_rtt, rpc_rtt / floor_rtt);
    std::printf("calls per second, %d threads:          rpc %.0f   floor %.0f   ratio %.2f\n", kThreads,
                rpc_rate, floor_rate, floor_rate / rpc_rate);

    entries.clear();
    manager.reset();
    channel.reset();
    ::kill(server_pid, SIGTERM);
    ::kill(echo_pid, SIGKILL);
    ::waitpid(server_pid, nullptr, 0);
    ::waitpid(echo_pid, nullptr, 0);
    std::filesystem::remove_all(root);
    return 0;
}
