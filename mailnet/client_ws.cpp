/*
 * Wraps one TCP socket for protocol clients: Create opens it, Connect resolves a dotted IPv4 text
 * or a host name and connects within a time-out, and the receive, send, line and wait calls move
 * data with optional waits in seconds. An optional deadline (SetDeadline) is shared state that
 * caps every wait, connect and blocking transfer through BoundedWaitMs, DeadlinePassed and
 * WaitForDeadline. Close shuts a stream socket down, drains what is queued and releases the
 * descriptor. The destructor and move assignment close through it, and moves hand the descriptor
 * over by leaving INVALID_SOCKET behind.
 */
#include "mailnet/client_ws.h"

#include <arpa/inet.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "platform/net/socket.h"

namespace net = kaldera::net;

namespace {

// Used by Connect unless SetConnectTimeOut changes it; a deadline can still shorten it through
// BoundedWaitMs.
constexpr int kDefaultConnectTimeoutMs = 30000;
// Texts of this length or longer are rejected as addresses.
constexpr size_t kMaxAddressText = 512;
// The most a drain discards per call, so a peer that never stops sending cannot hold the caller.
constexpr long long kMaxDrainBytes = 1 << 20;

// The four parts of a dotted IPv4 text under the tokenizer rule (empty parts skipped), or nullopt.
std::optional<in_addr> ParseDottedAddress(const char* text) {
    if (text == nullptr) {
        return std::nullopt;
    }
    // strnlen reads at most 512 bytes, so a text without a NUL in that span is never scanned
    // further.
    size_t length = ::strnlen(text, kMaxAddressText);
    if (length == 0 || length >= kMaxAddressText) {
        return std::nullopt;
    }
    unsigned parts[4] = {};
    int count = 0;
    for (size_t i = 0; i < length;) {
        if (text[i] == '.') {
            ++i;
            continue;
        }
        unsigned value = 0;
        size_t start = i;
        for (; i < length && text[i] != '.'; ++i) {
            if (text[i] < '0' || text[i] > '9') {
                return std::nullopt;
            }
            // The value is clamped at 256 so a long run of digits cannot overflow; any part
            // reaching 256 is then rejected below. For example, "99999" becomes 256 and fails.
            value = std::min(value * 10 + static_cast<unsigned>(text[i] - '0'), 256u);
        }
        // count == 4 rejects a fifth part, as in "1.2.3.4.5".
        if (i == start || value > 255 || count == 4) {
            return std::nullopt;
        }
        parts[count++] = value;
    }
    if (count != 4) {
        return std::nullopt;
    }
    in_addr address{};
    // The parts are packed in host order with the first part highest, then converted to network
    // order for s_addr.
    address.s_addr = htonl((parts[0] << 24) | (parts[1] << 16) | (parts[2] << 8) | parts[3]);
    return address;
}

// Whether a failed peek means the connection is gone (true) or should be taken as alive.
enum class PeekFailure { kGone, kAlive, kNoData };

// kNoData lets IsConnected fall back to its readability check. EINPROGRESS and any errno not
// listed count as alive.
PeekFailure ClassifyPeekError(int error) {
    switch (error) {
        case EAGAIN:
#if EWOULDBLOCK != EAGAIN
        case EWOULDBLOCK:
#endif
            return PeekFailure::kNoData;
        case EINPROGRESS:
            return PeekFailure::kAlive;
        case EINTR:
        case EFAULT:
        case EINVAL:
        case EBADF:
        case ENOTSOCK:
        case EMSGSIZE:
        case EOPNOTSUPP:
        case ENETDOWN:
        case ENETRESET:
        case ECONNRESET:
        case EISCONN:
        case ESHUTDOWN:
        case EPIPE:
        case ETIMEDOUT:
            return PeekFailure::kGone;
        default:
            return PeekFailure::kAlive;
    }
}

}  // namespace

CClientWS::CClientWS()
    : port(0),
      address{},
      family(AF_INET),
      type(SOCK_STREAM),
      started(0),
      wsaData{},
      socket(INVALID_SOCKET),
      peer{},
      connectTimeoutMs(kDefaultConnectTimeoutMs),
      hasDeadline(false),
      deadline{} {}

CClientWS::~CClientWS() {
    Close();
}

// The source keeps its address text and settings, but its socket becomes INVALID_SOCKET and
// started becomes 0. Its destructor's Close therefore leaves the moved descriptor open.
CClientWS::CClientWS(CClientWS&& other) noexcept
    : port(other.port),
      address{},
      family(other.family),
      type(other.type),
      started(std::exchange(other.started, 0)),
      wsaData(other.wsaData),
      socket(std::exchange(other.socket, INVALID_SOCKET)),
      peer(other.peer),
      connectTimeoutMs(other.connectTimeoutMs),
      hasDeadline(other.hasDeadline),
      deadline(other.deadline) {
    std::memcpy(address, other.address, sizeof address);
}

