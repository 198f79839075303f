// Real name servers for tests, each started in the foreground from a configuration in a folder of the
// test's own, answering over UDP and TCP on one loopback address. Run them as root inside the private
// network namespace (kaldera_test(... NETNS)) to use port 53; several may share port 53 on different
// loopback addresses (127.0.0.1, 127.0.0.2, ...).
//  - NsdPeer: Debian's nsd (`nsd -d -c <conf>`), authoritative for the zones given as zone-file text.
//  - UnboundPeer: Debian's unbound (`unbound -d -c <conf>`), a resolver without validation that reaches
//    the given zones through stub zones pointing at another server (say an NsdPeer).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace kaldera::test {

struct DnsZone {
    std::string name;  // "example.test"
    std::string text;  // the zone file ($ORIGIN and $TTL included)
};

class NsdPeer {
public:
    NsdPeer(std::string dir, std::vector<DnsZone> zones, std::string address = "127.0.0.1", int port = 53);
    ~NsdPeer();
    NsdPeer(const NsdPeer&) = delete;
    NsdPeer& operator=(const NsdPeer&) = delete;

    // Starts the server and waits until it accepts TCP connections; false when it did not (see Log()).
    bool Start();
    void Stop();
    const std::string& address() const { return address_; }
    int port() const { return port_; }
    std::string Log() const;

private:
    std::string dir_;
    std::string address_;
    int port_;
    std::unique_ptr<Peer> peer_;
};

struct StubZone {
    std::string name;    // "example.test"
    std::string server;  // "127.0.0.1@53"
};

class UnboundPeer {
public:
    UnboundPeer(std::string dir, std::vector<StubZone> stubs, std::string address = "127.0.0.2",
                int port = 53);
    ~UnboundPeer();
    UnboundPeer(const UnboundPeer&) = delete;
    UnboundPeer& operator=(const UnboundPeer&) = delete;

    bool Start();
    void Stop();
    const std::string& address() const { return address_; }
    std::string Log() const;

private:
    std::string dir_;
    std::string address_;
    int port_;
    std::unique_ptr<Peer> peer_;
};

}  // namespace kaldera::test
