// CClientWS: the TCP client socket under every protocol client of Quillet. One socket, connected to a
// host given by name or dotted IPv4 address; sends and receives with optional waits in seconds; reads
// replies line by line; tells whether the peer is still there. Results are plain integers: 1/0 for
// the set-up calls, the socket layer's counts (-1 error) for transfers, 0/-1/-2 (ready, error,
// time-out) for the waits.
//
// Beyond the Winsock-era class:
//  - the object owns its descriptor: copying is not allowed, moving hands the descriptor over;
//  - Connect gives up after a connect time-out (default 30 s) instead of the kernel's minutes;
//  - ReceiveLine's time-out bounds the whole line, so a peer that drips bytes cannot stretch it;
//  - an optional deadline caps every wait, connect and blocking transfer, so a caller with a time
//    budget (a monitor probe) is never held longer than that budget by a silent or flooding peer;
//  - SendAll continues partial sends; Attach adopts a descriptor connected elsewhere.
#pragma once

#include <netinet/in.h>

#include <chrono>

#include "mailnet/quillet_export.h"
#include "platform/base/wintypes.h"

using SOCKET = int;
inline constexpr SOCKET INVALID_SOCKET = -1;

// What the start-up of the socket layer reports; sockets need no start-up on Linux, but each object
// still counts its own, as callers may test `started`.
struct QuilletSocketStartup {
    WORD version = 0;
    WORD highVersion = 0;
    char description[257] = {};
    char systemStatus[129] = {};
};

class QUILLET_API CClientWS {
public:
    using Clock = std::chrono::steady_clock;

    CClientWS();
    ~CClientWS();
    CClientWS(const CClientWS&) = delete;
    CClientWS& operator=(const CClientWS&) = delete;
    CClientWS(CClientWS&& other) noexcept;
    CClientWS& operator=(CClientWS&& other) noexcept;

    // 1 when a socket was made (one held already is closed first), 0 otherwise.
    int Create(int family, int type);
    // 1 connected, 0 otherwise (no socket, lookup failed, refused, time-out).
    int Connect(const char* host, unsigned int port);
    void Close();
    // 1 when the text is a dotted IPv4 address: digits and dots only, shorter than 512 characters,
    // exactly four non-empty parts (empty parts between dots are skipped), each 0..255.
    int IsAddressIP(const char* text);
    int SetBlockingMode(int nonBlocking);
    int SetReceiveTimeOut(int ms);
    int SetSendTimeOut(int ms);
    int IsConnected();
    int IsDataWaiting();
    void ClearReceiveBuffer();
    int WaitForReceive(long sec, long usec);
    // WaitForReceive for the time left before `until`: -2 at once when it has passed. For a caller
    // whose time-out bounds a whole exchange of several reads.
    int WaitForReceiveUntil(Clock::time_point until);
    int WaitForSend(long sec, long usec);
    // One line through its LF (kept, with the CR), NUL-terminated in `buf`; what follows stays in the
    // socket. timeoutSec > 0 bounds the whole call (however the line trickles in), not each wait.
    // Gives the bytes stored; -1/-2 from the wait only when nothing was stored yet.
    int ReceiveLine(char* buf, int size, int timeoutSec);
    int Receive(void* buf, int len, int flags);
    int Receive(void* buf, int len, int flags, int timeoutSec);
    // One send call; len < 1: `buf` is a NUL-terminated text. The count sent, or -1.
    int Send(const void* buf, int len, int flags);

    // Sends all of `len` bytes (len < 1: the text up to its NUL), continuing partial sends; the count
    // (the whole length) or -1.
    int SendAll(const void* buf, int len, int flags);
    // Time-out of Connect in milliseconds (at least 1); 1 done.
    int SetConnectTimeOut(int ms);
    // From now on no wait, connect or blocking transfer lasts past `deadline`: a wait that reaches it
    // gives -2 (a transfer -1 with errno ETIMEDOUT), and once it has passed every wait and transfer
    // fails so, even with bytes queued. It stays set across Close and Create.
    void SetDeadline(Clock::time_point deadline);
    void ClearDeadline();
    // Takes over an already connected stream socket (closing any held); 1 done, 0 for fd < 0.
    int Attach(int fd);

    unsigned int port;
    char address[40];
    int family;
    int type;
    int started;
    QuilletSocketStartup wsaData;
    SOCKET socket;
    sockaddr_in peer;
    int connectTimeoutMs;
    bool hasDeadline;
    Clock::time_point deadline;

private:
    // `requestedMs` (negative: no limit) cut to the time left before the deadline.
    int BoundedWaitMs(long long requestedMs) const;
    bool DeadlinePassed() const;
    // Waits for readability when a deadline is set (no-op otherwise); false on time-out or error.
    bool WaitForDeadline(bool forWrite);
};
