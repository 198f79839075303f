/*
 * Tells whether a port listens by reading the kernel's TCP socket tables, and polls that check
 * while watching that the server process stays alive.
 */
#include "tests/support/peers/listening.h"

#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace kaldera::test {

bool TcpListening(int port) {
    // Any listening socket on the port counts, IPv4 or IPv6, whatever its address; a table that
    // cannot be opened reads as empty.
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // header
        while (std::getline(in, line)) {
            // "  sl  local_address rem_address   st ..." with local_address = HEXADDR:HEXPORT, st 0A = LISTEN
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            fields >> slot >> local >> remote >> state;
            size_t colon = local.rfind(':');
            if (colon != std::string::npos && state == "0A" &&
                std::stoi(local.substr(colon + 1), nullptr, 16) == port) {
                return true;
            }
        }
    }
    return false;
}

bool WaitForListening(Peer& peer, int port, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (TcpListening(port)) {
            return true;
        }
        // A server that has exited will never listen, so the wait stops instead of running out the
        // timeout.
        if (!peer.Running()) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

}  // namespace kaldera::test
