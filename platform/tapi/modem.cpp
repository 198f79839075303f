#include "platform/tapi/modem.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <thread>

#include "platform/base/locations.h"

namespace kaldera::tapi {
namespace {

// Seconds after which a lock file that is still empty counts as abandoned.
constexpr time_t kEmptyLockAge = 10;

speed_t SpeedConstant(unsigned speed) {
    switch (speed) {
        case 9600:
            return B9600;
        case 19200:
            return B19200;
        case 38400:
            return B38400;
        case 57600:
            return B57600;
        case 230400:
            return B230400;
        default:
            return B115200;
    }
}

std::string BaseName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool ProcessAlive(pid_t pid) {
    return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
}

}  // namespace

Modem::~Modem() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
    Unlock();
}

bool Modem::Lock(const std::string& device) {
    const std::string dir = LockDirectory();
    MakeDirectories(dir);
    const std::string path = dir + "/LCK.." + BaseName(device);
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            char text[16];
            const int length = std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(::getpid()));
            const bool written = ::write(fd, text, length) == length;
            ::close(fd);
            if (!written) {
                ::unlink(path.c_str());
                return false;
            }
            lock_path_ = path;
            return true;
        }
        if (errno != EEXIST) {
            return false;
        }
        // Held: by a live process (this one included), the device is busy; a lock left by a process
        // that is gone is stale and taken over.
        char text[32] = {};
        const int existing = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (existing >= 0) {
            const ssize_t n = ::read(existing, text, sizeof text - 1);
            struct stat info {};
            const bool old = ::fstat(existing, &info) == 0 && ::time(nullptr) - info.st_mtime > kEmptyLockAge;
            ::close(existing);
            // An empty lock is being written by its owner right now, unless it has stayed empty for
            // long: then its owner died between creating and writing it, and it is stale.
            if (n <= 0 && !old) {
                return false;
            }
        }
        const pid_t owner = static_cast<pid_t>(std::atoi(text));
        if (ProcessAlive(owner)) {
            return false;
        }
        ::unlink(path.c_str());
    }
    return false;
}

void Modem::Unlock() {
    if (!lock_path_.empty()) {
        ::unlink(lock_path_.c_str());
        lock_path_.clear();
    }
}

LONG Modem::Open(const DeviceSettings& settings) {
    if (!Lock(settings.path)) {
        return LINEERR_RESOURCEUNAVAIL;
    }
    fd_ = ::open(settings.path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) {
        Unlock();
        return LINEERR_NODEVICE;
    }
    termios tio{};
    if (::tcgetattr(fd_, &tio) == 0) {
        ::cfmakeraw(&tio);
        tio.c_cflag |= CLOCAL | CREAD | HUPCL;
        ::cfsetispeed(&tio, SpeedConstant(settings.speed));
        ::cfsetospeed(&tio, SpeedConstant(settings.speed));
        ::tcsetattr(fd_, TCSANOW, &tio);
    }
    SetDtr(true);
    ::tcflush(fd_, TCIOFLUSH);
    for (const std::string& command : settings.init) {
        if (!Command(command, std::chrono::seconds(5))) {
            ::close(fd_);
            fd_ = -1;
            Unlock();
            return LINEERR_OPERATIONFAILED;
        }
    }
    return 0;
}

void Modem::SetDtr(bool on) {
    int bits = TIOCM_DTR;
    // A pty has no modem lines; the ioctl fails there and that is fine.
    (void)::ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bits);
}

bool Modem::Write(const std::string& text) {
    size_t done = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (done < text.size()) {
        const ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            return false;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        pollfd pfd{fd_, POLLOUT, 0};
        (void)::poll(&pfd, 1, 100);
    }
    return true;
}

bool Modem::ReadAvailable(std::vector<std::string>& lines) {
    char buffer[512];
    // At most this much per call: a device that never stops sending must neither keep the caller in
    // this loop past its deadline nor grow the partial line without limit. The rest waits for the
    // next call.
    constexpr size_t kMostPerCall = 4096;
    for (size_t taken = 0; taken < kMostPerCall;) {
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n > 0) {
            partial_.append(buffer, static_cast<size_t>(n));
            taken += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            break;
        }
        return false;  // end of file or an error: the device is gone
    }
    size_t end;
    while ((end = partial_.find_first_of("\r\n")) != std::string::npos) {
        std::string line = partial_.substr(0, end);
        partial_.erase(0, end + 1);
        // The modem echoes commands (E1); an echo is never a result code.
        if (!line.empty() && line.compare(0, 2, "AT") != 0 && line.compare(0, 2, "at") != 0) {
            lines.push_back(std::move(line));
        }
    }
    if (partial_.size() > 4096) {
        partial_.clear();  // no line ends from a device that babbles: drop it rather than grow
    }
    return true;
}

bool Modem::Command(const std::string& command, std::chrono::milliseconds timeout) {
    if (!Write(command + "\r")) {
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        std::vector<std::string> lines;
        if (!ReadAvailable(lines)) {
            return false;
        }
        for (const std::string& line : lines) {
            if (line == "OK") {
                return true;
            }
            if (line == "ERROR") {
                return false;
            }
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        pollfd pfd{fd_, POLLIN, 0};
        (void)::poll(&pfd, 1, static_cast<int>(std::min<long>(left.count(), 100)));
    }
}

}  // namespace kaldera::tapi
