// Host names to addresses for the plain-HTTP client, bounded by the caller's deadline and kept for a
// minute (as libcurl keeps its own). The system's resolver cannot be told a time-out, so a lookup runs
// on a thread of its own: a caller whose deadline passes leaves, the lookup finishes for the next one.
// Callers asking for a name that is being looked up wait for that one lookup instead of starting more.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <string>
#include <vector>

namespace kaldera::inet {

struct Address {
    sockaddr_storage storage{};
    socklen_t length = 0;
};

struct Resolution {
    // In the resolver's order (its preference among IPv6 and IPv4); empty when the name failed.
    std::vector<Address> addresses;
    // What went wrong when `addresses` is empty, worded as libcurl words it.
    std::string error;
};

// The addresses of `host` (a name, or an IPv4 or IPv6 literal without brackets) with `port` filled in.
// A literal is converted on the spot; a name answered within the last minute comes from the cache.
// Failed lookups are not kept.
[[nodiscard]] Resolution Resolve(const std::string& host, unsigned short port,
                                 std::chrono::steady_clock::time_point deadline);

}  // namespace kaldera::inet
