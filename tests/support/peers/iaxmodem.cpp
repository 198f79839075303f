/*
 * Runs two iaxmodem processes that call each other over loopback and gives tests a raw terminal on
 * their ptys. IaxModemPair writes one config per modem into DIR/etc. It starts each modem in its
 * own mount namespace with that folder bound over /etc/iaxmodem, and counts the pair as up once
 * both pty links exist. ModemTerminal opens such a link in raw, non-blocking mode. All of its
 * reads go through ReadSome, which appends to the transcript, while WaitFor, Command and ReadFor
 * loop over it in 50 ms steps until a pattern appears or a deadline passes.
 */
#include "tests/support/peers/iaxmodem.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

namespace kaldera::test {

namespace fs = std::filesystem;

namespace {

// Builds one modem's config text; `peer` serves both as the peer name and as the caller-id name,
// and `number` is the caller-id number.
std::string Config(const std::string& device, int port, const std::string& peer, const std::string& number) {
    return "device " + device + "\nowner root:root\nmode 660\nport " + std::to_string(port) +
           "\nrefresh 0\nserver 127.0.0.1\npeername " + peer + "\nsecret unused\ncidname " + peer +
           "\ncidnumber " + number + "\ncodec slinear\n";
}

// A modem that never started leaves no log, and this returns "" then instead of reading a missing
// file.
std::string ReadIfThere(const std::string& path) {
    std::error_code ec;
    return fs::exists(path, ec) ? ReadFile(path) : std::string();
}

}  // namespace

IaxModemPair::IaxModemPair(std::string dir) : dir_(std::move(dir)) {
    fs::create_directories(dir_ + "/etc");
}

IaxModemPair::~IaxModemPair() {
    Stop();
}

bool IaxModemPair::Start() {
    // The caller's "server" is the callee's port (4569, the IAX2 default that "server" implies).
    WriteFile(dir_ + "/etc/caller", Config(CallerDevice(), 4570, "caller", "1000"));
    // Both configs are rewritten on every Start, before either process is launched, because each
    // process reads its config at startup.
    WriteFile(dir_ + "/etc/callee", Config(CalleeDevice(), 4569, "callee", "2000"));
    // unshare -m with private propagation keeps the bind mount inside that one process tree, so
    // the system's /etc/iaxmodem is untouched, and exec makes iaxmodem replace the shell as the
    // Peer's process.
    auto start = [this](const std::string& name) {
        // stdbuf: iaxmodem logs through stdio, which would otherwise hold lines back from the log file.
        const std::string script =
            "mount --bind '" + dir_ + "/etc' /etc/iaxmodem && exec stdbuf -oL iaxmodem " + name;
        return std::make_unique<Peer>(
            std::vector<std::string>{"unshare", "-m", "--propagation", "private", "sh", "-c", script},
            dir_ + "/" + name + ".log");
    };
    callee_ = start("callee");
    caller_ = start("caller");
    // Waits up to 15 s for both pty links, and returns false early as soon as either modem exits.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < deadline) {
        std::error_code ec;
        if (fs::exists(CallerDevice(), ec) && fs::exists(CalleeDevice(), ec)) {
            return true;
        }
        if (!caller_->Running() || !callee_->Running()) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

void IaxModemPair::Stop() {
    // Releases both Peers; reset on an empty pointer does nothing, so Stop may be called again.
    caller_.reset();
    callee_.reset();
}

std::string IaxModemPair::CallerLog() const {
    return ReadIfThere(dir_ + "/caller.log");
}
std::string IaxModemPair::CalleeLog() const {
    return ReadIfThere(dir_ + "/callee.log");
}

ModemTerminal::ModemTerminal(const std::string& device) {
    // O_NOCTTY keeps the pty from becoming the test's controlling terminal, and O_NONBLOCK lets
    // reads and writes return at once, with poll doing the waiting; on failure fd_ stays negative
    // and IsOpen is false.
    fd_ = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ >= 0) {
        termios tio{};
        if (::tcgetattr(fd_, &tio) == 0) {
            ::cfmakeraw(&tio);
            ::tcsetattr(fd_, TCSANOW, &tio);
        }
    }
}

ModemTerminal::~ModemTerminal() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

// When a write fails or writes nothing, this waits up to 1 s for the pty to become writable; if
// poll times out or fails, it returns quietly and the rest is left unsent.
void ModemTerminal::Write(const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else {
            pollfd pfd{fd_, POLLOUT, 0};
            if (::poll(&pfd, 1, 1000) <= 0) {
                return;
            }
        }
    }
}

// Returns "" on timeout. When poll reports readiness but read gets nothing, for example after a
// hangup, it sleeps for the timeout so that callers' loops do not spin.
std::string ModemTerminal::ReadSome(int timeoutMs) {
    pollfd pfd{fd_, POLLIN, 0};
    if (::poll(&pfd, 1, timeoutMs) <= 0) {
        return {};
    }
    char buffer[512];
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n <= 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
        return {};
    }
    std::string text(buffer, static_cast<size_t>(n));
    transcript_ += text;
    return text;
}

bool ModemTerminal::WaitFor(const std::string& pattern, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // `seen` holds only this call's text, so output matched by an earlier call cannot match again,
    // while a pattern split across two reads still matches.
    std::string seen;
    while (std::chrono::steady_clock::now() < deadline) {
        seen += ReadSome(50);
        if (seen.find(pattern) != std::string::npos) {
            return true;
        }
    }
    return false;
}

bool ModemTerminal::Command(const std::string& command, std::chrono::milliseconds timeout) {
    Write(command + "\r");
    // Only a final OK counts; an ERROR reply makes this wait out the whole timeout and return
    // false.
    return WaitFor("OK\r\n", timeout);
}

// Unlike WaitFor, this never stops early and always lasts at least `duration`.
std::string ModemTerminal::ReadFor(std::chrono::milliseconds duration) {
    const auto deadline = std::chrono::steady_clock::now() + duration;
    std::string seen;
    while (std::chrono::steady_clock::now() < deadline) {
        seen += ReadSome(50);
    }
    return seen;
}

}  // namespace kaldera::test