// Close runs first so that the descriptor this object already holds is released before it is
// overwritten.
CClientWS& CClientWS::operator=(CClientWS&& other) noexcept {
    if (this != &other) {
        Close();
        port = other.port;
        std::memcpy(address, other.address, sizeof address);
        family = other.family;
        type = other.type;
        started = std::exchange(other.started, 0);
        wsaData = other.wsaData;
        socket = std::exchange(other.socket, INVALID_SOCKET);
        peer = other.peer;
        connectTimeoutMs = other.connectTimeoutMs;
        hasDeadline = other.hasDeadline;
        deadline = other.deadline;
    }
    return *this;
}

// For example, a request of 5000 ms with the deadline 1200 ms away gives 1200, and a passed
// deadline gives 0. With no deadline, a negative request is passed through unchanged.
int CClientWS::BoundedWaitMs(long long requestedMs) const {
    if (!hasDeadline) {
        return static_cast<int>(std::min<long long>(requestedMs, 0x7fffffff));
    }
    // Rounding up keeps 0.3 ms left as 1 ms rather than 0, so a wait does not return at once while
    // time remains.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    left = std::max<long long>(left, 0);
    if (requestedMs < 0) {
        return static_cast<int>(std::min<long long>(left, 0x7fffffff));
    }
    return static_cast<int>(std::min<long long>({requestedMs, left, 0x7fffffff}));
}

bool CClientWS::DeadlinePassed() const {
    return hasDeadline && Clock::now() >= deadline;
}

bool CClientWS::WaitForDeadline(bool forWrite) {
    if (!hasDeadline) {
        return true;
    }
    if (DeadlinePassed()) {
        // Past the deadline nothing more is read or sent, even when the socket has bytes queued: a
        // peer that floods must not keep the caller going.
        errno = ETIMEDOUT;
        return false;
    }
    // -1 asks for the whole time left before the deadline.
    int waitMs = BoundedWaitMs(-1);
    net::WaitResult result = forWrite ? net::WaitWritable(socket, waitMs) : net::WaitReadable(socket, waitMs);
    if (result == net::kWaitTimeout) {
        errno = ETIMEDOUT;
    }
    // Both a time-out and a wait error give false; errno is set to ETIMEDOUT only for the
    // time-out.
    return result == net::kWaitReady;
}

int CClientWS::Create(int familyArg, int typeArg) {
    if (socket != INVALID_SOCKET) {
        Close();  // a second Create must not leak the first socket
    }
    // Close resets started, so each Create after a Close fills wsaData again.
    if (started == 0) {
        wsaData = QuilletSocketStartup{};
        wsaData.version = 0x0101;
        wsaData.highVersion = 0x0101;
        std::snprintf(wsaData.description, sizeof wsaData.description, "BSD sockets");
        std::snprintf(wsaData.systemStatus, sizeof wsaData.systemStatus, "Running");
        started = 1;
    }
    socket = net::OpenSocket(familyArg, typeArg, 0);
    // A failed open leaves family and type from the previous socket.
    if (socket < 0) {
        socket = INVALID_SOCKET;
        return 0;
    }
    family = familyArg;
    type = typeArg;
    return 1;
}

int CClientWS::Connect(const char* host, unsigned int portArg) {
    if (socket == INVALID_SOCKET || host == nullptr) {
        return 0;
    }
    // A dotted text is used as it stands (no lookup); its normal form is what is stored, so texts such
    // as "10..1.2.3" or "010.1.2.3" connect where they point and never overrun the address field.
    std::optional<in_addr> ip = ParseDottedAddress(host);
    if (!ip) {
        // A name that is not a dotted address is looked up. The resolver's text is parsed back
        // into ip, and a text inet_pton rejects counts as a failed lookup.
        std::optional<std::string> resolved = net::ResolveIPv4(host);
        if (!resolved || ::inet_pton(AF_INET, resolved->c_str(), &ip.emplace()) != 1) {
            return 0;
        }
    }
    port = portArg;
    ::inet_ntop(AF_INET, &*ip, address, sizeof address);
    peer = sockaddr_in{};
    peer.sin_family = static_cast<sa_family_t>(family);
    peer.sin_port = htons(static_cast<uint16_t>(portArg));
    peer.sin_addr = *ip;
    // With no deadline this is connectTimeoutMs, which is at least 1.
    int timeout = BoundedWaitMs(connectTimeoutMs);
    // A timeout of 0 under a deadline means the deadline has passed, so no connect is tried.
    if (hasDeadline && timeout == 0) {
        return 0;
    }
    return net::ConnectWithTimeout(socket, reinterpret_cast<const sockaddr*>(&peer), sizeof peer, timeout) ==
                   0
               ? 1
               : 0;
}

