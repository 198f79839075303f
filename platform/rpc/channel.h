// One connection between two processes that call each other's COM objects.
//
// Either side may call the other: each side exports the objects it hands out (an object table of
// this connection, one entry per COM identity, holding the references the peer owns) and holds
// proxies for the peer's objects. A call is a Call frame (object, IID, DISPID, invoke flags, VARIANT
// arguments) answered by a Reply (HRESULT, result, [out] values); the receiving side runs it on the
// thread that read it or on the process's call pool (thread_pool.h), never on a thread that waits
// for a reply, and the lane is read on by another thread as soon as the call waits for a reply or
// lasts (reader_watch.h), so a call may call back into its caller (to any depth) without deadlock.
//
// Lifetime rules across the wire:
//  - every time a side sends a reference to one of its objects, the peer owns one more reference to
//    that entry; the peer's proxy for the object collects them and gives them all back in one Release
//    frame when its last local reference goes (AddRef and Release on a proxy are local);
//  - a side sends the peer's own object back as the peer's object id, so it comes back as the real
//    object, never as a proxy of a proxy; an id the peer never handed out closes the connection;
//  - when the connection closes (either side ends, or a protocol error), every reference the peer
//    held is released, every pending call returns RPC_E_DISCONNECTED at once and so does every later
//    call on its proxies.
// The connecting side closes a connection that has neither proxies nor exported objects left.
//
// A connection may run over several sockets (lanes) to the same server, so that calls of many threads
// do not queue behind one socket and one reader: each thread sends its requests on a lane of its own
// and gets the replies there; requests are answered on the lane they came in on. The object tables
// are the connection's, so identity holds across lanes. Losing any lane closes the whole connection.
// On the connecting side a caller waiting for its reply reads its lane itself while nobody else does,
// so the reply needs no other thread to wake up first.
//
// Sending never blocks: what a lane's socket does not take at once waits in its writer and goes out
// as the peer reads (lane_writer.h, send_watch.h). A peer that stops reading while bytes wait for it
// is cut off after a bound (its connection closes; the threads that served it were never held).
// A peer that breaks the protocol or stalls is reported once, when its connection has closed
// (diagnostics.h); what is read from a connection after it began to close is not held against it.
//
// Calls that the serving side (a local server) makes into its client's objects, callbacks, wait for
// their reply kCallbackReplyTimeout at most: a client that leaves one unanswered that long is taken
// for a dead one (the call fails with RPC_E_DISCONNECTED, and so does everything else pending on its
// connection, which closes and releases what the client held) and is reported as stalled. The calls
// of a client wait as long as its server takes.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/com/comptr.h"
#include "platform/com/dispatch.h"
#include "platform/net/socket.h"
#include "platform/rpc/diagnostics.h"
#include "platform/rpc/lane_writer.h"
#include "platform/rpc/marshal.h"
#include "platform/rpc/message.h"
#include "platform/rpc/wire.h"

namespace kaldera::rpc {

class AdviseLedger;
class ProxyManager;

// How long a callback waits for its reply. The callbacks of this system read or set a property of
// the caller's object or hand a sink an entry: a live client answers them within milliseconds, even
// over ssh or on a loaded machine, and one that has not answered for this long is as good as dead. It
// is the bound a peer also gets for taking what is sent to it (kSendStallLimit), so a peer that stops
// answering or stops reading goes after the same time. KALDERA_RPC_CALLBACK_TIMEOUT_MS may shorten it
// (tests; a longer value is ignored).
inline constexpr auto kCallbackReplyTimeout = std::chrono::seconds(10);

// Finds the class object published for a CLSID (acceptor side).
using ClassLookup = std::function<HRESULT(const CLSID&, com::ComPtr<IClassFactory>*)>;

class Channel final : public std::enable_shared_from_this<Channel>, private ObjectCodec {
public:
    // Connects over a connected stream socket: sends Hello, waits (bounded) for the peer's. S_OK, the
    // peer's refusal (E_ACCESSDENIED), RPC_E_TIMEOUT, or RPC_E_DISCONNECTED when the peer closed or
    // spoke garbage. With `lane_path` (the server's socket path) more lanes are opened to it.
    [[nodiscard]] static HRESULT Connect(net::SocketHandle socket, std::shared_ptr<Channel>* channel,
                                         const std::string& lane_path = {});
    // Serves a peer that connected to a local server. A refused peer (`admission` failed) gets a
    // Hello saying so and is closed before anything it sent is read; an admitted one's Hello opens a
    // new connection or adds a lane to the connection its token names. Blocks until the Hello has
    // been read (bounded): call it on a thread of its own.
    static void Accept(net::SocketHandle socket, HRESULT admission, ClassLookup classes);

