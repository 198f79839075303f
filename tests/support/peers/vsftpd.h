// A real FTP server for tests: vsftpd from a config written into a folder of the test's own
// (`vsftpd DIR/vsftpd.conf` with listen=YES, background=NO), anonymous read-only access to DIR/ftp.
// Run it inside the private network namespace (kaldera_test(... NETNS)) to use the fixed port 21.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace kaldera::test {

struct VsftpdConfig {
    std::string host = "127.0.0.1";
    int port = 21;
    std::string banner = "Kaldera test FTP";
    // Extra lines appended to the config.
    std::string extraDirectives;
};

class VsftpdPeer {
public:
    // Creates `dir` when missing and writes DIR/vsftpd.conf, the anonymous root DIR/ftp and the empty
    // folder vsftpd chroots its unprivileged helper into.
    explicit VsftpdPeer(std::string dir, VsftpdConfig config = {});
    ~VsftpdPeer();
    VsftpdPeer(const VsftpdPeer&) = delete;
    VsftpdPeer& operator=(const VsftpdPeer&) = delete;

    const std::string& dir() const { return dir_; }
    std::string ConfigPath() const { return dir_ + "/vsftpd.conf"; }
    // The command that runs the server in the foreground, for callers that start it themselves.
    std::vector<std::string> Command() const;

    // Starts vsftpd as a Peer and waits until it listens; false when it did not come up.
    bool Start();
    void Stop();

private:
    std::string dir_;
    VsftpdConfig config_;
    std::unique_ptr<Peer> peer_;
};

// The first line the FTP server at host:port sends ("220 ..."), without CR LF; "" when none came
// within `timeout_ms`.
std::string FtpGreeting(int port = 21, const std::string& host = "127.0.0.1", int timeout_ms = 10000);

}  // namespace kaldera::test