void CClientWS::Close() {
    if (socket != INVALID_SOCKET) {
        // Only stream sockets are shut down and drained before the handle closes the descriptor.
        if (type == SOCK_STREAM) {
            ::shutdown(socket, SHUT_RDWR);
            ClearReceiveBuffer();
        }
        net::SocketHandle owned(socket);  // closes it
    }
    // started is reset even when no socket was held.
    started = 0;
    socket = INVALID_SOCKET;
}

int CClientWS::IsAddressIP(const char* text) {
    return ParseDottedAddress(text) ? 1 : 0;
}

int CClientWS::SetBlockingMode(int nonBlocking) {
    return (socket != INVALID_SOCKET && net::SetNonBlocking(socket, nonBlocking != 0)) ? 1 : 0;
}

int CClientWS::SetReceiveTimeOut(int ms) {
    return (socket != INVALID_SOCKET && net::SetTimeoutOption(socket, SO_RCVTIMEO, ms)) ? 1 : 0;
}

int CClientWS::SetSendTimeOut(int ms) {
    return (socket != INVALID_SOCKET && net::SetTimeoutOption(socket, SO_SNDTIMEO, ms)) ? 1 : 0;
}

int CClientWS::IsConnected() {
    // A 0 ms poll only samples the current state. kWaitReady there, with a peek that returns no
    // bytes, is read as end of stream.
    net::WaitResult readable = net::WaitReadable(socket, 0);
    if (readable == net::kWaitError) {
        return 0;  // no socket, or one the system no longer knows
    }
    // The peek runs non-blocking so a live but silent peer cannot hold this call. The socket is
    // then set to blocking, whatever mode it had before.
    SetBlockingMode(1);
    char byte;
    ssize_t peeked = net::Receive(socket, &byte, 1, MSG_PEEK);
    int result = 1;
    if (peeked < 0) {
        switch (ClassifyPeekError(errno)) {
            case PeekFailure::kGone:
                result = 0;
                break;
            case PeekFailure::kAlive:
                result = 1;
                break;
            case PeekFailure::kNoData:
                peeked = 0;
                break;
        }
    }
    // A readable socket that yields no bytes has reached end of stream.
    if (peeked == 0 && readable == net::kWaitReady) {
        result = 0;  // readable but nothing to read: the peer closed
    }
    SetBlockingMode(0);
    return result;
}

int CClientWS::IsDataWaiting() {
    return net::BytesReadable(socket) > 0 ? 1 : 0;
}

void CClientWS::ClearReceiveBuffer() {
    char scratch[512];
    // At most kMaxDrainBytes, plus less than one more 512-byte read, is discarded per call. The
    // loop stops at the first receive that returns 0 or fails.
    for (long long drained = 0; drained < kMaxDrainBytes && IsDataWaiting();) {
        ssize_t got = net::Receive(socket, scratch, sizeof scratch, MSG_DONTWAIT);
        if (got < 1) {
            break;
        }
        drained += got;
    }
}

int CClientWS::WaitForReceive(long sec, long usec) {
    if (socket == INVALID_SOCKET) {
        return -1;
    }
    if (DeadlinePassed()) {
        return -2;  // whatever the socket holds: the caller's time is up
    }
    // Microseconds round up, so sec 2, usec 1500 waits 2002 ms, and usec 1 waits 1 ms instead of
    // 0. Negative parts count as 0.
    long long ms = std::max(0L, sec) * 1000LL + (std::max(0L, usec) + 999) / 1000;
    return net::WaitReadable(socket, BoundedWaitMs(ms));
}

int CClientWS::WaitForReceiveUntil(Clock::time_point until) {
    // For example, 2500 ms left becomes WaitForReceive(2, 500000), which is 2500 ms again.
    const long long leftMs = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
    return leftMs > 0
               ? WaitForReceive(static_cast<long>(leftMs / 1000), static_cast<long>(leftMs % 1000) * 1000)
               : -2;
}

int CClientWS::WaitForSend(long sec, long usec) {
    if (socket == INVALID_SOCKET) {
        return -1;
    }
    if (DeadlinePassed()) {
        return -2;  // whatever the socket holds: the caller's time is up
    }
    long long ms = std::max(0L, sec) * 1000LL + (std::max(0L, usec) + 999) / 1000;
    return net::WaitWritable(socket, BoundedWaitMs(ms));
}

