// A real SMTP server for tests: Debian's aiosmtpd (`/usr/bin/python3 -m aiosmtpd -n -l host:port`)
// with a handler module written into a folder of the test's own. The handler stores every delivered
// message, records the conversation byte for byte, and answers with the replies the test configures
// (refusals, multi-line replies, an extra-line greeting). Run it inside the private network namespace
// (kaldera_test(... NETNS)) to use port 25.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace kaldera::test {

struct AiosmtpdConfig {
    std::string host = "127.0.0.1";
    int port = 25;
    // Lines sent as "220-<line>" before the server's own "220 " greeting line.
    std::vector<std::string> greetingLines;
    // Replies that replace the server's own; empty keeps it. A reply may hold "\r\n" between lines of
    // a multi-line reply ("250-a\r\n250 b"); the server adds the final CR LF.
    std::string heloReply;
    std::string ehloReply;
    std::string mailReply;
    // Per recipient address (exactly as in the RCPT command), or "*" for every recipient.
    std::map<std::string, std::string> rcptReplies;
    // Reply after the message's final dot (default "250 OK").
    std::string messageReply;
};

// One line of the conversation as it crossed the wire.
struct SmtpLine {
    bool fromClient;  // true: the client's line (with its CR LF); false: a server reply (without it)
    std::string text;
};

class AiosmtpdPeer {
public:
    // `dir` is created when missing and holds the handler, its settings, the log and the messages.
    explicit AiosmtpdPeer(std::string dir, AiosmtpdConfig config = {});
    ~AiosmtpdPeer();
    AiosmtpdPeer(const AiosmtpdPeer&) = delete;
    AiosmtpdPeer& operator=(const AiosmtpdPeer&) = delete;

    // Starts the server and waits until it accepts connections; false when it did not come up.
    bool Start();
    void Stop();
    const AiosmtpdConfig& config() const { return config_; }

    // Every line of every session so far, in order.
    std::vector<SmtpLine> Transcript() const;
    // The client's lines only, each with its CR LF, as received.
    std::vector<std::string> ClientLines() const;
    // The delivered messages (the DATA content as received, dot-unstuffed by the server), in order.
    std::vector<std::string> Messages() const;
    // The server's own log (start-up errors).
    std::string Log() const;

private:
    std::string dir_;
    AiosmtpdConfig config_;
    std::unique_ptr<Peer> peer_;
};

}  // namespace kaldera::test
