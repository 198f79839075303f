// A real POP3 server for tests: Debian's dovecot (`dovecot -F -c <conf>`) from a configuration written
// into a folder of the test's own: passwd-file users with plain passwords, one maildir per user that
// the test fills, no TLS, its own base and state folders, listening on 127.0.0.1. Run it as root inside
// the private network namespace (kaldera_test(... NETNS)) to use port 110.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace kaldera::test {

struct DovecotUser {
    std::string name;
    std::string password;
};

class DovecotPeer {
public:
    // `dir` is created when missing (its parent is made traversable, since the mail processes run as
    // an unprivileged user).
    DovecotPeer(std::string dir, std::vector<DovecotUser> users, int port = 110,
                std::string host = "127.0.0.1");
    ~DovecotPeer();
    DovecotPeer(const DovecotPeer&) = delete;
    DovecotPeer& operator=(const DovecotPeer&) = delete;

    // Drops `message` (bytes as they are; use CR LF or LF line ends as the test needs) into the user's
    // maildir as a new message, before or while the server runs. Messages are numbered by the order in
    // which they were added. Returns the file's path.
    std::string AddMessage(const std::string& user, const std::string& message);
    std::string Maildir(const std::string& user) const;

    // Starts the server and waits until it listens; false when it did not come up (see Log()).
    bool Start();
    void Stop();
    bool Running();
    int port() const { return port_; }
    std::string Log() const;

private:
    std::string dir_;
    std::vector<DovecotUser> users_;
    int port_;
    std::string host_;
    unsigned mailUid_;
    unsigned mailGid_;
    int added_ = 0;
    std::unique_ptr<Peer> peer_;
};

}  // namespace kaldera::test
