/*
 * Runs vsftpd as a test peer. The constructor makes the anonymous root and the chroot folder, then
 * writes a config built from VsftpdConfig. Start launches Command() as a Peer, with output logged
 * to DIR/stderr.log, and waits until the port listens. Stop and the destructor drop the Peer.
 * FtpGreeting is a separate client that connects and returns the server's first line.
 */
#include "tests/support/peers/vsftpd.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>

#include "tests/support/peers/listening.h"

namespace kaldera::test {

namespace fs = std::filesystem;

VsftpdPeer::VsftpdPeer(std::string dir, VsftpdConfig config)
    : dir_(std::move(dir)), config_(std::move(config)) {
    // create_directories also makes dir_ itself when it is missing.
    fs::create_directories(dir_ + "/ftp");
    fs::create_directories(dir_ + "/empty");
    // vsftpd refuses an anonymous root or chroot folder that its unprivileged user may write.
    fs::permissions(dir_ + "/ftp", fs::perms(0755));
    fs::permissions(dir_ + "/empty", fs::perms(0755));
    std::ostringstream conf;
    conf << "listen=YES\n"
         << "listen_ipv6=NO\n"
         << "listen_address=" << config_.host << "\n"
         << "listen_port=" << config_.port << "\n"
         << "background=NO\n"
         << "anonymous_enable=YES\n"
         << "no_anon_password=YES\n"
         << "anon_root=" << dir_ << "/ftp\n"
         << "local_enable=NO\n"
         << "write_enable=NO\n"
         << "secure_chroot_dir=" << dir_ << "/empty\n"
         << "xferlog_enable=NO\n"
         << "ftpd_banner=" << config_.banner << "\n"
         << config_.extraDirectives << "\n";
    // The config must exist before Start, since Command() passes its path; WriteFile also creates
    // any missing parent folders.
    WriteFile(ConfigPath(), conf.str(), 0600);
}

VsftpdPeer::~VsftpdPeer() {
    Stop();
}

std::vector<std::string> VsftpdPeer::Command() const {
    const auto program = FindProgram("vsftpd");
    // When vsftpd is not found, the bare name is kept; Peer looks argv[0] up through FindProgram
    // again before exec.
    return {program ? *program : "vsftpd", ConfigPath()};
}

bool VsftpdPeer::Start() {
    peer_ = std::make_unique<Peer>(Command(), dir_ + "/stderr.log");
    // Waiting is skipped when the process could not even be started.
    return peer_->started() && WaitForListening(*peer_, config_.port);
}

void VsftpdPeer::Stop() {
    // Destroying the Peer stops its whole process group.
    peer_.reset();
}

std::string FtpGreeting(int port, const std::string& host, int timeout_ms) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return {};
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    std::string line;
    // inet_pton accepts only a numeric address, so a host such as "localhost" fails here and the
    // result is "".
    if (::inet_pton(AF_INET, host.c_str(), &address.sin_addr) == 1 &&
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        // Reads until a CR LF arrives or the deadline passes; the 100 ms poll lets the deadline be
        // checked even while the server is silent.
        while (line.find("\r\n") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            pollfd item{fd, POLLIN, 0};
            if (::poll(&item, 1, 100) <= 0) {
                continue;
            }
            char buffer[512];
            const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
            // Zero means the server closed the connection; that ends the wait, as an error does.
            if (got <= 0) {
                break;
            }
            line.append(buffer, static_cast<std::size_t>(got));
        }
    }
    ::close(fd);
    const auto end = line.find("\r\n");
    // Only the text before the first CR LF is returned, so a multi-line "220-" banner yields its
    // first line.
    return end == std::string::npos ? std::string() : line.substr(0, end);
}

}  // namespace kaldera::test