    ~Channel();

    // Creates an instance of a class published by the peer; *object gets a proxy for interface `iid`.
    [[nodiscard]] HRESULT CreateInstance(const CLSID& clsid, const IID& iid, void** object);

    // True until the connection is known to be closed.
    bool alive() const { return !dead_.load(std::memory_order_acquire); }
    // Ends the connection now (pending calls get RPC_E_DISCONNECTED).
    void Close();
    // Counts a user (an activation in progress) so the idle close waits; false when closing.
    [[nodiscard]] bool AcquireUse();
    void ReleaseUse();

    // ---- used by proxies ----
    // A remote Invoke: the same contract as IDispatch::Invoke on the peer's object.
    [[nodiscard]] HRESULT Invoke(std::uint64_t object, const IID& iid, DISPID dispid, WORD flags,
                                 DISPPARAMS* params, VARIANT* result, EXCEPINFO* excepinfo, UINT* arg_err);
    // A typed call: `frame` holds a Call built by the caller (request id patched in here); the
    // decoded reply lands in *reply. The transport's failure (RPC_E_DISCONNECTED) is returned;
    // S_OK means *reply holds the callee's answer.
    [[nodiscard]] HRESULT CallRaw(ByteWriter& frame, CallReply* reply);
    [[nodiscard]] HRESULT GetIDsOfNames(std::uint64_t object, const IID& iid, LPCOLESTR* names, UINT count,
                                        DISPID* ids);
    [[nodiscard]] HRESULT RemoteQueryInterface(std::uint64_t object, const IID& iid);
    // A proxy manager's final release: forgets it and gives its `references` to the peer's object
    // back (one-way; nothing is sent once the connection is closed).
    void ProxyGone(std::uint64_t object, ProxyManager* manager, std::uint32_t references);
    ObjectCodec& codec() { return *this; }

    // ---- used by the reader watch (reader_watch.h) ----
    // Asks the pool to take each lane's reading offered at least `grace` ago; true when any lane's
    // reading is on offer.
    bool HandOverStalledReading(std::chrono::nanoseconds grace);

    // ---- used by the send watch (send_watch.h) ----
    int LaneSocket(int lane) const { return lanes_[lane]->socket.get(); }
    // Hands lane `lane`'s socket what waits to be sent; closes the connection when the peer stalled.
    // True when the lane needs no more watching; else *deadline says when to look again at the latest.
    bool FlushLane(int lane, LaneWriter::Clock::time_point now, LaneWriter::Clock::time_point* deadline);

private:
    // A request waiting for its reply. The waiter spins briefly, then sleeps on `wake`; whoever
    // completes it sets state to kDone and wakes the waiter only when it went to sleep.
    struct Pending {
        static constexpr int kSpinning = 0, kSleeping = 1, kDone = 2;
        std::atomic<int> state{kSpinning};
        std::binary_semaphore wake{0};
        bool disconnected = false;
        std::vector<std::uint8_t> payload;

        void Complete();
        // Waits for Complete; false when `deadline` passed first (the waiter is then still listed
        // and may still be completed).
        [[nodiscard]] bool Wait(Channel& channel, int lane,
                                std::optional<std::chrono::steady_clock::time_point> deadline);
    };
    struct Export {
        com::ComPtr<IUnknown> identity;
        std::uint64_t references = 0;  // held by the peer
        std::vector<std::pair<IID, com::ComPtr<IUnknown>>> interfaces;
    };

    struct Lane {
        explicit Lane(net::SocketHandle s) : socket(std::move(s)), writer(socket.get()) {}
        net::SocketHandle socket;
        LaneWriter writer;
        std::mutex read_mutex;  // held while reading from the socket into `decoder`
        FrameDecoder decoder;
        // The reader's role is on offer: the first thread to clear it takes the role.
        std::atomic<bool> handoff{false};
        // When the offer was made (steady clock ticks), while nobody has been asked to take it yet.
        std::atomic<std::int64_t> offered_at{0};
    };
    static constexpr int kMaxLanes = 8;

