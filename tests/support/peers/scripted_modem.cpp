/*
 * Emulates a Hayes-style modem on a pseudo-terminal. The constructor opens a raw pty pair and
 * starts a thread that runs Run on the master side. Run gathers bytes into a buffer and records
 * each CR-terminated command. It echoes the command and answers with the scripted reply whose
 * prefix matches longest, or "OK" when none matches. The mutex guards the script, the recorded
 * commands, the babble settings and writes to the master, which the test thread and the modem
 * thread share. Setting stop_ ends the loop, and both the destructor and Vanish join the thread
 * before closing descriptors.
 */
#include "tests/support/peers/scripted_modem.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <stdexcept>

namespace kaldera::test {

ScriptedModem::ScriptedModem() {
    char name[256] = {};
    termios raw{};
    ::cfmakeraw(&raw);
    // Raw attributes keep the line discipline from echoing or turning CR into NL, so Run sees the
    // bytes exactly as written; openpty fills `name` with the slave's path.
    if (::openpty(&master_, &slave_, name, &raw, nullptr) != 0) {
        throw std::runtime_error("openpty failed");
    }
    ::fcntl(master_, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave_, F_SETFD, FD_CLOEXEC);
    slave_path_ = name;
    // The thread starts last, once master_ holds the open descriptor, because Run reads master_
    // without taking the lock.
    thread_ = std::thread([this] { Run(); });
}

ScriptedModem::~ScriptedModem() {
    // Run checks stop_ on every pass, and its poll waits at most 50 ms, so the join returns soon.
    stop_ = true;
    if (thread_.joinable()) {
        thread_.join();
    }
    if (master_ >= 0) {
        ::close(master_);
    }
    if (slave_ >= 0) {
        ::close(slave_);
    }
}

void ScriptedModem::SetReply(const std::string& prefix, std::vector<std::string> lines) {
    std::lock_guard lock(mutex_);
    // Setting the same prefix again replaces its lines.
    replies_[prefix] = std::move(lines);
}

void ScriptedModem::Send(const std::string& line) {
    const std::string text = "\r\n" + line + "\r\n";
    std::lock_guard lock(mutex_);
    if (master_ >= 0) {
        (void)!::write(master_, text.data(), text.size());
    }
}

void ScriptedModem::Babble(std::string unit, std::chrono::milliseconds every) {
    std::lock_guard lock(mutex_);
    // Writes that find the device full are dropped rather than block the modem's thread.
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    babble_ = std::move(unit);
    babbleEvery_ = every;
    nextBabble_ = std::chrono::steady_clock::now();
}

std::vector<std::string> ScriptedModem::Commands() const {
    std::lock_guard lock(mutex_);
    return commands_;
}

void ScriptedModem::Vanish() {
    // The modem's thread ends first, so no read can meet a descriptor closed (or reused) under it.
    stop_ = true;
    thread_.join();
    std::lock_guard lock(mutex_);
    ::close(master_);
    master_ = -1;
    // The test's own slave descriptor would keep the pty alive; close it so the other openers see the
    // hang-up.
    ::close(slave_);
    slave_ = -1;
}

void ScriptedModem::Run() {
    std::string partial;
    while (!stop_) {
        const int fd = master_;  // closed only once this thread has ended
        bool flooding = false;
        {
            std::lock_guard lock(mutex_);
            const auto now = std::chrono::steady_clock::now();
            if (!babble_.empty() && now >= nextBabble_) {
                (void)!::write(fd, babble_.data(), babble_.size());
                nextBabble_ = now + babbleEvery_;
            }
            // With a period of zero, poll does not wait, so the loop writes the unit on every pass
            // as fast as the device accepts it.
            flooding = !babble_.empty() && babbleEvery_.count() == 0;
        }
        pollfd pfd{fd, POLLIN, 0};
        if (::poll(&pfd, 1, flooding ? 0 : 50) <= 0) {
            continue;
        }
        char buffer[256];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) {
            continue;
        }
        // partial keeps bytes across reads, so a command split over two reads is put back
        // together.
        partial.append(buffer, static_cast<size_t>(n));
        for (;;) {
            // The escape is matched only at the front of the buffer and needs no CR; "+++ATH\r"
            // records "+++", then "ATH".
            if (partial.compare(0, 3, "+++") == 0) {
                std::lock_guard lock(mutex_);
                commands_.push_back("+++");
                partial.erase(0, 3);
                continue;
            }
            const size_t cr = partial.find('\r');
            if (cr == std::string::npos) {
                break;
            }
            const std::string command = partial.substr(0, cr);
            partial.erase(0, cr + 1);
            std::lock_guard lock(mutex_);
            commands_.push_back(command);
            std::vector<std::string> reply{"OK"};
            size_t best = 0;
            for (const auto& [prefix, lines] : replies_) {
                // Every prefix that matches is a leading part of the command, so the longest one
                // wins. With replies for "AT" and "ATD", the command "ATDT123" matches both, and
                // "ATD" (3 characters against 2) supplies the reply. An empty prefix matches every
                // command.
                if (command.compare(0, prefix.size(), prefix) == 0 && prefix.size() >= best) {
                    best = prefix.size();
                    reply = lines;
                }
            }
            // Echoes the command and its CR, as a modem with echo on does, then frames each reply
            // line in CR LF.
            std::string text = command + "\r";  // echo
            for (const std::string& line : reply) {
                text += "\r\n" + line + "\r\n";
            }
            (void)!::write(master_, text.data(), text.size());
        }
    }
}

}  // namespace kaldera::test
