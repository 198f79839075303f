// Postfix's smtp-sink as a test SMTP server with refusals on demand: it answers every command with
// success unless told to refuse it (5xx, 4xx), to send 421 and disconnect, or to disconnect without a
// reply. It delivers nothing (use the aiosmtpd peer for delivered mail). Run it inside the private
// network namespace (kaldera_test(... NETNS)) to use port 25.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace kaldera::test {

struct SmtpSinkConfig {
    std::string host = "127.0.0.1";
    int port = 25;
    // Command names (HELO, MAIL, RCPT, DATA, ".", QUIT, CONNECT, ...) for each refusal kind.
    std::vector<std::string> hardReject;  // 5xx reply (-f)
    std::vector<std::string> softReject;  // 4xx reply (-r)
    std::vector<std::string> reply421;    // 421 reply, then disconnect (-Q)
    std::vector<std::string> disconnect;  // disconnect without a reply (-q)
};

class SmtpSinkPeer {
public:
    // `dir` is created when missing and holds the server's output (log).
    explicit SmtpSinkPeer(std::string dir, SmtpSinkConfig config = {});
    ~SmtpSinkPeer();
    SmtpSinkPeer(const SmtpSinkPeer&) = delete;
    SmtpSinkPeer& operator=(const SmtpSinkPeer&) = delete;

    // Starts smtp-sink and waits until it listens; false when it did not come up (see Log()).
    bool Start();
    void Stop();
    // The server's output: with -c/-v it reports each command it received.
    std::string Log() const;

private:
    std::string dir_;
    SmtpSinkConfig config_;
    std::unique_ptr<Peer> peer_;
};

}  // namespace kaldera::test
