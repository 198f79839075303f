// See name_cache.h.
#include "platform/inet/name_cache.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

namespace kaldera::inet {
namespace {

using Clock = std::chrono::steady_clock;

// How long an answered name is kept: libcurl's default for its own cache.
constexpr auto kKeep = std::chrono::seconds(60);
constexpr std::size_t kMaxNames = 10000;
// The table is swept when it has grown to twice its size after the last sweep, and at this size
// at least, so sweeping costs a constant per name added.
constexpr std::size_t kMinSweep = 64;

// One lookup of one name; shared by the thread that runs it, the table and every caller waiting.
struct Lookup {
    std::mutex mutex;
    std::condition_variable answered;
    bool done = false;
    std::vector<Address> addresses;  // port 0
    Clock::duration keep{};
    Clock::time_point expires;
};

void RunLookup(const std::string& host, const std::shared_ptr<Lookup>& lookup) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo* list = nullptr;
    std::vector<Address> found;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &list) == 0) {
        for (const addrinfo* a = list; a != nullptr; a = a->ai_next) {
            if ((a->ai_family == AF_INET || a->ai_family == AF_INET6) &&
                a->ai_addrlen <= sizeof(sockaddr_storage)) {
                Address address;
                std::memcpy(&address.storage, a->ai_addr, a->ai_addrlen);
                address.length = a->ai_addrlen;
                found.push_back(address);
            }
        }
        freeaddrinfo(list);
    }
    const std::lock_guard lock(lookup->mutex);
    lookup->addresses = std::move(found);
    // A failed name is asked again by the next caller.
    lookup->expires = lookup->addresses.empty() ? Clock::time_point{} : Clock::now() + lookup->keep;
    lookup->done = true;
    lookup->answered.notify_all();
}

void SetPort(Address& address, unsigned short port) {
    if (address.storage.ss_family == AF_INET) {
        reinterpret_cast<sockaddr_in&>(address.storage).sin_port = htons(port);
    } else {
        reinterpret_cast<sockaddr_in6&>(address.storage).sin6_port = htons(port);
    }
}

// An IPv4 or IPv6 literal, or nothing when `host` is a name.
std::optional<Address> Literal(const std::string& host) {
    Address address;
    auto& v4 = reinterpret_cast<sockaddr_in&>(address.storage);
    if (inet_pton(AF_INET, host.c_str(), &v4.sin_addr) == 1) {
        v4.sin_family = AF_INET;
        address.length = sizeof v4;
        return address;
    }
    auto& v6 = reinterpret_cast<sockaddr_in6&>(address.storage);
    if (inet_pton(AF_INET6, host.c_str(), &v6.sin6_addr) == 1) {
        v6.sin6_family = AF_INET6;
        address.length = sizeof v6;
        return address;
    }
    return std::nullopt;
}

}  // namespace

struct NameCache::Table {
    Clock::duration keep;
    std::size_t max_names;
    std::mutex mutex;
    std::unordered_map<std::string, std::shared_ptr<Lookup>> names;
    std::size_t next_sweep = kMinSweep;

    // Removes the names whose answer has expired (failed ones at once), and when that leaves the
    // table full, every answered name; lookups under way stay, their callers wait on them.
    void Sweep(Clock::time_point now) {
        std::erase_if(names, [now](const auto& entry) {
            const std::lock_guard lookup_lock(entry.second->mutex);
            return entry.second->done && entry.second->expires <= now;
        });
        if (names.size() >= max_names) {
            std::erase_if(names, [](const auto& entry) {
                const std::lock_guard lookup_lock(entry.second->mutex);
                return entry.second->done;
            });
        }
        next_sweep = std::min(std::max(2 * names.size(), kMinSweep), max_names);
    }

    // The lookup for `host` that is running or still fresh, or a new one started on its own thread.
    std::shared_ptr<Lookup> Current(const std::string& host) {
        const std::lock_guard lock(mutex);
        const Clock::time_point now = Clock::now();
        if (const auto found = names.find(host); found != names.end()) {
            const std::lock_guard lookup_lock(found->second->mutex);
            if (!found->second->done || found->second->expires > now) {
                return found->second;
            }
        }
        if (names.size() >= next_sweep) {
            Sweep(now);
        }
        auto lookup = std::make_shared<Lookup>();
        lookup->keep = keep;
        // No thread for the lookup throws here, before the name is entered: the next caller tries again.
        std::thread(RunLookup, host, lookup).detach();
        names[host] = lookup;
        return lookup;
    }
};

NameCache::NameCache(Clock::duration keep, std::size_t max_names) : table_(std::make_unique<Table>()) {
    table_->keep = keep;
    table_->max_names = max_names;
}

NameCache::~NameCache() = default;

std::size_t NameCache::size() const {
    const std::lock_guard lock(table_->mutex);
    return table_->names.size();
}

Resolution Resolve(const std::string& host, unsigned short port, Clock::time_point deadline) {
    // Never destroyed: a caller may still resolve while the process ends.
    static NameCache* const cache = new NameCache(kKeep, kMaxNames);
    return cache->Resolve(host, port, deadline);
}

Resolution NameCache::Resolve(const std::string& host, unsigned short port, Clock::time_point deadline) {
    Resolution resolution;
    if (std::optional<Address> literal = Literal(host)) {
        resolution.addresses.push_back(*literal);
    } else {
        const auto started = Clock::now();
        const std::shared_ptr<Lookup> lookup = table_->Current(host);
        std::unique_lock lock(lookup->mutex);
        if (!lookup->answered.wait_until(lock, deadline, [&] { return lookup->done; })) {
            const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
            resolution.error =
                "Resolving timed out after " + std::to_string(waited.count()) + " milliseconds";
            return resolution;
        }
        resolution.addresses = lookup->addresses;
    }
    if (resolution.addresses.empty()) {
        resolution.error = "Could not resolve host: " + host;
    }
    for (Address& address : resolution.addresses) {
        SetPort(address, port);
    }
    return resolution;
}

}  // namespace kaldera::inet
