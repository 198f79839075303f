/*
 * Runs a real aiosmtpd server as a child process for tests and reads back what it recorded. The
 * constructor writes a Python handler module and a JSON settings file into the test's folder once,
 * so the replies are fixed for the peer's lifetime. Start launches python3 with that folder on
 * PYTHONPATH and waits for the port. While it runs, the handler appends each line read and each
 * reply pushed to transcript.bin, and writes each delivered message to messages/NNNNNN.eml through
 * a .tmp rename. Transcript, ClientLines and Messages parse those files; Log returns the server's
 * output.
 */
#include "tests/support/peers/aiosmtpd.h"

#include "tests/support/peers/listening.h"

#include <algorithm>
#include <filesystem>
#include <sstream>

namespace kaldera::test {

namespace {

// The handler module. Settings come from a JSON file named on the command line. The conversation is
// taken from aiosmtpd's own debug records of each line read and each reply pushed, and appended to
// transcript.bin as "<C|S> <length>\n<bytes>\n" records.
constexpr const char* kHandlerModule = R"PY(
import json
import logging
import os

from aiosmtpd import smtp as _smtp


class _Transcript(logging.Handler):
    def __init__(self, path):
        super().__init__()
        self.path = path

    def emit(self, record):
        if record.msg == '_handle_client readline: %r':
            tag, line = b'C', record.args[0]
        elif record.msg == '%r << %r':
            tag, line = b'S', record.args[1]
        else:
            return
        if not isinstance(line, bytes):
            return
        with open(self.path, 'ab') as out:
            out.write(tag + b' ' + str(len(line)).encode() + b'\n' + line + b'\n')


class Handler:
    def __init__(self, settings_path):
        with open(settings_path, encoding='utf-8') as f:
            self.cfg = json.load(f)
        folder = os.path.dirname(os.path.abspath(settings_path))
        self.mail_dir = os.path.join(folder, 'messages')
        os.makedirs(self.mail_dir, exist_ok=True)
        self.count = 0
        log = logging.getLogger('mail.log')
        log.setLevel(logging.DEBUG)
        log.propagate = False
        log.addHandler(_Transcript(os.path.join(folder, 'transcript.bin')))
        greeting = self.cfg.get('greetingLines') or []
        if greeting:
            original_push = _smtp.SMTP.push

            async def push(server, status):
                if not getattr(server, '_kaldera_greeted', False):
                    server._kaldera_greeted = True
                    if isinstance(status, str) and status.startswith('220 '):
                        status = ''.join('220-' + line + '\r\n' for line in greeting) + status
                return await original_push(server, status)

            _smtp.SMTP.push = push

    @classmethod
    def from_cli(cls, parser, *args):
        return cls(*args)

    def _reply(self, key):
        return self.cfg.get(key) or None

    async def handle_HELO(self, server, session, envelope, hostname):
        reply = self._reply('heloReply')
        if reply is None:
            session.host_name = hostname
            return '250 {}'.format(server.hostname)
        if reply.startswith('250'):
            session.host_name = hostname
        return reply

    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        reply = self._reply('ehloReply')
        session.host_name = hostname
        return responses if reply is None else reply.split('\r\n')

    async def handle_MAIL(self, server, session, envelope, address, options):
        reply = self._reply('mailReply')
        if reply is None or reply.startswith('250'):
            envelope.mail_from = address
            envelope.mail_options.extend(options)
        return reply or '250 OK'

    async def handle_RCPT(self, server, session, envelope, address, options):
        replies = self.cfg.get('rcptReplies') or {}
        reply = replies.get(address) or replies.get('*')
        if reply is None or reply.startswith('250'):
            envelope.rcpt_tos.append(address)
        return reply or '250 OK'

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        name = os.path.join(self.mail_dir, '%06d.eml' % self.count)
        with open(name + '.tmp', 'wb') as out:
            content = envelope.original_content or envelope.content
            out.write(content if isinstance(content, bytes) else content.encode('utf-8'))
        os.rename(name + '.tmp', name)
        return self._reply('messageReply') or '250 OK'
)PY";

std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// Empty replies are written as "", which the handler's `cfg.get(key) or None` treats as "keep the
// server's own reply". An empty greetingLines gives [], and the handler then leaves push
// untouched.
std::string SettingsJson(const AiosmtpdConfig& config) {
    std::ostringstream json;
    json << "{\"greetingLines\": [";
    for (size_t i = 0; i < config.greetingLines.size(); ++i) {
        json << (i ? ", " : "") << JsonString(config.greetingLines[i]);
    }
    json << "], \"heloReply\": " << JsonString(config.heloReply)
         << ", \"ehloReply\": " << JsonString(config.ehloReply)
         << ", \"mailReply\": " << JsonString(config.mailReply)
         << ", \"messageReply\": " << JsonString(config.messageReply) << ", \"rcptReplies\": {";
    bool first = true;
    // The keys go out in std::map order; the handler looks replies up by key, so the order has no
    // effect.
    for (const auto& [address, reply] : config.rcptReplies) {
        json << (first ? "" : ", ") << JsonString(address) << ": " << JsonString(reply);
        first = false;
    }
    json << "}}\n";
    return json.str();
}

}  // namespace

