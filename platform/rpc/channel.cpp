#include "platform/rpc/channel.h"
#include "platform/rpc/local_server.h"

#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <thread>

#include "platform/rpc/non_dual.h"
#include "platform/rpc/proxy.h"
#include "platform/rpc/reader_watch.h"
#include "platform/rpc/send_watch.h"
#include "platform/rpc/spin.h"
#include "platform/rpc/thread_pool.h"
#include "platform/rpc/unix_socket.h"

namespace kaldera::rpc {

namespace {

// How long a connecting side waits for the peer's Hello.
constexpr auto kHelloTimeout = std::chrono::seconds(30);

// kCallbackReplyTimeout, or the shorter time KALDERA_RPC_CALLBACK_TIMEOUT_MS gives.
std::chrono::milliseconds CallbackReplyTimeout() {
    static const std::chrono::milliseconds timeout = [] {
        std::chrono::milliseconds chosen = kCallbackReplyTimeout;
        if (const char* text = std::getenv("KALDERA_RPC_CALLBACK_TIMEOUT_MS")) {
            char* end = nullptr;
            errno = 0;
            const long long value = std::strtoll(text, &end, 10);
            if (errno == 0 && end != text && *end == '\0' && value > 0 && value < chosen.count()) {
                chosen = std::chrono::milliseconds(value);
            }
        }
        return chosen;
    }();
    return timeout;
}

// "10 s", or "250 ms" for a time that is no whole number of seconds.
std::string DurationText(std::chrono::milliseconds duration) {
    return duration.count() % 1000 == 0 ? std::to_string(duration.count() / 1000) + " s"
                                        : std::to_string(duration.count()) + " ms";
}

constexpr std::size_t kReadChunk = 64 * 1024;
constexpr std::size_t kRequestIdOffset = kLengthPrefix + 1;

// The lane whose reading the current thread offers while it serves a request (ReadLoop).
struct OfferedLane {
    Channel* channel = nullptr;
    int lane = 0;
};
thread_local OfferedLane t_offer;

void PatchRequestId(ByteWriter& frame, std::uint64_t id) {
    auto& bytes = frame.bytes();
    for (std::size_t i = 0; i < 8; ++i) {
        bytes[kRequestIdOffset + i] = static_cast<std::uint8_t>(id >> (8 * i));
    }
}

// Writes a value that leaves through a reply, as interface `iid` when it is an object and `iid` is
// known (a typed result or [out] parameter).
HRESULT WriteResultValue(ByteWriter& out, const VARIANT& value, const GUID& iid, ObjectCodec& codec) {
    if (value.vt & VT_BYREF) {
        return DISP_E_BADVARTYPE;  // a reference into the callee's memory cannot leave it
    }
    if ((value.vt == VT_DISPATCH || value.vt == VT_UNKNOWN) && iid != GUID_NULL) {
        return WriteInterface(out, value.vt, value.punkVal, iid, codec);
    }
    return WriteVariant(out, value, codec);
}

// Stores a returned value through a caller's VT_BYREF argument (replacing what it held).
HRESULT StoreByref(VARIANT& arg, VARIANT& value) {
    const VARTYPE base = arg.vt & ~VT_BYREF;
    if (!arg.byref) {
        return E_POINTER;
    }
    if (base == VT_VARIANT) {
        (void)VariantClear(arg.pvarVal);
        *arg.pvarVal = value;
        value = VARIANT{};
        return S_OK;
    }
    if (value.vt != base && FAILED(VariantChangeType(&value, &value, 0, base))) {
        return DISP_E_TYPEMISMATCH;
    }
    switch (base) {
        case VT_BSTR:
            SysFreeString(*arg.pbstrVal);
            *arg.pbstrVal = value.bstrVal;
            break;
        case VT_DISPATCH:
        case VT_UNKNOWN:
            if (*arg.ppunkVal) {
                (*arg.ppunkVal)->Release();
            }
            *arg.ppunkVal = value.punkVal;
            break;
        default: {
            // Copy exactly the width of the type: the caller's storage may be that small.
            std::size_t width = 8;
            switch (base) {
                case VT_I1:
                case VT_UI1:
                    width = 1;
                    break;
                case VT_I2:
                case VT_UI2:
                case VT_BOOL:
                    width = 2;
                    break;
                case VT_I4:
                case VT_UI4:
                case VT_INT:
                case VT_UINT:
                case VT_ERROR:
                case VT_R4:
                    width = 4;
                    break;
                default:
                    break;
            }
            std::memcpy(arg.byref, &value.llVal, width);
            break;
        }
    }
    value = VARIANT{};
    return S_OK;
}

// Lanes of a connection this process opens to a local server.
int ClientLanes() {
    static const int lanes = std::clamp(static_cast<int>(std::thread::hardware_concurrency()) / 2, 1, 4);
    return lanes;
}

void SendHello(int fd, const HelloMessage& hello) {
    ByteWriter frame;
    frame.Begin(FrameType::kHello, 0);
    WriteHello(frame, hello);
    frame.Finish();
    (void)SendAll(fd, frame.bytes().data(), frame.bytes().size());
}

// Reads the first frame of a socket, which must be a Hello, within kHelloTimeout; what follows it
// stays in `decoder`. A peer that sends anything else is reported.
HRESULT ReceiveHello(int fd, FrameDecoder& decoder, HelloMessage* hello) {
    const auto deadline = std::chrono::steady_clock::now() + kHelloTimeout;
    for (;;) {
        if (auto frame = decoder.Next()) {
            ByteReader in(frame->payload);
            if (frame->type == FrameType::kHello && ReadHello(in, hello)) {
                return S_OK;
            }
            ReportPeerEvent(PeerEvent::kProtocolError, fd,
                            frame->type == FrameType::kHello ? "a malformed Hello" : "no Hello first");
            return RPC_E_DISCONNECTED;
        }
        if (decoder.failed()) {
            ReportPeerEvent(PeerEvent::kProtocolError, fd, decoder.problem());
            return RPC_E_DISCONNECTED;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return RPC_E_TIMEOUT;
        }
        const auto wait = net::WaitReadable(fd, static_cast<int>(left.count()));
        if (wait == net::kWaitTimeout) {
            return RPC_E_TIMEOUT;
        }
        auto space = decoder.Space(kLengthPrefix + kFrameHeaderBody + 64);
        const ssize_t got = net::Receive(fd, space.data(), space.size());
        if (wait == net::kWaitError || got <= 0) {
            return RPC_E_DISCONNECTED;
        }
        (void)decoder.Commit(static_cast<std::size_t>(got));
    }
}

ConnectionToken NewToken() {
    ConnectionToken token{};
    while (token == ConnectionToken{}) {
        if (::getrandom(token.data(), token.size(), 0) != static_cast<ssize_t>(token.size())) {
            std::random_device device;
            for (auto& byte : token) {
                byte = static_cast<std::uint8_t>(device());
            }
        }
    }
    return token;
}

// The connections of this process's local servers, by token, for lanes that join them.
// Never destroyed: reader threads of connections may still end (and forget theirs) while the process
// runs its exit-time destructors.
std::mutex g_connections_mutex;
std::map<ConnectionToken, std::weak_ptr<Channel>>& g_connections =
    *new std::map<ConnectionToken, std::weak_ptr<Channel>>;

void RegisterConnection(const ConnectionToken& token, const std::shared_ptr<Channel>& channel) {
    std::lock_guard lock(g_connections_mutex);
    g_connections[token] = channel;
}

std::shared_ptr<Channel> FindConnection(const ConnectionToken& token) {
    std::lock_guard lock(g_connections_mutex);
    auto it = g_connections.find(token);
    return it == g_connections.end() ? nullptr : it->second.lock();
}

void ForgetConnection(const ConnectionToken& token) {
    if (token != ConnectionToken{}) {
        std::lock_guard lock(g_connections_mutex);
        g_connections.erase(token);
    }
}

}  // namespace

std::size_t ServedConnectionCount() {
    std::lock_guard lock(g_connections_mutex);
    return g_connections.size();
}

void Channel::Pending::Complete() {
    if (state.exchange(kDone, std::memory_order_acq_rel) == kSleeping) {
        wake.release();
    }
}

bool Channel::Pending::Wait(Channel& channel, int lane,
                            std::optional<std::chrono::steady_clock::time_point> deadline) {
    // While spinning, a caller reads its lane itself now and then when nobody else does: its reply
    // then needs no other thread to wake up.
    unsigned rounds = 0;
    if (SpinUntil([&] {
            if (state.load(std::memory_order_acquire) == kDone) {
                return true;
            }
            if (++rounds % 2 == 0) {
                channel.TryRead(lane);
            }
            return state.load(std::memory_order_acquire) == kDone;
        })) {
        return true;
    }
    int expected = kSpinning;
    if (!state.compare_exchange_strong(expected, kSleeping, std::memory_order_acq_rel)) {
        return true;  // completed meanwhile
    }
    if (!deadline) {
        wake.acquire();
        return true;
    }
    return wake.try_acquire_until(*deadline);
}

Channel::Channel(bool acceptor) : acceptor_(acceptor), advises_(std::make_shared<AdviseLedger>()) {}

Channel::~Channel() = default;

HRESULT Channel::Connect(net::SocketHandle socket, std::shared_ptr<Channel>* channel,
                         const std::string& lane_path) {
    // Even when the send fails, the peer's Hello may be waiting to be read (a refusal, then a close).
    SendHello(socket.get(), HelloMessage{});
    FrameDecoder decoder;
    HelloMessage peer;
    if (const HRESULT hr = ReceiveHello(socket.get(), decoder, &peer); FAILED(hr)) {
        return hr;
    }
    if (FAILED(peer.admission)) {
        return peer.admission;
    }
    std::shared_ptr<Channel> made(new Channel(false));
    if (!made->AddLane(std::move(socket), std::move(decoder))) {
        return RPC_E_DISCONNECTED;
    }
    // More lanes are a gain, not a need: one that fails is left out.
    for (int i = 1; i < ClientLanes() && !lane_path.empty(); ++i) {
        int error = 0;
        net::SocketHandle extra = ConnectUnix(lane_path, &error);
        if (!extra.valid()) {
            break;
        }
        HelloMessage join;
        join.token = peer.token;
        SendHello(extra.get(), join);
        FrameDecoder extra_decoder;
        HelloMessage answer;
        if (FAILED(ReceiveHello(extra.get(), extra_decoder, &answer)) || FAILED(answer.admission) ||
            !made->AddLane(std::move(extra), std::move(extra_decoder))) {
            break;
        }
    }
    if (!made->alive()) {
        return RPC_E_DISCONNECTED;  // a lane that could not be read closed it
    }
    *channel = std::move(made);
    return S_OK;
}

void Channel::Accept(net::SocketHandle socket, HRESULT admission, ClassLookup classes) {
    if (FAILED(admission)) {
        // Refused: nothing the peer sent is read; it learns why, then the connection closes.
        ReportPeerEvent(PeerEvent::kRefused, socket.get(), {});
        HelloMessage refusal;
        refusal.admission = admission;
        SendHello(socket.get(), refusal);
        ::shutdown(socket.get(), SHUT_RDWR);
        return;
    }
    FrameDecoder decoder;
    HelloMessage peer;
    if (FAILED(ReceiveHello(socket.get(), decoder, &peer))) {
        return;
    }
    if (peer.token != ConnectionToken{}) {
        std::shared_ptr<Channel> joined = FindConnection(peer.token);
        HelloMessage answer;
        answer.admission = joined && joined->alive() ? S_OK : RPC_E_DISCONNECTED;
        SendHello(socket.get(), answer);
        if (SUCCEEDED(answer.admission)) {
            (void)joined->AddLane(std::move(socket), std::move(decoder));
        }
        return;
    }
    std::shared_ptr<Channel> made(new Channel(true));
    made->classes_ = std::move(classes);
    made->token_ = NewToken();
    RegisterConnection(made->token_, made);
    HelloMessage answer;
    answer.token = made->token_;
    SendHello(socket.get(), answer);
    (void)made->AddLane(std::move(socket), std::move(decoder));
}

bool Channel::AddLane(net::SocketHandle socket, FrameDecoder decoder) {
    int index;
    {
        std::lock_guard lock(lanes_mutex_);
        index = lane_count_.load(std::memory_order_relaxed);
        if (dead_.load(std::memory_order_acquire) || index == kMaxLanes) {
            return false;
        }
        auto lane = std::make_unique<Lane>(std::move(socket));
        lane->decoder = std::move(decoder);
        lanes_[index] = std::move(lane);
        lane_count_.store(index + 1, std::memory_order_release);
    }
    if (index == 0) {
        ReaderWatch::Get().Watch(weak_from_this());
    }
    if (!StartDetachedThread([self = shared_from_this(), index] { self->ReadLoop(index); })) {
        // A lane nobody reads would leave its peer's calls unanswered: the connection closes instead
        // (its pending calls fail, what its peer held is released) and is reported.
        const int error = errno;
        Break(PeerEvent::kNoThread, std::strerror(error), index);
        if (!closed_.exchange(true)) {
            OnClosed();
        }
        return false;
    }
    return true;
}

bool Channel::Drain(int index, std::vector<Frame>* requests, bool block) {
    Lane& lane = *lanes_[index];
    bool drained = false;
    for (;;) {
        while (auto frame = lane.decoder.Next()) {
            if (auto request = Dispatch(std::move(*frame))) {
                requests->push_back(std::move(*request));
            }
        }
        if (lane.decoder.failed()) {
            Break(PeerEvent::kProtocolError, lane.decoder.problem(), index);
            return false;
        }
        if (dead_.load(std::memory_order_acquire)) {
            return false;
        }
        if (drained || (block && !requests->empty())) {
            return true;  // serve these before waiting for more
        }
        auto space = lane.decoder.Space(kReadChunk);
        const ssize_t got = ::recv(lane.socket.get(), space.data(), space.size(), block ? 0 : MSG_DONTWAIT);
        if (got > 0) {
            (void)lane.decoder.Commit(static_cast<std::size_t>(got));
            // A read that left room took all there was: another one would only say so (a system call
            // per read saved).
            drained = static_cast<std::size_t>(got) < space.size();
            block = false;  // take what else is there, then stop
            continue;
        }
        if (got < 0 && errno == EINTR) {
            continue;
        }
        return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
}

void Channel::ReadLoop(int index) {
    Lane& lane = *lanes_[index];
    std::vector<Frame> requests;
    for (;;) {
        // An acceptor's lanes are read by their reader alone, blocked in recv; a connector's lanes are
        // also read by its waiting callers (TryRead), so their reader waits in poll, unlocked.
        bool open;
        {
            std::lock_guard lock(lane.read_mutex);
            open = Drain(index, &requests, acceptor_);
        }
        if (!requests.empty()) {
            // Every request but the last starts on a pool thread at once; the reading goes on in
            // another pool thread while this one serves the last request. So a request may call
            // back into its caller (whose reply that reader will see), and no request waits for a
            // thread to wake up before the next one is read.
            Frame mine = std::move(requests.back());
            requests.pop_back();
            PostRequests(requests, index);
            // The reader's role is offered while this thread serves the request; it goes to a pool
            // thread only when this one waits for a reply or the request outlasts kReaderGrace
            // (reader_watch.h). Otherwise this thread takes it back, and a call that follows its
            // reply at once finds its reader already waiting, as on a bare socket, with no wake-up.
            lane.handoff.store(true, std::memory_order_release);
            lane.offered_at.store(std::chrono::steady_clock::now().time_since_epoch().count());
            t_offer = {this, index};
            ReaderWatch::Get().Offered();
            Serve(mine, index);
            t_offer = {};
            lane.offered_at.store(0);
            if (!lane.handoff.exchange(false, std::memory_order_acq_rel)) {
                return;  // a pool thread reads now
            }
            continue;
        }
        if (!open) {
            break;
        }
        if (!acceptor_) {
            pollfd wait{lane.socket.get(), POLLIN, 0};
            while (::poll(&wait, 1, -1) < 0 && errno == EINTR) {
            }
        }
    }
    // This lane is gone, so is the connection: the other lanes' readers stop too.
    dead_.store(true, std::memory_order_release);
    Shutdown();
    if (!closed_.exchange(true)) {
        OnClosed();
    }
}

void Channel::HandOverReading(int index, std::chrono::nanoseconds older_than) {
    Lane& lane = *lanes_[index];
    std::int64_t at = lane.offered_at.load();
    if (at == 0 || std::chrono::steady_clock::now().time_since_epoch().count() - at < older_than.count() ||
        !lane.offered_at.compare_exchange_strong(at, 0)) {
        return;  // not on offer, not for long enough, or handed over by another thread meanwhile
    }
    ThreadPool::Calls().Post([self = shared_from_this(), index] {
        if (self->lanes_[index]->handoff.exchange(false, std::memory_order_acq_rel)) {
            self->ReadLoop(index);
        } else {
            ThreadPool::TaskWasIdle();  // the server of the request took the reading back
        }
    });
}

bool Channel::HandOverStalledReading(std::chrono::nanoseconds grace) {
    bool open = false;
    for (int i = 0; i < lane_count_.load(std::memory_order_acquire); ++i) {
        open = open || lanes_[i]->offered_at.load() != 0;
        HandOverReading(i, grace);
    }
    return open;
}

void Channel::PostRequests(std::vector<Frame>& requests, int lane) {
    for (auto& request : requests) {
        ThreadPool::Calls().Post(
            [self = shared_from_this(), request = std::move(request), lane] { self->Serve(request, lane); });
    }
    requests.clear();
}

void Channel::TryRead(int index) {
    if (acceptor_) {
        return;  // its reader blocks in recv holding the lane
    }
    Lane& lane = *lanes_[index];
    std::unique_lock lock(lane.read_mutex, std::try_to_lock);
    if (!lock.owns_lock()) {
        return;  // someone reads the lane now
    }
    std::vector<Frame> requests;
    const bool open = Drain(index, &requests, false);
    lock.unlock();
    // A waiting caller serves nothing itself: requests go to the pool.
    PostRequests(requests, index);
    if (!open) {
        // The lane's reader finds the end too and closes the connection.
        dead_.store(true, std::memory_order_release);
        Shutdown();
    }
}

std::optional<Frame> Channel::Dispatch(Frame frame) {
    if (frame.type == FrameType::kHello) {
        ProtocolError("a second Hello");  // only the first frame of a lane
        return std::nullopt;
    }
    if (frame.type != FrameType::kReply) {
        return frame;
    }
    Pending* waiting = nullptr;
    {
        std::lock_guard lock(pending_mutex_);
        auto it = pending_.find(frame.request_id);
        if (it != pending_.end()) {
            waiting = it->second;
            pending_.erase(it);
        }
    }
    if (!waiting) {
        ProtocolError("a reply to no request");
        return std::nullopt;
    }
    waiting->payload = std::move(frame.payload);
    waiting->Complete();
    return std::nullopt;
}

void Channel::Serve(const Frame& frame, int lane) {
    switch (frame.type) {
        case FrameType::kCall:
            ServeCall(frame, lane);
            break;
        case FrameType::kGetIDsOfNames:
            ServeNames(frame, lane);
            break;
        case FrameType::kQueryInterface:
            ServeQueryInterface(frame, lane);
            break;
        case FrameType::kCreate:
            ServeCreate(frame, lane);
            break;
        case FrameType::kRelease:
            ServeRelease(frame);
            break;
        default:
            ProtocolError("a frame of no known type");
            break;
    }
}

void Channel::ServeCall(const Frame& frame, int lane) {
    CallMessage call;
    ByteReader in(frame.payload);
    if (!ReadCall(in, &call, *this)) {
        ProtocolError("a malformed Call");
        return;
    }
    HRESULT hr = S_OK;
    com::ComPtr<IUnknown> target = CallTarget(call.object, call.iid, &hr);
    com::Variant result;
    EXCEPINFO excepinfo{};
    UINT arg_err = 0;
    if (target) {
        DISPPARAMS params;
        params.rgvarg = call.args.data();
        params.cArgs = static_cast<UINT>(call.args.size());
        params.rgdispidNamedArgs = call.named.data();
        params.cNamedArgs = static_cast<UINT>(call.named.size());
        // Only interfaces known to be dual get here, so the pointer is an IDispatch.
        hr = static_cast<IDispatch*>(target.get())
                 ->Invoke(call.dispid, IID_NULL, LOCALE_USER_DEFAULT, call.flags, &params,
                          call.wants_result ? &result : nullptr, &excepinfo, &arg_err);
    }
    ByteWriter reply;
    reply.Begin(FrameType::kReply, frame.request_id);
    reply.I32(hr);
    HRESULT encoded = S_OK;
    reply.U8(call.wants_result ? 1 : 0);
    if (call.wants_result) {
        encoded = WriteResultValue(reply, result, call.result_iid, *this);
    }
    std::uint32_t outs = 0;
    for (const auto& arg : call.args) {
        outs += (arg.vt & VT_BYREF) ? 1 : 0;
    }
    reply.U32(outs);
    for (std::size_t i = 0; i < call.args.size() && SUCCEEDED(encoded); ++i) {
        if (call.args[i].vt & VT_BYREF) {
            reply.U32(static_cast<std::uint32_t>(i));
            encoded = WriteResultValue(reply, call.slots[i], call.slot_iids[i], *this);
        }
    }
    const bool has_excep = hr == DISP_E_EXCEPTION || excepinfo.bstrSource || excepinfo.bstrDescription;
    reply.U8(has_excep ? 1 : 0);
    if (has_excep) {
        reply.U16(excepinfo.wCode);
        reply.I32(excepinfo.scode);
        WriteNullableString(reply, excepinfo.bstrSource);
        WriteNullableString(reply, excepinfo.bstrDescription);
        WriteNullableString(reply, excepinfo.bstrHelpFile);
        reply.U32(excepinfo.dwHelpContext);
    }
    SysFreeString(excepinfo.bstrSource);
    SysFreeString(excepinfo.bstrDescription);
    SysFreeString(excepinfo.bstrHelpFile);
    reply.U32(arg_err);
    if (FAILED(encoded)) {
        // A result the wire cannot carry: the caller learns why, and gets nothing else.
        reply.Begin(FrameType::kReply, frame.request_id);
        reply.I32(encoded);
        reply.U8(0);
        reply.U32(0);
        reply.U8(0);
        reply.U32(0);
    }
    reply.Finish();
    (void)Send(reply, lane);
}

void Channel::ServeNames(const Frame& frame, int lane) {
    NamesMessage names;
    ByteReader in(frame.payload);
    if (!ReadNames(in, &names)) {
        ProtocolError("a malformed GetIDsOfNames");
        return;
    }
    HRESULT hr = S_OK;
    com::ComPtr<IUnknown> target = CallTarget(names.object, names.iid, &hr);
    std::vector<DISPID> ids(names.names.size(), DISPID_UNKNOWN);
    if (target) {
        std::vector<com::Bstr> owned;
        std::vector<LPCOLESTR> pointers;
        for (const auto& name : names.names) {
            owned.emplace_back(std::u16string_view(name));
            pointers.push_back(owned.back().get());
        }
        hr = static_cast<IDispatch*>(target.get())
                 ->GetIDsOfNames(IID_NULL, pointers.data(), static_cast<UINT>(pointers.size()),
                                 LOCALE_USER_DEFAULT, ids.data());
    }
    ByteWriter reply;
    reply.Begin(FrameType::kReply, frame.request_id);
    reply.I32(hr);
    reply.U32(static_cast<std::uint32_t>(ids.size()));
    for (DISPID id : ids) {
        reply.I32(id);
    }
    reply.Finish();
    (void)Send(reply, lane);
}

void Channel::ServeQueryInterface(const Frame& frame, int lane) {
    ByteReader in(frame.payload);
    const std::uint64_t object = in.U64();
    const IID iid = in.Guid();
    if (!in.AtEnd()) {
        ProtocolError("a malformed QueryInterface");
        return;
    }
    HRESULT hr = S_OK;
    (void)ExportedInterface(object, WireIid(iid), &hr);
    ByteWriter reply;
    reply.Begin(FrameType::kReply, frame.request_id);
    reply.I32(hr);
    reply.Finish();
    (void)Send(reply, lane);
}

void Channel::ServeCreate(const Frame& frame, int lane) {
    ByteReader in(frame.payload);
    const CLSID clsid = in.Guid();
    const IID iid = in.Guid();
    if (!in.AtEnd()) {
        ProtocolError("a malformed Create");
        return;
    }
    com::ComPtr<IClassFactory> factory;
    HRESULT hr = classes_ ? classes_(clsid, &factory) : REGDB_E_CLASSNOTREG;
    com::ComPtr<IUnknown> object;
    if (SUCCEEDED(hr)) {
        hr = factory->CreateInstance(nullptr, iid, object.PutVoid());
    }
    ByteWriter reply;
    reply.Begin(FrameType::kReply, frame.request_id);
    reply.I32(hr);
    if (SUCCEEDED(hr) && !WriteObject(reply, VT_UNKNOWN, object.get(), iid)) {
        reply.Begin(FrameType::kReply, frame.request_id);
        reply.I32(E_NOINTERFACE);
        reply.U8(0);
    } else if (FAILED(hr)) {
        reply.U8(0);
    }
    reply.Finish();
    (void)Send(reply, lane);
}

void Channel::ServeRelease(const Frame& frame) {
    std::vector<ReleaseEntry> entries;
    ByteReader in(frame.payload);
    if (!ReadRelease(in, &entries)) {
        ProtocolError("a malformed Release");
        return;
    }
    std::vector<Export> dropped;
    bool forged = false;
    {
        std::lock_guard lock(exports_mutex_);
        for (const auto& entry : entries) {
            auto it = exports_.find(entry.object);
            if (it == exports_.end() || entry.count > it->second.references) {
                forged = true;
                break;
            }
            it->second.references -= entry.count;
            if (it->second.references == 0) {
                export_ids_.erase(it->second.identity.get());
                dropped.push_back(std::move(it->second));
                exports_.erase(it);
            }
        }
    }
    for (std::size_t i = 0; i < dropped.size(); ++i) {
        DropUse();
    }
    dropped.clear();  // the objects' references go here, outside the lock
    if (forged) {
        ProtocolError("a Release of references it does not hold");
    }
}

bool Channel::Send(const ByteWriter& frame, int lane) {
    if (dead_.load(std::memory_order_acquire)) {
        return false;
    }
    if (lane < 0 || lane >= lane_count_.load(std::memory_order_acquire)) {
        lane = ThreadLane();
    }
    std::size_t dropped = 0;
    const LaneWriter::Result result = lanes_[lane]->writer.Send(frame.bytes(), &dropped);
    if (result == LaneWriter::Result::kQueued) {
        SendWatch::Get().Watch(shared_from_this(), lane);
    }
    OnWriterResult(result, lane, dropped, false);
    return result != LaneWriter::Result::kFailed && result != LaneWriter::Result::kStalled;
}

bool Channel::FlushLane(int lane, LaneWriter::Clock::time_point now,
                        LaneWriter::Clock::time_point* deadline) {
    std::size_t dropped = 0;
    const LaneWriter::Result result = lanes_[lane]->writer.Flush(now, deadline, &dropped);
    OnWriterResult(result, lane, dropped, true);
    return result != LaneWriter::Result::kWaiting;
}

void Channel::OnWriterResult(LaneWriter::Result result, int lane, std::size_t dropped, bool flushing) {
    if (result == LaneWriter::Result::kFailed) {
        Shutdown();  // the reader finds the end and closes the connection
    } else if (result == LaneWriter::Result::kStalled) {
        // A flush finds the peer took nothing for the time limit; a send, that too much waits for it.
        const std::string why =
            flushing ? " for " + std::to_string(std::chrono::seconds(kSendStallLimit).count()) + " s"
                     : ", too many to keep";
        Break(PeerEvent::kStalled,
              "it stopped reading (" + std::to_string(dropped) + " bytes sent to it not taken" + why + ")",
              lane);
    }
}

int Channel::ThreadLane() const {
    // A thread keeps to one lane, so its calls and their replies stay in order on it.
    static std::atomic<unsigned> next_thread{0};
    thread_local const unsigned thread_lane = next_thread.fetch_add(1, std::memory_order_relaxed);
    return static_cast<int>(thread_lane % static_cast<unsigned>(lane_count_.load(std::memory_order_acquire)));
}

HRESULT Channel::Request(ByteWriter& frame, std::vector<std::uint8_t>* reply) {
    Pending pending;
    const std::uint64_t id = next_request_.fetch_add(1, std::memory_order_relaxed);
    PatchRequestId(frame, id);
    {
        std::lock_guard lock(pending_mutex_);
        if (dead_.load(std::memory_order_acquire)) {
            return RPC_E_DISCONNECTED;
        }
        pending_.emplace(id, &pending);
    }
    // A failed send shuts the connection down; the reader then fails this call with the others.
    const int lane = ThreadLane();
    (void)Send(frame, lane);
    if (t_offer.channel) {
        // A reader serving a request makes a call: the reply may come on the lane it reads, so the
        // reading goes to a pool thread now.
        t_offer.channel->HandOverReading(t_offer.lane, std::chrono::nanoseconds(0));
        t_offer = {};
    }
    // A callback (this side serves the peer) waits for its reply a bounded time only.
    std::optional<std::chrono::steady_clock::time_point> deadline;
    if (acceptor_) {
        deadline = std::chrono::steady_clock::now() + CallbackReplyTimeout();
    }
    if (!pending.Wait(*this, lane, deadline)) {
        bool unanswered;
        {
            std::lock_guard lock(pending_mutex_);
            unanswered = pending_.erase(id) == 1;
            if (unanswered) {
                // Noted before a reply that comes now could be taken for a reply to no request.
                Break(PeerEvent::kStalled,
                      "it left a call unanswered for " + DurationText(CallbackReplyTimeout()), lane);
            }
        }
        if (unanswered) {
            return RPC_E_DISCONNECTED;
        }
        pending.wake.acquire();  // the reply or the close is completing it right now
    }
    if (pending.disconnected) {
        return RPC_E_DISCONNECTED;
    }
    *reply = std::move(pending.payload);
    return S_OK;
}

HRESULT Channel::CallRaw(ByteWriter& frame, CallReply* reply) {
    std::vector<std::uint8_t> payload;
    if (const HRESULT hr = Request(frame, &payload); FAILED(hr)) {
        return hr;
    }
    ByteReader in(payload);
    if (!ReadCallReply(in, reply, *this)) {
        ProtocolError("a malformed reply to a Call");
        return RPC_E_DISCONNECTED;
    }
    return S_OK;
}

HRESULT Channel::Invoke(std::uint64_t object, const IID& iid, DISPID dispid, WORD flags, DISPPARAMS* params,
                        VARIANT* result, EXCEPINFO* excepinfo, UINT* arg_err) {
    if (!params || (params->cArgs > 0 && !params->rgvarg) || params->cNamedArgs > params->cArgs ||
        (params->cNamedArgs > 0 && !params->rgdispidNamedArgs)) {
        return E_INVALIDARG;
    }
    ByteWriter frame;
    frame.Begin(FrameType::kCall, 0);
    frame.U64(object);
    frame.Guid(iid);
    frame.I32(dispid);
    frame.U16(flags);
    frame.U8(result ? 1 : 0);
    frame.Guid(GUID_NULL);
    frame.U32(params->cArgs);
    for (UINT i = 0; i < params->cArgs; ++i) {
        if (const HRESULT hr = WriteVariant(frame, params->rgvarg[i], *this); FAILED(hr)) {
            if (arg_err) {
                *arg_err = i;
            }
            return hr;
        }
    }
    frame.U32(params->cNamedArgs);
    for (UINT i = 0; i < params->cNamedArgs; ++i) {
        frame.I32(params->rgdispidNamedArgs[i]);
    }
    frame.Finish();
    CallReply reply;
    if (const HRESULT hr = CallRaw(frame, &reply); FAILED(hr)) {
        return hr;
    }
    HRESULT stored = S_OK;
    for (auto& [index, value] : reply.outs) {
        if (index >= params->cArgs || !(params->rgvarg[index].vt & VT_BYREF)) {
            stored = DISP_E_TYPEMISMATCH;
            continue;
        }
        if (const HRESULT hr = StoreByref(params->rgvarg[index], value); FAILED(hr)) {
            stored = hr;
        }
    }
    if (result) {
        (void)VariantClear(result);
        if (reply.result) {
            reply.result->Detach(result);
        }
    }
    if (excepinfo && reply.excepinfo) {
        *excepinfo = *reply.excepinfo;
        reply.excepinfo.reset();  // the strings now belong to the caller
    }
    if (arg_err) {
        *arg_err = reply.arg_err;
    }
    return FAILED(reply.hr) || SUCCEEDED(stored) ? reply.hr : stored;
}

HRESULT Channel::GetIDsOfNames(std::uint64_t object, const IID& iid, LPCOLESTR* names, UINT count,
                               DISPID* ids) {
    if (!names || !ids || count == 0) {
        return E_INVALIDARG;
    }
    ByteWriter frame;
    frame.Begin(FrameType::kGetIDsOfNames, 0);
    frame.U64(object);
    frame.Guid(iid);
    frame.U32(count);
    for (UINT i = 0; i < count; ++i) {
        frame.U16String(names[i] ? std::u16string_view(names[i]) : std::u16string_view());
    }
    frame.Finish();
    std::vector<std::uint8_t> payload;
    if (const HRESULT hr = Request(frame, &payload); FAILED(hr)) {
        return hr;
    }
    ByteReader in(payload);
    const HRESULT hr = in.I32();
    const std::uint32_t n = in.Count(4);
    if (n != count) {
        ProtocolError("a malformed reply to a GetIDsOfNames");
        return RPC_E_DISCONNECTED;
    }
    for (UINT i = 0; i < count; ++i) {
        ids[i] = in.I32();
    }
    if (!in.AtEnd()) {
        ProtocolError("a malformed reply to a GetIDsOfNames");
        return RPC_E_DISCONNECTED;
    }
    return hr;
}

HRESULT Channel::RemoteQueryInterface(std::uint64_t object, const IID& iid) {
    ByteWriter frame;
    frame.Begin(FrameType::kQueryInterface, 0);
    frame.U64(object);
    frame.Guid(iid);
    frame.Finish();
    std::vector<std::uint8_t> payload;
    if (const HRESULT hr = Request(frame, &payload); FAILED(hr)) {
        return hr;
    }
    ByteReader in(payload);
    const HRESULT hr = in.I32();
    if (!in.AtEnd()) {
        ProtocolError("a malformed reply to a QueryInterface");
        return RPC_E_DISCONNECTED;
    }
    return hr;
}

HRESULT Channel::CreateInstance(const CLSID& clsid, const IID& iid, void** object) {
    if (!object) {
        return E_POINTER;
    }
    *object = nullptr;
    if (iid != IID_IUnknown && !IsRemotable(iid)) {
        return E_NOINTERFACE;  // no proxy could stand for it
    }
    ByteWriter frame;
    frame.Begin(FrameType::kCreate, 0);
    frame.Guid(clsid);
    frame.Guid(iid);
    frame.Finish();
    std::vector<std::uint8_t> payload;
    if (const HRESULT hr = Request(frame, &payload); FAILED(hr)) {
        return hr;
    }
    ByteReader in(payload);
    const HRESULT hr = in.I32();
    IUnknown* made = nullptr;
    if (!in.ok() || !ReadObject(in, VT_UNKNOWN, &made) || !in.AtEnd()) {
        if (made) {
            made->Release();
        }
        ProtocolError("a malformed reply to a Create");
        return RPC_E_DISCONNECTED;
    }
    if (FAILED(hr) || !made) {
        if (made) {
            made->Release();
        }
        return FAILED(hr) ? hr : E_NOINTERFACE;
    }
    // The reference stands for `iid`; a proxy type exists for it or it is IUnknown/IDispatch.
    *object = made;
    return hr;
}

void Channel::ProxyGone(std::uint64_t object, ProxyManager* manager, std::uint32_t references) {
    {
        std::lock_guard lock(proxies_mutex_);
        auto it = proxies_.find(object);
        if (it != proxies_.end() && it->second == manager) {
            proxies_.erase(it);
        }
    }
    if (references > 0 && alive()) {
        ByteWriter frame;
        frame.Begin(FrameType::kRelease, 0);
        frame.U32(1);
        frame.U64(object);
        frame.U32(references);
        frame.Finish();
        (void)Send(frame);
    }
    DropUse();
}

com::ComPtr<IUnknown> Channel::ExportedInterface(std::uint64_t id, const IID& iid, HRESULT* hr) {
    com::ComPtr<IUnknown> identity;
    {
        std::lock_guard lock(exports_mutex_);
        auto it = exports_.find(id);
        if (it == exports_.end()) {
            *hr = dead_.load() ? RPC_E_DISCONNECTED : CO_E_OBJNOTCONNECTED;
            return nullptr;
        }
        if (iid == IID_IUnknown) {
            *hr = S_OK;
            return it->second.identity;
        }
        for (const auto& [cached_iid, pointer] : it->second.interfaces) {
            if (cached_iid == iid) {
                *hr = S_OK;
                return pointer;
            }
        }
        identity = it->second.identity;
    }
    // Calls arrive through IDispatch, so only interfaces known to derive from it are served: dual ones
    // as they are, non-dual ones through the stub of their hidden interface.
    com::ComPtr<IUnknown> pointer;
    if (IsHiddenWireIid(iid)) {
        *hr = MakeNonDualStub(iid, identity.get(), advises_, &pointer);
    } else if (iid == IID_IDispatch || IsRemotableDual(iid)) {
        *hr = identity->QueryInterface(iid, pointer.PutVoid());
    } else {
        *hr = E_NOINTERFACE;
    }
    if (FAILED(*hr)) {
        return nullptr;
    }
    std::lock_guard lock(exports_mutex_);
    auto it = exports_.find(id);
    if (it != exports_.end()) {
        it->second.interfaces.emplace_back(iid, pointer);
    }
    return pointer;
}

com::ComPtr<IUnknown> Channel::CallTarget(std::uint64_t id, const IID& iid, HRESULT* hr) {
    if (iid == IID_IUnknown) {
        // The identity is not necessarily an IDispatch (an enumerator's is its IEnumVARIANT).
        *hr = E_NOINTERFACE;
        return nullptr;
    }
    return ExportedInterface(id, iid, hr);
}

bool Channel::WriteObject(ByteWriter& out, VARTYPE vt, IUnknown* object, const IID& iid) {
    if (!object) {
        out.U8(0);
        return true;
    }
    com::ComPtr<IUnknown> manager;
    if (SUCCEEDED(object->QueryInterface(IID_IRpcProxyManager, manager.PutVoid())) &&
        &static_cast<ProxyManager*>(manager.get())->channel() == this) {
        // The peer's own object goes back as its id.
        out.U8(2);
        out.U64(static_cast<ProxyManager*>(manager.get())->object());
        out.Guid(iid);
        return true;
    }
    com::ComPtr<IUnknown> identity;
    com::ComPtr<IUnknown> pointer;
    IID sent = iid;
    if (FAILED(object->QueryInterface(IID_IUnknown, identity.PutVoid()))) {
        return false;
    }
    if (FAILED(object->QueryInterface(iid, pointer.PutVoid()))) {
        sent = DefaultIid(vt);
        if (FAILED(object->QueryInterface(sent, pointer.PutVoid()))) {
            return false;
        }
    }
    std::uint64_t id;
    bool created = false;
    {
        std::lock_guard lock(exports_mutex_);
        auto found = export_ids_.find(identity.get());
        if (found != export_ids_.end()) {
            id = found->second;
        } else {
            id = next_export_++;
            export_ids_.emplace(identity.get(), id);
            exports_.emplace(id, Export{identity, 0, {}});
            created = true;
        }
        Export& entry = exports_[id];
        ++entry.references;
        // Only interfaces calls can use are cached (a non-dual one gets its stub on its first call).
        bool cached = sent != IID_IDispatch && !IsRemotableDual(sent);
        for (const auto& [cached_iid, p] : entry.interfaces) {
            cached = cached || cached_iid == sent;
        }
        if (!cached) {
            entry.interfaces.emplace_back(sent, pointer);
        }
    }
    if (created) {
        AddUse();
    }
    out.U8(1);
    out.U64(id);
    out.Guid(sent);
    return true;
}

bool Channel::ReadObject(ByteReader& in, VARTYPE vt, IUnknown** object) {
    *object = nullptr;
    const std::uint8_t tag = in.U8();
    if (!in.ok() || tag > 2) {
        return false;
    }
    if (tag == 0) {
        return true;
    }
    const std::uint64_t id = in.U64();
    const IID iid = in.Guid();
    if (!in.ok()) {
        return false;
    }
    // The interface the pointer is handed out as: a proxy type must exist for it, and a VT_DISPATCH
    // value must be an IDispatch.
    const IID& as =
        IsRemotableDual(iid) || (vt == VT_UNKNOWN && IsCarriedNonDual(iid)) ? iid : DefaultIid(vt);
    if (tag == 2) {
        HRESULT hr = S_OK;
        com::ComPtr<IUnknown> local = ExportedInterface(id, IID_IUnknown, &hr);
        if (!local) {
            return false;  // the peer named an object it was never given
        }
        return SUCCEEDED(local->QueryInterface(as, reinterpret_cast<void**>(object)));
    }
    ProxyManager* manager = nullptr;
    bool created = false;
    {
        std::lock_guard lock(proxies_mutex_);
        auto it = proxies_.find(id);
        if (it != proxies_.end() && it->second->TryAddRef()) {
            manager = it->second;
        } else {
            manager = new ProxyManager(shared_from_this(), id);
            proxies_[id] = manager;
            created = true;
        }
        manager->AddRemoteReference();
    }
    if (created) {
        AddUse();
    }
    *object = manager->Facet(as);
    manager->Release();
    return *object != nullptr;
}

void Channel::AddUse() {
    std::lock_guard lock(use_mutex_);
    ++uses_;
}

void Channel::DropUse() {
    bool close = false;
    {
        std::lock_guard lock(use_mutex_);
        close = --uses_ == 0 && !acceptor_;
        closing_ = closing_ || close;
    }
    if (close) {
        Shutdown();
    }
}

bool Channel::AcquireUse() {
    std::lock_guard lock(use_mutex_);
    if (closing_ || !alive()) {
        return false;
    }
    ++uses_;
    return true;
}

void Channel::ReleaseUse() {
    DropUse();
}

void Channel::Close() {
    {
        std::lock_guard lock(use_mutex_);
        closing_ = true;
    }
    Shutdown();
}

void Channel::Shutdown() {
    std::lock_guard lock(lanes_mutex_);
    for (int i = 0; i < lane_count_.load(std::memory_order_relaxed); ++i) {
        ::shutdown(lanes_[i]->socket.get(), SHUT_RDWR);
    }
}

void Channel::Break(PeerEvent event, std::string what, int lane) {
    {
        std::lock_guard lock(break_mutex_);
        // Once the connection is closing, frames still read from it (requests of its lanes that were
        // on their way) are judged against the object and request tables that the close empties: a
        // Release, a reply or an object id that was good when it was sent finds nothing there then.
        // Only what is found while the connection is whole counts against the peer.
        if (!break_cause_ && !dead_.load(std::memory_order_acquire)) {
            break_cause_ = BreakCause{event, std::move(what), lane};
        }
    }
    dead_.store(true, std::memory_order_release);
    Shutdown();
}

void Channel::OnClosed() {
    std::unordered_map<std::uint64_t, Pending*> pending;
    {
        std::lock_guard lock(pending_mutex_);
        dead_.store(true, std::memory_order_release);
        pending.swap(pending_);
    }
    {
        std::lock_guard lock(use_mutex_);
        closing_ = true;
    }
    for (auto& [id, waiting] : pending) {
        waiting->disconnected = true;
        waiting->Complete();
    }
    ForgetConnection(token_);
    std::unordered_map<std::uint64_t, Export> exports;
    {
        std::lock_guard lock(exports_mutex_);
        exports.swap(exports_);
        export_ids_.clear();
    }
    exports.clear();          // every reference the peer held goes now
    advises_->UnadviseAll();  // and every sink it left advised
    std::optional<BreakCause> cause;
    {
        std::lock_guard lock(break_mutex_);
        cause = std::move(break_cause_);
    }
    if (cause) {
        ReportPeerEvent(cause->event, LaneSocket(cause->lane), cause->what);
    }
}

}  // namespace kaldera::rpc
