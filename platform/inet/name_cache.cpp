// See name_cache.h.
#include "platform/inet/name_cache.h"

#include <arpa/inet.h>
#include <netdb.h>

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

// One lookup of one name; shared by the thread that runs it, the table and every caller waiting.
struct Lookup {
    std::mutex mutex;
    std::condition_variable answered;
    bool done = false;
    std::vector<Address> addresses;  // port 0
    Clock::time_point expires;
};

struct Table {
    std::mutex mutex;
    std::unordered_map<std::string, std::shared_ptr<Lookup>> names;
};

// Never destroyed: a lookup thread may still run while the process ends.
Table& TheTable() {
    static Table* table = new Table;
    return *table;
}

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
    lookup->expires = lookup->addresses.empty() ? Clock::time_point{} : Clock::now() + kKeep;
    lookup->done = true;
    lookup->answered.notify_all();
}

// The lookup for `host` that is running or still fresh, or a new one started on its own thread.
std::shared_ptr<Lookup> CurrentLookup(const std::string& host) {
    Table& table = TheTable();
    const std::lock_guard lock(table.mutex);
    std::shared_ptr<Lookup>& slot = table.names[host];
    if (slot != nullptr) {
        const std::lock_guard lookup_lock(slot->mutex);
        if (!slot->done || slot->expires > Clock::now()) {
            return slot;
        }
    }
    slot = std::make_shared<Lookup>();
    try {
        std::thread(RunLookup, host, slot).detach();
    } catch (...) {
        // No thread for the lookup: the next caller tries again rather than waiting on this one.
        slot.reset();
        throw;
    }
    return slot;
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

Resolution Resolve(const std::string& host, unsigned short port, Clock::time_point deadline) {
    Resolution resolution;
    if (std::optional<Address> literal = Literal(host)) {
        resolution.addresses.push_back(*literal);
    } else {
        const auto started = Clock::now();
        const std::shared_ptr<Lookup> lookup = CurrentLookup(host);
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
