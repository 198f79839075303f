/*
 * Runs nginx from a config generated into the test's folder and reads back what nginx logged. The
 * constructor only creates the document root and the temp folders. Start writes nginx.conf from
 * NginxConfig, launches nginx in the foreground and waits for the port. Requests parses
 * access.log, which uses the tab-separated kLogFormat, into NginxRequest records, and
 * WaitForRequests polls it. PercentDecode and QueryValue help tests take logged URIs apart.
 */
#include "tests/support/peers/nginx.h"

#include <filesystem>
#include <sstream>
#include <thread>

#include "tests/support/peers/listening.h"

namespace kaldera::test {

namespace fs = std::filesystem;

namespace {

// Fields are separated by a tab: nginx escapes control characters (and '"') in logged variables, so
// a tab never appears inside a field.
constexpr char kLogFormat[] = "$request_method\\t$request_uri\\t$http_user_agent\\t$status\\t$connection";

}  // namespace

NginxPeer::NginxPeer(std::string dir, NginxConfig config) : dir_(std::move(dir)), config_(std::move(config)) {
    fs::create_directories(dir_ + "/html");
    fs::create_directories(dir_ + "/temp");
}

NginxPeer::~NginxPeer() {
    Stop();
}

bool NginxPeer::Start() {
    std::ostringstream conf;
    // Every file nginx writes goes under dir_, and "user root" keeps the workers under root
    // instead of nginx's default user. serverDirectives are pasted verbatim into the server block,
    // so a syntax error there makes nginx exit and Start return false.
    conf << "worker_processes 1;\n"
         << "user root;\n"
         << "pid " << dir_ << "/nginx.pid;\n"
         << "error_log " << dir_ << "/error.log info;\n"
         << "events { worker_connections 64; }\n"
         << "http {\n"
         << "  default_type text/plain;\n"
         << "  log_format kaldera \"" << kLogFormat << "\";\n"
         << "  access_log " << dir_ << "/access.log kaldera;\n"
         << "  client_body_temp_path " << dir_ << "/temp/body;\n"
         << "  proxy_temp_path " << dir_ << "/temp/proxy;\n"
         << "  fastcgi_temp_path " << dir_ << "/temp/fastcgi;\n"
         << "  uwsgi_temp_path " << dir_ << "/temp/uwsgi;\n"
         << "  scgi_temp_path " << dir_ << "/temp/scgi;\n"
         << "  server {\n"
         << "    listen " << config_.host << ":" << config_.port << ";\n"
         << "    root " << dir_ << "/html;\n"
         << config_.serverDirectives << "\n"
         << "  }\n"
         << "}\n";
    WriteFile(dir_ + "/nginx.conf", conf.str());
    // -p sets the prefix for relative paths, and "daemon off;" keeps the master process in the
    // foreground as the Peer's process.
    peer_ = std::make_unique<Peer>(
        std::vector<std::string>{"nginx", "-p", dir_, "-c", dir_ + "/nginx.conf", "-g", "daemon off;"},
        dir_ + "/stderr.log");
    return peer_->started() && WaitForListening(*peer_, config_.port);
}

void NginxPeer::Stop() {
    // Start does not call Stop, so a second Start replaces peer_ and thereby releases the old
    // Peer.
    peer_.reset();
}

void NginxPeer::WriteDocument(const std::string& relative, const std::string& content) const {
    const fs::path path = fs::path(dir_) / "html" / relative;
    // Parent folders are created, so "a/b/c.txt" works without preparing a and b first.
    fs::create_directories(path.parent_path());
    WriteFile(path.string(), content);
}

std::vector<NginxRequest> NginxPeer::Requests() const {
    std::vector<NginxRequest> requests;
    std::error_code ec;
    // Before the first request the log may not exist yet, and the list is empty then.
    if (!fs::exists(dir_ + "/access.log", ec)) {
        return requests;
    }
    std::istringstream log(ReadFile(dir_ + "/access.log"));
    std::string line;
    while (std::getline(log, line)) {
        std::vector<std::string> fields;
        std::istringstream split(line);
        std::string field;
        // Splits on tabs only; the format has four tabs, so a complete line yields exactly five
        // fields.
        while (std::getline(split, field, '\t')) {
            fields.push_back(field);
        }
        if (fields.size() != 5) {
            continue;  // a line still being written
        }
        requests.push_back(
            {fields[0], fields[1], fields[2], std::atoi(fields[3].c_str()), std::atol(fields[4].c_str())});
    }
    return requests;
}

std::vector<NginxRequest> NginxPeer::WaitForRequests(size_t count, std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Reading once before the loop returns at once when the count is already met; after the
    // deadline, the last read is returned even when it holds fewer than `count` entries.
    auto requests = Requests();
    while (requests.size() < count && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        requests = Requests();
    }
    return requests;
}

std::string NginxPeer::ErrorLog() const {
    std::error_code ec;
    return fs::exists(dir_ + "/error.log", ec) ? ReadFile(dir_ + "/error.log") : std::string();
}

std::string PercentDecode(const std::string& text) {
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // Only a '%' followed by two hex digits is decoded. "a%2Fb" gives "a/b" (2·16+15 = 47,
        // '/'), while "%zz" or a trailing "%4" is kept as is.
        if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
            out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string QueryValue(const std::string& uri, const std::string& name) {
    const size_t query = uri.find('?');
    if (query == std::string::npos) {
        return {};
    }
    std::istringstream pairs(uri.substr(query + 1));
    std::string pair;
    while (std::getline(pairs, pair, '&')) {
        // "name=" must start the pair, so name "b" does not match "ab=1". The first match wins,
        // and a bare "name" without '=' counts as absent; for example, "/p?a=1&b=2" with "b" gives
        // "2".
        if (pair.compare(0, name.size() + 1, name + "=") == 0) {
            return pair.substr(name.size() + 1);
        }
    }
    return {};
}

}  // namespace kaldera::test
