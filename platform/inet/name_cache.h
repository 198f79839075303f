// Host names to addresses for the plain-HTTP client, bounded by the caller's deadline and kept for a
// minute (as libcurl keeps its own). The system's resolver cannot be told a time-out, so a lookup runs
// on a thread of its own: a caller whose deadline passes leaves, the lookup finishes for the next one.
// Callers asking for a name that is being looked up wait for that one lookup instead of starting more.
// The cache stays bounded whatever names it is asked for (a server may redirect to a new name on
// every check): expired names are removed, and past a cap of names the answered ones all go.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <memory>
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

class NameCache {
public:
    // Names answered are kept for `keep`; at most about `max_names` names are held.
    NameCache(std::chrono::steady_clock::duration keep, std::size_t max_names);
    ~NameCache();
    NameCache(const NameCache&) = delete;
    NameCache& operator=(const NameCache&) = delete;

    // The addresses of `host` (a name, or an IPv4 or IPv6 literal without brackets) with `port`
    // filled in. A literal is converted on the spot; a name answered within `keep` comes from the
    // cache. Failed lookups are not kept.
    [[nodiscard]] Resolution Resolve(const std::string& host, unsigned short port,
                                     std::chrono::steady_clock::time_point deadline);

    // Names held now, lookups under way included.
    [[nodiscard]] std::size_t size() const;

private:
    struct Table;
    std::unique_ptr<Table> table_;
};

// Resolve on the process's cache: names kept a minute, as libcurl keeps them, at most 10,000.
[[nodiscard]] Resolution Resolve(const std::string& host, unsigned short port,
                                 std::chrono::steady_clock::time_point deadline);

}  // namespace kaldera::inet
