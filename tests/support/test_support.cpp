/*
 * Shared test helpers: environment overrides undone at scope exit, a temporary KALDERA_ROOT,
 * program lookup, child processes in their own process group, loopback TCP and Unix datagram
 * endpoints, private mount namespaces through unshare, file reading and writing, and a /proc scan.
 * Peer is the process handle the other peers build on: the child gets a new process group, and
 * Stop signals that whole group. TempRoot sets KALDERA_ROOT through ScopedEnv, which lets
 * ProcessesUnderRoot find the programs started under a given root by their environment.
 */
#include "tests/support/test_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>

namespace kaldera::test {

namespace fs = std::filesystem;

ScopedEnv::ScopedEnv(std::string name, const std::string& value) : name_(std::move(name)) {
    // previous_ tells an unset variable from one set to "", so the destructor either restores the
    // old value or unsets the variable.
    if (const char* old = std::getenv(name_.c_str())) {
        previous_ = old;
    }
    ::setenv(name_.c_str(), value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
    if (previous_) {
        ::setenv(name_.c_str(), previous_->c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

TempRoot::TempRoot() {
    char pattern[] = "/tmp/kaldera-test-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    if (made == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = made;
    root_.emplace("KALDERA_ROOT", path_);
}

TempRoot::~TempRoot() {
    // The environment is restored first, then the folder is removed; removal errors are ignored.
    root_.reset();
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

std::string TempRoot::Path(std::string_view relative) const {
    std::string result = path_;
    // Path("a/b") gives ROOT/a/b, Path("/a") gives ROOT/a without a doubled slash, and Path("")
    // gives the root itself.
    if (!relative.empty() && relative.front() != '/') {
        result += '/';
    }
    result += relative;
    return result;
}

std::optional<std::string> FindProgram(std::string_view name) {
    // A name with a slash is taken as a path and only checked for execute permission, not
    // searched.
    if (name.find('/') != std::string_view::npos) {
        return ::access(std::string(name).c_str(), X_OK) == 0 ? std::optional<std::string>(name)
                                                              : std::nullopt;
    }
    std::string dirs = std::getenv("PATH") ? std::getenv("PATH") : "";
    // The sbin folders are searched after PATH, so daemons are found even when the caller's PATH
    // leaves them out.
    dirs += ":/usr/local/sbin:/usr/sbin:/sbin";
    std::stringstream stream(dirs);
    std::string dir;
    while (std::getline(stream, dir, ':')) {
        // Empty PATH entries are skipped rather than taken as the current folder.
        if (dir.empty()) {
            continue;
        }
        std::string candidate = dir + "/" + std::string(name);
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return std::nullopt;
}

bool PeersRequired() {
    const char* value = std::getenv("KALDERA_REQUIRE_PEERS");
    // Only the exact value "1" counts.
    return value != nullptr && std::string(value) == "1";
}

bool InPrivateNetwork() {
    return std::getenv("KALDERA_NETNS") != nullptr;
}

Peer::Peer(std::vector<std::string> argv, std::string log_path) {
    if (argv.empty()) {
        return;
    }
    // execv does no PATH search, so argv[0] is replaced by the full path found; an unfound name is
    // kept as is.
    if (auto found = FindProgram(argv[0])) {
        argv[0] = *found;
    }
    std::vector<char*> args;
    for (auto& arg : argv) {
        args.push_back(arg.data());
    }
    args.push_back(nullptr);
    pid_t child = ::fork();
    if (child == 0) {
        ::setpgid(0, 0);
        int out =
            ::open(log_path.empty() ? "/dev/null" : log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (out >= 0) {
            ::dup2(out, 1);
            ::dup2(out, 2);
        }
        int in = ::open("/dev/null", O_RDONLY);
        if (in >= 0) {
            ::dup2(in, 0);
        }
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    // When fork fails, pid_ is left unset, so Running and Stop treat the peer as not running.
    if (child > 0) {
        ::setpgid(child, child);
        pid_ = child;
    }
}

Peer::~Peer() {
    Stop();
}

bool Peer::Running() {
    if (pid_ <= 0) {
        return false;
    }
    int status = 0;
    // WNOHANG reaps a child that has already exited without blocking; clearing pid_ makes a later
    // Stop do nothing.
    pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
        pid_ = -1;
        return false;
    }
    return true;
}

bool Peer::WaitForTcpPort(int port, std::chrono::milliseconds timeout, const std::string& host) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (TcpPortOpen(port, host)) {
            return true;
        }
        // Gives up early when the process has already exited, instead of waiting out the timeout.
        if (!Running()) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

void Peer::Stop() {
    if (pid_ <= 0) {
        return;
    }
    ::kill(-pid_, SIGTERM);
    // 100 rounds of 20 ms allow about 2 s for a clean exit before SIGKILL.
    for (int i = 0; i < 100; ++i) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            ::kill(-pid_, SIGKILL);  // stray children of the group
            pid_ = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(-pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
}

LoopbackListener::LoopbackListener(int port, int backlog) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    const int one = 1;  // a port a previous test's connections left in TIME_WAIT can be bound again
    // The chain stops at the first failure, which leaves listening_ false and port_ 0. With port 0
    // the kernel picks a free port, and getsockname reads that chosen port back.
    listening_ = fd_ >= 0 && ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) == 0 &&
                 ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                 ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
                 ::listen(fd_, backlog) == 0;
    port_ = listening_ ? ntohs(address.sin_port) : 0;
}

LoopbackListener::~LoopbackListener() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

int LoopbackListener::Accept(int ms) const {
    pollfd listening{fd_, POLLIN, 0};
    // Returns -1 on timeout or poll error; the accepted socket is close-on-exec.
    return ::poll(&listening, 1, ms) == 1 ? ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC) : -1;
}

EndlessPeer::EndlessPeer(std::string head, std::string unit, std::chrono::milliseconds every)
    : head_(std::move(head)), unit_(std::move(unit)), every_(every), thread_([this] { Serve(); }) {}

EndlessPeer::~EndlessPeer() {
    // Serve notices stop_ within about 20 ms, the accept timeout, or 10 ms while sending.
    stop_ = true;
    thread_.join();
}

void EndlessPeer::Serve() {
    while (!stop_) {
        const int fd = listener_.Accept(20);
        if (fd < 0) {
            continue;
        }
        char request[4096];
        (void)!::recv(fd, request, sizeof request, 0);
        // MSG_NOSIGNAL turns a client's hang-up into a failed send instead of SIGPIPE; that ends
        // this connection, and Serve goes back to accepting.
        bool open = ::send(fd, head_.data(), head_.size(), MSG_NOSIGNAL) >= 0;
        while (open && !stop_) {
            open = ::send(fd, unit_.data(), unit_.size(), MSG_NOSIGNAL) >= 0;
            // Sleeps in 10 ms steps so stop_ and the send result are rechecked. A period of 0
            // sends back to back, and 25 ms waits three steps (0, 10, 20), about 30 ms.
            for (auto waited = std::chrono::milliseconds(0); open && !stop_ && waited < every_;
                 waited += std::chrono::milliseconds(10)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        ::close(fd);
    }
}

DatagramSink::DatagramSink(std::string path) : path_(std::move(path)) {
    std::error_code error;
    fs::create_directories(fs::path(path_).parent_path(), error);
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The zeroed address keeps a terminating NUL only when the path is strictly shorter than
    // sun_path.
    bound_ = fd_ >= 0 && path_.size() < sizeof address.sun_path;
    if (bound_) {
        path_.copy(address.sun_path, path_.size());
        bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
}

DatagramSink::~DatagramSink() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
    // Unlinks only a path this object bound, so a file that made bind fail is left alone.
    if (bound_) {
        ::unlink(path_.c_str());
    }
}

std::optional<std::string> DatagramSink::Next(std::chrono::milliseconds limit) {
    pollfd ready{fd_, POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(limit.count())) != 1) {
        return std::nullopt;
    }
    char buffer[8192];
    // A datagram longer than the buffer is cut to its first 8192 bytes.
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0) {
        return std::nullopt;
    }
    return std::string(buffer, static_cast<std::size_t>(n));
}

bool DatagramSink::Await(std::string_view text, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // seen_ keeps every datagram received across calls, each followed by a newline, so text that
    // arrived during an earlier call still matches at once.
    while (seen_.find(text) == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // The remaining time is recomputed on each pass, so the total wait stays within `limit`.
        if (left.count() <= 0) {
            return false;
        }
        if (std::optional<std::string> datagram = Next(left)) {
            seen_ += *datagram + "\n";
        }
    }
    return true;
}

std::string SyslogMessage(std::string_view datagram) {
    // Strips a "tag[pid]: " header: "<13>kaldera[42]: started" gives "started"; text without "]: "
    // comes back whole.
    const std::size_t at = datagram.find("]: ");
    return std::string(at == std::string_view::npos ? datagram : datagram.substr(at + 3));
}

bool TcpPortOpen(int port, const std::string& host) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, host.c_str(), &addr.sin_addr);
    bool open = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return open;
}

int RunWithPrivateMounts(const std::string& script, const std::vector<std::string>& args) {
    const std::optional<std::string> unshare = FindProgram("unshare");
    if (!unshare) {
        return -1;
    }
    std::vector<std::string> argv{*unshare};
    if (::geteuid() != 0) {
        // This flag is added only for a non-root caller.
        argv.emplace_back("-r");  // root of a user namespace of its own, which may mount
    }
    // Private propagation keeps the script's mounts inside the new mount namespace.
    for (const char* arg : {"-m", "--propagation", "private", "sh", "-c"}) {
        argv.emplace_back(arg);
    }
    argv.push_back(script);
    // "sh" becomes the script's $0, so the given args arrive as $1, $2 and so on.
    argv.emplace_back("sh");
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> pointers;
    for (std::string& arg : argv) {
        pointers.push_back(arg.data());
    }
    pointers.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execv(pointers[0], pointers.data());
        ::_exit(127);
    }
    int status = 0;
    // Fork failure and a death by signal both give -1; otherwise the script's exit code comes
    // back, with 127 when unshare could not be exec'd.
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

bool PrivateMountsAvailable() {
    // Probed once per process: the result is whether mounting a tmpfs inside such a namespace
    // succeeded.
    static const bool available =
        RunWithPrivateMounts(
            "d=$(mktemp -d) || exit 1; mount -t tmpfs kaldera-probe \"$d\" 2>/dev/null; "
            "r=$?; umount \"$d\" 2>/dev/null; rmdir \"$d\"; exit $r") == 0;
    return available;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void WriteFile(const std::string& path, std::string_view content, unsigned mode) {
    fs::create_directories(fs::path(path).parent_path());
    {
        // The inner scope closes and flushes the file before chmod sets its mode.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
    }
    ::chmod(path.c_str(), mode);
}

std::vector<pid_t> ProcessesUnderRoot(const std::string& program, const std::string& root) {
    std::vector<pid_t> pids;
    std::error_code error;
    // canonical resolves links, to match /proc's exe link, which names the resolved file.
    const std::string target = std::filesystem::canonical(program, error).string();
    for (const auto& dir : std::filesystem::directory_iterator("/proc")) {
        const std::string name = dir.path().filename().string();
        // Only numeric /proc entries are processes. When the exe link of a process cannot be read,
        // read_symlink gives an empty path, which never equals the target.
        if (name.find_first_not_of("0123456789") != std::string::npos ||
            std::filesystem::read_symlink(dir.path() / "exe", error).string() != target) {
            continue;
        }
        std::ifstream environ(dir.path() / "environ", std::ios::binary);
        std::string variable;
        while (std::getline(environ, variable, '\0')) {
            // The whole variable must match, so a root that merely starts with `root` is not
            // counted.
            if (variable == "KALDERA_ROOT=" + root) {
                pids.push_back(static_cast<pid_t>(std::stol(name)));
            }
        }
    }
    return pids;
}

}  // namespace kaldera::test
