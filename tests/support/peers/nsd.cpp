/*
 * Writes the configs for nsd and unbound into a test folder in the constructors. Start then
 * launches each server in the foreground and waits until its TCP port accepts on the configured
 * address. NsdPeer also writes one zone file per DnsZone and lists it in nsd.conf, while
 * UnboundPeer adds a stub zone per StubZone. Each server is stopped by releasing its Peer, and Log
 * combines the server's log file with its captured stdout.
 */
#include "tests/support/peers/nsd.h"

#include <filesystem>
#include <sstream>

namespace fs = std::filesystem;

namespace kaldera::test {

NsdPeer::NsdPeer(std::string dir, std::vector<DnsZone> zones, std::string address, int port)
    : dir_(std::move(dir)), address_(std::move(address)), port_(port) {
    fs::create_directories(dir_);
    std::ostringstream conf;
    // Empty username, chroot and database mean no user switch, no chroot and no database file, and
    // every state file nsd writes lands under dir_.
    conf << "server:\n"
         << "  ip-address: " << address_ << "\n"
         << "  port: " << port_ << "\n"
         << "  username: \"\"\n  chroot: \"\"\n  database: \"\"\n"
         << "  zonesdir: \"" << dir_ << "\"\n"
         << "  pidfile: \"" << dir_ << "/nsd.pid\"\n"
         << "  xfrdfile: \"" << dir_ << "/xfrd.state\"\n"
         << "  xfrdir: \"" << dir_ << "\"\n"
         << "  zonelistfile: \"" << dir_ << "/zone.list\"\n"
         << "  logfile: \"" << dir_ << "/nsd.log\"\n"
         << "  server-count: 1\n  do-ip6: no\n  verbosity: 1\n"
         << "remote-control:\n  control-enable: no\n";
    for (const DnsZone& zone : zones) {
        // Zone files are named NAME.zone; the relative zonefile path resolves against zonesdir,
        // which is dir_.
        WriteFile(dir_ + "/" + zone.name + ".zone", zone.text);
        conf << "zone:\n  name: " << zone.name << "\n  zonefile: \"" << zone.name << ".zone\"\n";
    }
    WriteFile(dir_ + "/nsd.conf", conf.str());
}

NsdPeer::~NsdPeer() {
    Stop();
}

bool NsdPeer::Start() {
    peer_ = std::make_unique<Peer>(std::vector<std::string>{"nsd", "-d", "-c", dir_ + "/nsd.conf"},
                                   dir_ + "/stdout.log");
    // nsd also answers over UDP, but only TCP on address_ is checked, for at most 20 s.
    return peer_->started() && peer_->WaitForTcpPort(port_, std::chrono::seconds(20), address_);
}

void NsdPeer::Stop() {
    peer_.reset();
}

std::string NsdPeer::Log() const {
    return ReadFile(dir_ + "/nsd.log") + ReadFile(dir_ + "/stdout.log");
}

UnboundPeer::UnboundPeer(std::string dir, std::vector<StubZone> stubs, std::string address, int port)
    : dir_(std::move(dir)), address_(std::move(address)), port_(port) {
    fs::create_directories(dir_);
    std::ostringstream conf;
    // Only the iterator module runs, so nothing is validated. access-control admits loopback
    // clients, do-not-query-localhost: no lets unbound query stub servers on 127.x addresses, and
    // qname-minimisation off sends the full name to the stub.
    conf << "server:\n"
         << "  interface: " << address_ << "@" << port_ << "\n"
         << "  port: " << port_ << "\n"
         << "  username: \"\"\n  chroot: \"\"\n  directory: \"" << dir_ << "\"\n"
         << "  pidfile: \"" << dir_ << "/unbound.pid\"\n"
         << "  logfile: \"" << dir_ << "/unbound.log\"\n"
         << "  use-syslog: no\n  do-ip6: no\n  do-daemonize: no\n"
         << "  access-control: 127.0.0.0/8 allow\n"
         << "  do-not-query-localhost: no\n"
         << "  module-config: \"iterator\"\n"
         << "  harden-referral-path: no\n  qname-minimisation: no\n"
         << "  root-hints: \"\"\n"
         << "remote-control:\n  control-enable: no\n";
    for (const StubZone& stub : stubs) {
        // Each stub adds a stub-zone clause and then a further server: clause, since unbound
        // accepts repeated clauses.
        conf << "stub-zone:\n  name: \"" << stub.name << "\"\n  stub-addr: " << stub.server << "\n";
        // Zones under the reserved test names are served here, not refused as private.
        conf << "server:\n  local-zone: \"" << stub.name << "\" transparent\n"
             << "  domain-insecure: \"" << stub.name << "\"\n";
    }
    WriteFile(dir_ + "/unbound.conf", conf.str());
}

UnboundPeer::~UnboundPeer() {
    Stop();
}

bool UnboundPeer::Start() {
    peer_ = std::make_unique<Peer>(std::vector<std::string>{"unbound", "-d", "-c", dir_ + "/unbound.conf"},
                                   dir_ + "/stdout.log");
    // As with nsd, readiness means TCP accepting on address_ within 20 s.
    return peer_->started() && peer_->WaitForTcpPort(port_, std::chrono::seconds(20), address_);
}

void UnboundPeer::Stop() {
    peer_.reset();
}

std::string UnboundPeer::Log() const {
    return ReadFile(dir_ + "/unbound.log") + ReadFile(dir_ + "/stdout.log");
}

}  // namespace kaldera::test