    explicit Channel(bool acceptor);
    // Adds a socket whose Hello exchange is done (`decoder` holds what was read after it) and starts
    // its reader; false when the connection is closed or full.
    bool AddLane(net::SocketHandle socket, FrameDecoder decoder);
    // Reads and dispatches the frames of lane `lane` while this thread holds its reader's role (one
    // thread at a time; while the reader serves a request, the role moves to a pool thread when the
    // request waits for a reply or outlasts kReaderGrace).
    void ReadLoop(int lane);
    // Reads lane `index` and dispatches what came; requests are added to `requests`. Without `block`
    // it takes only what is there; with it, it waits for data unless requests are at hand. False at
    // the end of the stream, on an error or a malformed stream (which breaks the connection). Needs
    // the lane's read_mutex.
    bool Drain(int index, std::vector<Frame>* requests, bool block);
    // Reads a connector's lane now unless another thread does (a caller waiting for its reply).
    void TryRead(int lane);
    void PostRequests(std::vector<Frame>& requests, int lane);
    // Asks the pool to take lane `index`'s reading when it has been on offer for `older_than`, unless
    // that was done already.
    void HandOverReading(int index, std::chrono::nanoseconds older_than);
    // The lane the calling thread sends its requests on.
    int ThreadLane() const;
    // Handles a Reply; gives back a request to be served.
    std::optional<Frame> Dispatch(Frame frame);
    void Serve(const Frame& frame, int lane);
    void ServeCall(const Frame& frame, int lane);
    void ServeNames(const Frame& frame, int lane);
    void ServeQueryInterface(const Frame& frame, int lane);
    void ServeCreate(const Frame& frame, int lane);
    void ServeRelease(const Frame& frame);
    // Sends a request and waits for its reply; RPC_E_DISCONNECTED when the connection ends first, or
    // when the request is a callback that its reply time-out ends (the connection is broken then).
    [[nodiscard]] HRESULT Request(ByteWriter& frame, std::vector<std::uint8_t>* reply);
    // Sends on `lane`, or on the calling thread's lane when it is -1 (never blocks: see above).
    [[nodiscard]] bool Send(const ByteWriter& frame, int lane = -1);
    // Closes the connection when the lane's writer says the peer is gone or stalled (`dropped` bytes
    // were waiting; `flushing`: found by FlushLane, else by Send).
    void OnWriterResult(LaneWriter::Result result, int lane, std::size_t dropped, bool flushing);
    void Shutdown();
    void OnClosed();
    // The peer broke the protocol (`event` kProtocolError, `what` it sent) or stalled: closes the
    // connection, and notes the first such cause for the report made when it has closed. `lane` is
    // the lane it happened on.
    void Break(PeerEvent event, std::string what, int lane = 0);
    void ProtocolError(const char* what) { Break(PeerEvent::kProtocolError, what); }

    // The exported interface `iid` of object `id` (QueryInterface'd and cached), or null. `iid` is one
    // calls can use: IDispatch, a remotable dual interface or a hidden one (whose stub is made here).
    com::ComPtr<IUnknown> ExportedInterface(std::uint64_t id, const IID& iid, HRESULT* hr);
    // ExportedInterface for a call or a name lookup: always an IDispatch (never the bare identity).
    com::ComPtr<IUnknown> CallTarget(std::uint64_t id, const IID& iid, HRESULT* hr);
    void AddUse();
    void DropUse();

    // ObjectCodec
    bool WriteObject(ByteWriter& out, VARTYPE vt, IUnknown* object, const IID& iid) override;
    bool ReadObject(ByteReader& in, VARTYPE vt, IUnknown** object) override;

    const bool acceptor_;
    ClassLookup classes_;
    ConnectionToken token_{};  // acceptor: names this connection to lanes that join it

    std::mutex lanes_mutex_;  // adding lanes and shutting them down
    std::array<std::unique_ptr<Lane>, kMaxLanes> lanes_;
    std::atomic<int> lane_count_{0};
    std::atomic<bool> dead_{false};
    std::atomic<bool> closed_{false};  // OnClosed has run

    // Why the connection was broken (the first cause), reported once it has closed.
    struct BreakCause {
        PeerEvent event;
        std::string what;
        int lane;
    };
    std::mutex break_mutex_;
    std::optional<BreakCause> break_cause_;

    std::mutex pending_mutex_;
    std::unordered_map<std::uint64_t, Pending*> pending_;
    std::atomic<std::uint64_t> next_request_{1};

    std::mutex exports_mutex_;
    std::unordered_map<std::uint64_t, Export> exports_;
    std::unordered_map<IUnknown*, std::uint64_t> export_ids_;
    std::uint64_t next_export_ = 1;

    std::mutex proxies_mutex_;
    std::unordered_map<std::uint64_t, ProxyManager*> proxies_;

    // Advise calls the peer made through this connection's stubs, undone when it closes.
    const std::shared_ptr<AdviseLedger> advises_;

    std::mutex use_mutex_;
    std::size_t uses_ = 0;
    bool closing_ = false;
};

}  // namespace kaldera::rpc