int CClientWS::ReceiveLine(char* buf, int size, int timeoutSec) {
    // One byte is kept for the NUL, so size must be at least 2.
    int room = size - 1;
    if (buf == nullptr || room < 1) {
        return 0;
    }
    int total = 0;
    char* p = buf;
    // The time-out bounds the whole line, not each wait: a peer that sends a byte now and then must
    // not stretch one line to `size` waits.
    const Clock::time_point until = Clock::now() + std::chrono::seconds(std::max(timeoutSec, 0));
    for (;;) {
        if (timeoutSec > 0) {
            int wait = WaitForReceiveUntil(until);
            if (wait != 0) {
                return total > 0 ? total : wait;  // bytes already taken from the socket are not lost
            }
        } else if (!WaitForDeadline(false)) {
            return total > 0 ? total : -2;
        }
        // Peeking first finds where the line ends, so bytes after the LF are never taken from the
        // socket.
        ssize_t peeked = net::Receive(socket, p, static_cast<size_t>(room), MSG_PEEK);
        if (peeked < 1) {
            return total;
        }
        const void* lf = std::memchr(p, '\n', static_cast<size_t>(peeked));
        // For example, with 7 bytes of room and a peek of "AB\r\nCD", the LF is at offset 3. take
        // is 4, and the call returns 4 with "AB\r\n" in buf.
        size_t take =
            lf ? static_cast<size_t>(static_cast<const char*>(lf) - p) + 1 : static_cast<size_t>(peeked);
        ssize_t got = net::Receive(socket, p, take, 0);
        if (got < 1) {
            *p = '\0';
            return total;
        }
        p[got] = '\0';
        total += static_cast<int>(got);
        // A read shorter than take has not reached the LF yet, so the loop goes on with less room.
        if (lf != nullptr && static_cast<size_t>(got) == take) {
            return total;
        }
        room -= static_cast<int>(got);
        if (room < 1) {
            return total;
        }
        p += got;
    }
}

int CClientWS::Receive(void* buf, int len, int flags) {
    if (buf == nullptr || len < 0) {
        errno = EINVAL;
        return -1;
    }
    if (!WaitForDeadline(false)) {
        return -1;
    }
    return static_cast<int>(net::Receive(socket, buf, static_cast<size_t>(len), flags));
}

// Only a positive timeoutSec adds a wait first. Otherwise this is the plain Receive, which is
// still bounded by the deadline.
int CClientWS::Receive(void* buf, int len, int flags, int timeoutSec) {
    if (timeoutSec > 0) {
        int wait = WaitForReceive(timeoutSec, 0);
        if (wait != 0) {
            return wait;
        }
    }
    return Receive(buf, len, flags);
}

int CClientWS::Send(const void* buf, int len, int flags) {
    if (buf == nullptr) {
        errno = EINVAL;
        return -1;
    }
    // A len of 0 or less sends the NUL-terminated text, without the NUL.
    size_t length = len < 1 ? std::strlen(static_cast<const char*>(buf)) : static_cast<size_t>(len);
    if (!WaitForDeadline(true)) {
        return -1;
    }
    return static_cast<int>(net::Send(socket, buf, length, flags));
}

int CClientWS::SendAll(const void* buf, int len, int flags) {
    if (buf == nullptr) {
        errno = EINVAL;
        return -1;
    }
    size_t length = len < 1 ? std::strlen(static_cast<const char*>(buf)) : static_cast<size_t>(len);
    const char* data = static_cast<const char*>(buf);
    size_t done = 0;
    while (done < length) {
        // Chunks of at most 1 << 30 bytes keep the int length cast in range. Each Send waits again
        // under the deadline.
        int sent = Send(data + done, static_cast<int>(std::min<size_t>(length - done, 1 << 30)), flags);
        if (sent < 0) {
            return -1;
        }
        done += static_cast<size_t>(sent);
    }
    return static_cast<int>(done);
}

int CClientWS::SetConnectTimeOut(int ms) {
    // Values below 1 become 1, so a connect with no deadline always gets a positive time-out.
    connectTimeoutMs = std::max(ms, 1);
    return 1;
}

void CClientWS::SetDeadline(Clock::time_point when) {
    deadline = when;
    hasDeadline = true;
}

void CClientWS::ClearDeadline() {
    // The stored deadline value remains but is ignored until SetDeadline runs again.
    hasDeadline = false;
}

int CClientWS::Attach(int fd) {
    if (fd < 0) {
        return 0;
    }
    // Close resets started to 0, so it is set back to 1 below for the adopted socket. Family and
    // type are assumed to be IPv4 stream.
    Close();
    socket = fd;
    family = AF_INET;
    type = SOCK_STREAM;
    started = 1;
    return 1;
}