// Settings are written only here, so Start always reuses this config.
AiosmtpdPeer::AiosmtpdPeer(std::string dir, AiosmtpdConfig config)
    : dir_(std::move(dir)), config_(std::move(config)) {
    std::filesystem::create_directories(dir_);
    WriteFile(dir_ + "/kaldera_smtp_handler.py", kHandlerModule);
    WriteFile(dir_ + "/settings.json", SettingsJson(config_));
}

AiosmtpdPeer::~AiosmtpdPeer() {
    Stop();
}

// Stopping first makes a second Start replace the running process rather than leak it.
bool AiosmtpdPeer::Start() {
    Stop();
    // aiosmtpd and its handler are found through PYTHONPATH; Debian's module needs Debian's python.
    std::string listen = config_.host + ":" + std::to_string(config_.port);
    peer_ = std::make_unique<Peer>(
        std::vector<std::string>{"/usr/bin/env", "PYTHONPATH=" + dir_, "/usr/bin/python3", "-m", "aiosmtpd",
                                 "-n", "-l", listen, "-c", "kaldera_smtp_handler.Handler",
                                 dir_ + "/settings.json"},
        dir_ + "/aiosmtpd.log");
    // Only config_.port is polled, not config_.host.
    return peer_->started() && WaitForListening(*peer_, config_.port);
}

// Safe to call repeatedly; the destructor relies on this.
void AiosmtpdPeer::Stop() {
    if (peer_) {
        peer_->Stop();
        peer_.reset();
    }
}

// Each record is "<C|S> <length>\n<bytes>\n". For "C 8\nHELO x\r\n\n", the newline is at 3, the
// text is bytes 4 to 11, and the next record starts at 3+1+8+1 = 13. The length, not a search for
// '\n', skips the payload, so lines that contain LF are read intact.
std::vector<SmtpLine> AiosmtpdPeer::Transcript() const {
    std::vector<SmtpLine> lines;
    std::string data = ReadFile(dir_ + "/transcript.bin");
    size_t pos = 0;
    // Requires at least the tag, the space and one more byte before a header is parsed.
    while (pos + 2 < data.size()) {
        size_t newline = data.find('\n', pos);
        if (newline == std::string::npos) {
            break;
        }
        bool client = data[pos] == 'C';
        // std::stoul throws if the length field is not a number.
        size_t length = std::stoul(data.substr(pos + 2, newline - pos - 2));
        // A record whose bytes are not fully written yet ends the parse instead of being cut
        // short.
        if (newline + 1 + length > data.size()) {
            break;
        }
        lines.push_back({client, data.substr(newline + 1, length)});
        // Skips the payload and its trailing '\n'.
        pos = newline + 1 + length + 1;
    }
    return lines;
}

std::vector<std::string> AiosmtpdPeer::ClientLines() const {
    std::vector<std::string> out;
    for (const SmtpLine& line : Transcript()) {
        if (line.fromClient) {
            out.push_back(line.text);
        }
    }
    return out;
}

// The transcript file only grows, so it spans every session of this folder.
std::vector<std::string> AiosmtpdPeer::Messages() const {
    std::vector<std::string> names;
    std::error_code error;
    // With the error_code overload, a missing messages folder yields an empty list instead of
    // throwing.
    for (const auto& entry : std::filesystem::directory_iterator(dir_ + "/messages", error)) {
        // "000001.eml.tmp" has the extension ".tmp", so messages still being written are left out.
        if (entry.path().extension() == ".eml") {
            names.push_back(entry.path().string());
        }
    }
    // The zero-padded six-digit names make name order match delivery order. Each new server
    // process restarts its count at 000001, so after a restart its messages replace earlier files
    // with the same number.
    std::sort(names.begin(), names.end());
    std::vector<std::string> messages;
    for (const std::string& name : names) {
        messages.push_back(ReadFile(name));
    }
    return messages;
}

std::string AiosmtpdPeer::Log() const {
    return ReadFile(dir_ + "/aiosmtpd.log");
}

}  // namespace kaldera::test
