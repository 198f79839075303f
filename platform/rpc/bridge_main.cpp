// kaldera-bridge {AppID} {CLSID}: the far end of an activation on another machine. Run by ssh, it
// connects to the local server of the AppID (starting it as a local activation would, from the
// class's LocalServer32) and relays bytes between its standard input/output and that socket until
// either side closes. It never interprets the stream: the server checks this process's user like any
// local caller's.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string_view>

#include "platform/rpc/activation.h"
#include "platform/rpc/local_server.h"
#include "platform/rpc/unix_socket.h"

namespace {

// Copies what is readable on `from` to `to`; false at end of stream or on an error.
bool Pump(int from, int to) {
    char buffer[65536];
    ssize_t got;
    do {
        got = ::read(from, buffer, sizeof buffer);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) {
        return false;
    }
    const char* p = buffer;
    while (got > 0) {
        const ssize_t put = ::write(to, p, static_cast<std::size_t>(got));
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            return false;
        }
        p += put;
        got -= put;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);
    if (argc != 3) {
        std::fprintf(stderr, "usage: kaldera-bridge {AppID} {CLSID}\n");
        return 2;
    }
    const auto appid = kaldera::com::ParseGuid(std::string_view(argv[1]));
    const auto clsid = kaldera::com::ParseGuid(std::string_view(argv[2]));
    if (!appid || !clsid) {
        std::fprintf(stderr, "kaldera-bridge: malformed AppID or CLSID\n");
        return 2;
    }
    // Start the server when needed, then take over its socket from a fresh connection: the bridge
    // relays raw bytes, so the client's own Hello must be the first thing the server reads.
    std::shared_ptr<kaldera::rpc::Channel> probe;
    if (const HRESULT hr = kaldera::rpc::ConnectAppId(*appid, *clsid, &probe); FAILED(hr)) {
        std::fprintf(stderr, "kaldera-bridge: cannot reach the server: 0x%08X\n", static_cast<unsigned>(hr));
        return 1;
    }
    probe->Close();
    int error = 0;
    kaldera::net::SocketHandle socket =
        kaldera::rpc::ConnectUnix(kaldera::rpc::AppIdSocketPath(*appid), &error);
    if (!socket.valid()) {
        std::fprintf(stderr, "kaldera-bridge: cannot connect: errno %d\n", error);
        return 1;
    }
    pollfd fds[2] = {{0, POLLIN, 0}, {socket.get(), POLLIN, 0}};
    for (;;) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return 1;
        }
        if (fds[0].revents && !Pump(0, socket.get())) {
            break;
        }
        if (fds[1].revents && !Pump(socket.get(), 1)) {
            break;
        }
    }
    return 0;
}
