// Test fixtures shared by every suite: a private KALDERA_ROOT, real peer servers started in the
// foreground and stopped with the test, and small file helpers.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace kaldera::test {

// Sets the environment variable `name` to `value` for the life of the object, then restores the
// previous value (or its absence).
class ScopedEnv {
public:
    ScopedEnv(std::string name, const std::string& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> previous_;
};

// A fresh folder under /tmp that becomes $KALDERA_ROOT for the life of the object (the previous value
// is restored afterwards). The folder and everything in it is removed on destruction.
class TempRoot {
public:
    TempRoot();
    ~TempRoot();
    TempRoot(const TempRoot&) = delete;
    TempRoot& operator=(const TempRoot&) = delete;

    const std::string& path() const { return path_; }
    // path() + "/" + relative
    std::string Path(std::string_view relative) const;

private:
    std::string path_;
    std::optional<ScopedEnv> root_;
};

// Full path of a program found on PATH, /usr/sbin or /sbin, or nullopt.
std::optional<std::string> FindProgram(std::string_view name);

// True when peers that must be present are to be failed rather than skipped when missing
// (KALDERA_REQUIRE_PEERS=1, set by CI).
bool PeersRequired();

// True inside the private network namespace of tests/netns-run.
bool InPrivateNetwork();

// A server program run in the foreground in its own process group; on destruction the whole group
// gets SIGTERM, then SIGKILL after a grace period, and is reaped.
class Peer {
public:
    // argv[0] may be a bare name (searched with FindProgram). Output goes to `log_path` when given,
    // else to /dev/null.
    explicit Peer(std::vector<std::string> argv, std::string log_path = {});
    ~Peer();
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    bool Running();
    // Polls until a TCP connect to host:port succeeds, the process exits, or the time-out passes.
    bool WaitForTcpPort(int port, std::chrono::milliseconds timeout = std::chrono::seconds(10),
                        const std::string& host = "127.0.0.1");
    void Stop();

private:
    pid_t pid_ = -1;
};

// A TCP socket listening on 127.0.0.1:port (0: a free port the kernel picks), closed on destruction.
// Nobody accepts unless the test does: connections complete in the kernel and then hear nothing, so it
// doubles as a silent server that a client can only time out on.
class LoopbackListener {
public:
    explicit LoopbackListener(int port = 0, int backlog = 8);
    ~LoopbackListener();
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    bool listening() const { return listening_; }
    int fd() const { return fd_; }
    int port() const { return port_; }
    // A connection accepted within `ms` milliseconds (the caller closes it), or -1.
    int Accept(int ms) const;

private:
    int fd_ = -1;
    int port_ = 0;
    bool listening_ = false;
};

// A loopback server that answers each connection (after reading what the client sent first) with
// `head` and then `unit` again and again, `every` apart (0: as fast as the client takes it), until the
// client closes: a peer that drips, or floods without end.
class EndlessPeer {
public:
    EndlessPeer(std::string head, std::string unit, std::chrono::milliseconds every = {});
    ~EndlessPeer();
    EndlessPeer(const EndlessPeer&) = delete;
    EndlessPeer& operator=(const EndlessPeer&) = delete;

    bool listening() const { return listener_.listening(); }
    int port() const { return listener_.port(); }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(port()) + "/"; }

private:
    void Serve();

    const std::string head_;
    const std::string unit_;
    const std::chrono::milliseconds every_;
    LoopbackListener listener_{0, 8};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A Unix datagram socket bound at `path` (its folder is made): the test's stand-in for syslog's
// /dev/log or the service manager's notify socket. Removed on destruction.
class DatagramSink {
public:
    explicit DatagramSink(std::string path);
    ~DatagramSink();
    DatagramSink(const DatagramSink&) = delete;
    DatagramSink& operator=(const DatagramSink&) = delete;

    bool bound() const { return bound_; }
    // The next datagram, or nullopt when none came within `limit`.
    std::optional<std::string> Next(std::chrono::milliseconds limit = std::chrono::seconds(10));
    // Reads datagrams until one holds `text` (true) or `limit` passes; every datagram read is kept in
    // seen(), each followed by "\n".
    bool Await(std::string_view text, std::chrono::milliseconds limit = std::chrono::seconds(30));
    const std::string& seen() const { return seen_; }

private:
    std::string path_;
    int fd_ = -1;
    bool bound_ = false;
    std::string seen_;
};

// The message of a syslog datagram ("<priority>Mmm dd hh:mm:ss tag[pid]: message"): what follows the
// first "]: ", or the whole datagram when there is none.
std::string SyslogMessage(std::string_view datagram);

// True when a TCP connection to host:port is accepted now.
bool TcpPortOpen(int port, const std::string& host = "127.0.0.1");

// Polls `condition` every 10 ms until it holds (true) or `limit` has passed (false). The default is
// generous: it only bounds how long a failing test waits, never what a passing one measures.
template <class Condition>
bool PollUntil(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(90)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// The processes running `program` (its path; links resolved) whose environment names
// KALDERA_ROOT=`root`: the servers a test started under its own root.
std::vector<pid_t> ProcessesUnderRoot(const std::string& program, const std::string& root);

// Runs `script` with sh in a private mount namespace (unshare -m as root, unshare -r -m otherwise),
// with `args` as $1, $2, ...: there the script may mount what a test needs, a tiny tmpfs to fill up
// or a read-only bind mount, and nothing of it is seen outside or outlives the shell. The shell's
// exit status; -1 when it did not exit normally or could not be started.
int RunWithPrivateMounts(const std::string& script, const std::vector<std::string>& args = {});
// True when RunWithPrivateMounts can make a private mount namespace here.
bool PrivateMountsAvailable();

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, std::string_view content, unsigned mode = 0644);

}  // namespace kaldera::test

// Skips the test, saying `why`, when `available` is false; fails it instead when PeersRequired() (CI
// has every peer and every facility, so a skip there would hide a test that never ran).
#define KALDERA_REQUIRE(available, why)             \
    do {                                            \
        if (!(available)) {                         \
            if (::kaldera::test::PeersRequired()) { \
                FAIL() << (why);                    \
            }                                       \
            GTEST_SKIP() << (why);                  \
        }                                           \
    } while (0)

// Skips the test when `program` is not installed, or fails it when PeersRequired().
#define KALDERA_REQUIRE_PROGRAM(program)                   \
    KALDERA_REQUIRE(::kaldera::test::FindProgram(program), \
                    std::string("peer program not installed: ") + (program))

// Skips the test when no private mount namespace can be made, or fails it when PeersRequired().
#define KALDERA_REQUIRE_PRIVATE_MOUNTS() \
    KALDERA_REQUIRE(::kaldera::test::PrivateMountsAvailable(), "no private mount namespace (unshare -m)")

// Skips the test when it does not run in a private network namespace (fixed ports needed).
#define KALDERA_REQUIRE_NETNS()                                                       \
    do {                                                                              \
        if (!::kaldera::test::InPrivateNetwork()) {                                   \
            GTEST_SKIP() << "needs the private network namespace of tests/netns-run"; \
        }                                                                             \
    } while (0)
