// A real web server for tests: nginx in the foreground (`nginx -p DIR -c DIR/nginx.conf -g 'daemon
// off;'`) from a config written into a folder of the test's own, serving files from DIR/html and
// logging every request to DIR/access.log with the raw request URI, the user agent and the connection
// that carried it. Run it inside the private network namespace (kaldera_test(... NETNS)) to use a
// fixed port.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace kaldera::test {

struct NginxConfig {
    std::string host = "127.0.0.1";
    int port = 80;
    // Extra directives placed inside the server block (locations, returns, ...).
    std::string serverDirectives;
};

// One line of the access log.
struct NginxRequest {
    std::string method;
    std::string uri;  // as sent, query included, not decoded
    std::string userAgent;
    int status = 0;
    long connection = 0;  // nginx's serial number of the connection that carried the request
};

class NginxPeer {
public:
    // `dir` is created when missing; it holds the config, logs and the document root DIR/html.
    explicit NginxPeer(std::string dir, NginxConfig config = {});
    ~NginxPeer();
    NginxPeer(const NginxPeer&) = delete;
    NginxPeer& operator=(const NginxPeer&) = delete;

    // Starts nginx and waits until it listens; false when it did not come up (see ErrorLog()).
    bool Start();
    void Stop();

    // Writes a file below the document root.
    void WriteDocument(const std::string& relative, const std::string& content) const;
    // The requests logged so far, in order.
    std::vector<NginxRequest> Requests() const;
    // Polls Requests() until it holds at least `count` lines or `timeout` passes; returns them.
    std::vector<NginxRequest> WaitForRequests(
        size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;
    std::string ErrorLog() const;
    const std::string& dir() const { return dir_; }

private:
    std::string dir_;
    NginxConfig config_;
    std::unique_ptr<Peer> peer_;
};

// Decodes %XX escapes (and nothing else: '+' stays '+').
std::string PercentDecode(const std::string& text);

// The value of `name` in the query of `uri` ("/p?a=1&b=2"), still encoded; "" when absent.
std::string QueryValue(const std::string& uri, const std::string& name);

}  // namespace kaldera::test
