// Two iaxmodem software modems on ptys wired to each other over IAX2 on loopback: the caller (port
// 4570) sends its calls to the callee (port 4569), which reports caller id and RING on its own pty and
// can answer (ATA; both must be in fax class 1, AT+FCLASS=1, for the pair to reach CONNECT). Neither
// registers anywhere. iaxmodem reads its configs from /etc/iaxmodem only, so each instance runs in a
// private mount namespace with the test's folder bound over it. Run inside the private network
// namespace (kaldera_test(... NETNS)).
//
// What the pair can show: ringing with the number, an answered call, and a refused call (the callee
// off hook, or hung up less than 5 s before: the caller then reports NO DIALTONE). It never reports
// BUSY to the caller.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "tests/support/test_support.h"

namespace kaldera::test {

class IaxModemPair {
public:
    // `dir` is created when missing; it holds the configs, the logs and the pty links.
    explicit IaxModemPair(std::string dir);
    ~IaxModemPair();
    IaxModemPair(const IaxModemPair&) = delete;
    IaxModemPair& operator=(const IaxModemPair&) = delete;

    // Starts both modems and waits for their pty links; false when one did not come up.
    bool Start();
    void Stop();

    // The serial devices (links to the ptys).
    std::string CallerDevice() const { return dir_ + "/ttyCaller"; }
    std::string CalleeDevice() const { return dir_ + "/ttyCallee"; }
    std::string CallerLog() const;
    std::string CalleeLog() const;

private:
    std::string dir_;
    std::unique_ptr<Peer> caller_;
    std::unique_ptr<Peer> callee_;
};

// A terminal on a modem's device, for a test that plays the far end.
class ModemTerminal {
public:
    explicit ModemTerminal(const std::string& device);
    ~ModemTerminal();
    ModemTerminal(const ModemTerminal&) = delete;
    ModemTerminal& operator=(const ModemTerminal&) = delete;

    bool IsOpen() const { return fd_ >= 0; }
    // Sends `command` + CR; true when OK came within `timeout`.
    bool Command(const std::string& command, std::chrono::milliseconds timeout = std::chrono::seconds(5));
    void Write(const std::string& text);
    // Everything read until `pattern` appeared (true) or `timeout` passed (false); the text read is
    // appended to Transcript().
    bool WaitFor(const std::string& pattern, std::chrono::milliseconds timeout);
    // Reads for `duration` and returns what came.
    std::string ReadFor(std::chrono::milliseconds duration);
    const std::string& Transcript() const { return transcript_; }

private:
    std::string ReadSome(int timeoutMs);

    int fd_ = -1;
    std::string transcript_;
};

}  // namespace kaldera::test
