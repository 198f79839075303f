// Readiness of a test server without connecting to it: a connect would open a session that the
// server records (an SMTP greeting, a POP3 log line) and the test would have to skip.
#pragma once

#include <chrono>

#include "tests/support/test_support.h"

namespace kaldera::test {

// True when a TCP socket of this network namespace listens on `port` (/proc/net/tcp and tcp6).
bool TcpListening(int port);

// Polls TcpListening until it holds, `peer` exits, or `timeout` passes.
bool WaitForListening(Peer& peer, int port, std::chrono::milliseconds timeout = std::chrono::seconds(20));

}  // namespace kaldera::test
