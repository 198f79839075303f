// A scripted TCP server for the client tests, for what no real server does on demand: silence, replies
// split across segments, garbage, NUL bytes, a close in the middle of a reply. It listens on
// 127.0.0.1:<port> (port 0: any free port), accepts connections one after another and plays the
// script on each: send bytes, wait for the client's next line (recorded), pause, close, or send the
// same bytes for ever.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quillet::testing {

struct Step {
    enum Kind { kSend, kExpectLine, kPause, kClose, kSilence, kRepeat } kind;
    std::string bytes;                  // kSend, kRepeat
    std::chrono::milliseconds pause{};  // kPause, kRepeat
};

Step Send(std::string bytes);
// Reads one line from the client (through LF) and records it.
Step ExpectLine();
Step Pause(std::chrono::milliseconds pause);
Step Close();
// Keeps the connection open and says nothing until the client closes it or the peer is destroyed.
Step Silence();
// Sends `bytes` again and again, `every` apart (0: as fast as the client takes them), until the client
// closes or the peer is destroyed: a peer that drips one byte a second, or floods without end.
Step Repeat(std::string bytes, std::chrono::milliseconds every);

class ScriptedPeer {
public:
    // Plays `script` on every connection accepted.
    ScriptedPeer(int port, std::vector<Step> script);
    ~ScriptedPeer();
    ScriptedPeer(const ScriptedPeer&) = delete;
    ScriptedPeer& operator=(const ScriptedPeer&) = delete;

    int port() const { return port_; }
    bool listening() const { return listen_fd_ >= 0; }
    // Lines received so far (each with its line end), over all connections.
    std::vector<std::string> Lines() const;
    // Every byte received so far, over all connections (lines and anything else).
    std::string Received() const;
    int Connections() const { return connections_.load(); }

private:
    void Serve();
    void Play(int fd);

    int listen_fd_ = -1;
    int port_ = 0;
    std::vector<Step> script_;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    std::string received_;
    std::thread thread_;
};

}  // namespace quillet::testing
