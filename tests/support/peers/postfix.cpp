/*
 * Runs postfix's smtp-sink with refusal options built from SmtpSinkConfig and captures its output
 * in DIR/smtp-sink.log. Start turns each non-empty command list into one flag with a comma-joined
 * argument, adds the listen address and the backlog, and waits for the port.
 */
#include "tests/support/peers/postfix.h"

#include <filesystem>

#include "tests/support/peers/listening.h"

namespace kaldera::test {

namespace {

std::string Join(const std::vector<std::string>& commands) {
    std::string joined;
    for (const std::string& command : commands) {
        // Joins with commas and no spaces: {"MAIL", "RCPT"} gives "MAIL,RCPT".
        joined += (joined.empty() ? "" : ",") + command;
    }
    return joined;
}

}  // namespace

SmtpSinkPeer::SmtpSinkPeer(std::string dir, SmtpSinkConfig config)
    : dir_(std::move(dir)), config_(std::move(config)) {
    std::filesystem::create_directories(dir_);
}

SmtpSinkPeer::~SmtpSinkPeer() {
    Stop();
}

bool SmtpSinkPeer::Start() {
    // -u: smtp-sink refuses to run as root without a user to switch to. -v: log every command.
    std::vector<std::string> argv{"smtp-sink", "-u", "nobody", "-v"};
    const std::pair<const char*, const std::vector<std::string>*> options[] = {
        {"-f", &config_.hardReject},
        {"-r", &config_.softReject},
        {"-Q", &config_.reply421},
        {"-q", &config_.disconnect},
    };
    for (const auto& [flag, commands] : options) {
        // An empty list leaves its flag out entirely.
        if (!commands->empty()) {
            argv.push_back(flag);
            argv.push_back(Join(*commands));
        }
    }
    argv.push_back(config_.host + ":" + std::to_string(config_.port));
    // smtp-sink takes the listen backlog as its last operand.
    argv.push_back("16");
    peer_ = std::make_unique<Peer>(argv, dir_ + "/smtp-sink.log");
    return peer_->started() && WaitForListening(*peer_, config_.port);
}

void SmtpSinkPeer::Stop() {
    peer_.reset();
}

std::string SmtpSinkPeer::Log() const {
    std::error_code ec;
    // Returns "" before the first Start, when no log has been written yet.
    return std::filesystem::exists(dir_ + "/smtp-sink.log", ec) ? ReadFile(dir_ + "/smtp-sink.log")
                                                                : std::string();
}

}  // namespace kaldera::test
