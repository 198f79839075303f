/*
 * Sends one plain-text mail through SMTP and records the failure when it does not go out.
 * SendTextMail takes an SmtpMailer through SetUp (names kept, session deadline fixed, connect and
 * greeting), Dialogue (HELO, MAIL FROM, RCPT TO, DATA, headers, body, end marker) and Close
 * (QUIT). Each wait takes its time from MillisecondsUntil, so the connect and every reply are
 * bounded both by their own timeout and by the one session deadline. Every step returns a
 * MailCode, and Dialogue stops at the first one that is not kMailOk.
 */
#include "notify/mailer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "notify/failure_record.h"

namespace kaldera::notify {
namespace {

// A reply that grows beyond this many bytes is answered as a negative reply instead of being read
// further, which bounds the memory one reply can use.
constexpr size_t kReplyLimit = 4094;  // longer replies are refused
constexpr size_t kBodyPiece = 1024;

bool HasLineBreak(const char* text) {
    return std::strpbrk(text, "\r\n") != nullptr;
}

// Time left until `deadline`, kept between 0 and `cap`. Example: with 90 s left and a 60 s cap the
// result is 60000; a deadline already passed gives 0, so the following wait does not block.
int MillisecondsUntil(std::chrono::steady_clock::time_point deadline, std::chrono::milliseconds cap) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::clamp<long>(left.count(), 0, cap.count()));
}

}  // namespace

SmtpMailer::SmtpMailer(MailTimeouts timeouts, int port) : timeouts_(timeouts), port_(port) {}

SmtpMailer::~SmtpMailer() {
    Close();
}

int SmtpMailer::SetUp(const char* server, const char* mailerName) {
    // This is the only SetUp code that SendTextMail treats as final; the name is checked before
    // anything is stored.
    if (server == nullptr || std::strlen(server) >= 256) {
        return kMailBadServer;
    }
    serverName_ = server;
    mailerName_ = std::string(mailerName != nullptr ? mailerName : "").substr(0, 99);
    // The deadline is set only here, so it also bounds the reconnect that Dialogue may make and
    // every later send and reply.
    deadline_ = std::chrono::steady_clock::now() + timeouts_.session;
    return Connect();
}

int SmtpMailer::Connect() {
    socket_.Reset(net::OpenSocket(AF_INET, SOCK_STREAM));
    if (!socket_.valid()) {
        return kMailNoSocket;
    }
    char host[256] = {};
    // One byte is held back, so the zeroed buffer stays terminated even when gethostname truncates
    // the name.
    if (::gethostname(host, sizeof host - 1) != 0) {
        socket_.Reset();
        return kMailNoHostName;
    }
    localHost_ = host;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port_));
    // A dotted IPv4 address is used directly and any other name is resolved first; an empty name
    // skips both and keeps the zeroed address.
    if (!serverName_.empty() && ::inet_pton(AF_INET, serverName_.c_str(), &address.sin_addr) != 1) {
        const std::optional<std::string> resolved = net::ResolveIPv4(serverName_);
        if (!resolved || ::inet_pton(AF_INET, resolved->c_str(), &address.sin_addr) != 1) {
            socket_.Reset();
            return kMailResolve;
        }
    }
    const int connectMs = MillisecondsUntil(deadline_, timeouts_.connect);
    if (net::ConnectWithTimeout(socket_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address,
                                connectMs) != 0) {
        socket_.Reset();
        return kMailConnect;
    }
    const int code = ReadReply();
    if (code == kMailNegativeReply) {
        Close();  // the server refused the session but is still there: it gets its QUIT
    } else if (code != kMailOk) {
        // Any other failure leaves no usable session, so the socket is dropped without a QUIT.
        socket_.Reset();
    }
    return code;
}

// Each non-blocking send follows a wait for writability. A partial send loops on the rest, and
// EAGAIN waits again; no socket, a wait without readiness, a send returning 0 or any other error
// gives kMailSend.
int SmtpMailer::SendText(std::string_view text) {
    if (!socket_.valid()) {
        return kMailSend;
    }
    size_t done = 0;
    while (done < text.size()) {
        const int waitMs = MillisecondsUntil(deadline_, timeouts_.reply);
        if (net::WaitWritable(socket_.get(), waitMs) != net::kWaitReady) {
            return kMailSend;
        }
        const ssize_t sent = net::Send(socket_.get(), text.data() + done, text.size() - done, MSG_DONTWAIT);
        if (sent <= 0) {
            if (sent < 0 && errno == EAGAIN) {
                continue;
            }
            return kMailSend;
        }
        done += static_cast<size_t>(sent);
    }
    return kMailOk;
}

// Gathers bytes until ReplyComplete sees a whole reply; each wait is the shortest of `cap`, the
// reply timeout and the session time left. Only the first byte of the whole text is judged, so a
// multi-line reply counts by its first line's code.
int SmtpMailer::ReadReply(std::chrono::milliseconds cap) {
    std::string reply;
    char buffer[4100];
    for (;;) {
        const int waitMs = MillisecondsUntil(deadline_, std::min(cap, timeouts_.reply));
        if (net::WaitReadable(socket_.get(), waitMs) != net::kWaitReady) {
            return kMailReceive;  // silence: the reply never came
        }
        const ssize_t n = net::Receive(socket_.get(), buffer, sizeof buffer, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN)) {
            return kMailReceive;
        }
        if (n > 0) {
            reply.append(buffer, static_cast<size_t>(n));
        }
        // This is checked before completeness, so an over-long reply fails even when it has just
        // ended.
        if (reply.size() > kReplyLimit) {
            return kMailNegativeReply;
        }
        if (ReplyComplete(reply)) {
            break;
        }
    }
    // 1xx to 3xx are good; 4xx, 5xx and anything that is not a reply code are not.
    return reply[0] >= '1' && reply[0] <= '3' ? kMailOk : kMailNegativeReply;
}

int SmtpMailer::Command(const std::string& text) {
    const int code = SendText(text);
    return code != kMailOk ? code : ReadReply();
}

// The checks run in this order, so with several bad arguments the first one decides the code, and
// all of them come before any byte is sent. Refusing CR and LF keeps each address on one command
// line and one header line.
int SmtpMailer::Dialogue(const char* from, const char* subject, const char* to, const char* body) {
    if (body == nullptr) {
        return kMailNoBody;
    }
    if (to == nullptr) {
        return kMailBadReceiver;
    }
    if (from == nullptr) {
        return kMailNoSender;
    }
    if (std::strchr(to, '@') == nullptr || HasLineBreak(to)) {
        return kMailBadReceiver;
    }
    if (HasLineBreak(from)) {
        return kMailNoSender;
    }
    line_ = "HELO " + localHost_ + "\r\n";
    if (SendText(line_) != kMailOk) {
        // No connection from the set-up, or it broke: connect once more.
        if (const int code = Connect(); code != kMailOk) {
            return code;
        }
        line_ = "HELO " + localHost_ + "\r\n";
        if (const int code = SendText(line_); code != kMailOk) {
            return code;
        }
    }
    if (const int code = ReadReply(); code != kMailOk) {
        return code;
    }
    if (const int code = Command("MAIL FROM:<" + std::string(from) + ">\r\n"); code != kMailOk) {
        return code;
    }
    if (const int code = Command("RCPT TO:<" + std::string(to) + ">\r\n"); code != kMailOk) {
        return code;
    }
    if (const int code = Command("DATA\r\n"); code != kMailOk) {
        return code;
    }
    // A null subject becomes "No Subject"; CR and LF become blanks, so the subject stays a single
    // header line.
    std::string cleanSubject = subject != nullptr ? subject : "No Subject";
    std::replace_if(
        cleanSubject.begin(), cleanSubject.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
    line_ = "Return-Path: " + std::string(from) + "\r\n";
    line_ += "X-Sender: " + std::string(from) + "\r\n";
    line_ += "X-Mailer: " + mailerName_ + "\r\nContent-Type: text/plain; charset=us-ascii\r\n";
    line_ += DateLine(std::time(nullptr));
    line_ += "From: " + std::string(from) + "\r\n";
    line_ += "Subject: " + cleanSubject + "\r\n";
    line_ += "To: " + std::string(to) + "\r\n";
    if (const int code = SendText(line_); code != kMailOk) {
        return code;
    }
    if (const int code = SendText("\r\n"); code != kMailOk) {
        return code;
    }
    const std::string text = NormaliseBody(body);
    for (size_t at = 0; at < text.size(); at += kBodyPiece) {
        if (const int code = SendText(std::string_view(text).substr(at, kBodyPiece)); code != kMailOk) {
            return code;
        }
    }
    // The CR LF before the dot ends the last body line even when the body had no final line end,
    // and the reply to the lone dot is the mail's result.
    return Command("\r\n.\r\n");
}

// Reset leaves the socket invalid, so a second Close, such as the destructor's after SendTextMail,
// does nothing.
void SmtpMailer::Close() {
    if (socket_.valid()) {
        // QUIT's reply is not worth a long wait: the mail's outcome is known already.
        if (SendText("QUIT\r\n") == kMailOk) {
            (void)ReadReply(std::chrono::seconds(5));
        }
        socket_.Reset();
    }
}

// Example: for "250-a\r\n250 b\r\n" the search for CR LF starts before the final pair and finds
// the one after "250-a", so the last line is "250 b\r\n"; its fourth character is a blank, so the
// reply is whole. For "250-a\r\n" alone it is '-', so more is read.
bool ReplyComplete(std::string_view reply) {
    if (reply.size() < 2 || reply.substr(reply.size() - 2) != "\r\n") {
        return false;
    }
    const size_t start = reply.size() >= 3 ? reply.rfind("\r\n", reply.size() - 3) : std::string_view::npos;
    const std::string_view last = reply.substr(start == std::string_view::npos ? 0 : start + 2);
    return last.size() < 4 || last[3] != '-';
}

std::string DateLine(std::time_t when) {
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm local{};
    ::localtime_r(&when, &local);
    // The offset in force at that moment, daylight saving included; half-hour zones keep their minutes.
    const long offset = local.tm_gmtoff;
    // Example: an offset of -12600 s gives 210 minutes, printed as "-0330".
    const long minutes = std::labs(offset) / 60;
    char text[80];
    std::snprintf(text, sizeof text, "Date: %s, %02d %s %04d %02d:%02d:%02d %s%02ld%02ld\r\n",
                  kDays[local.tm_wday], local.tm_mday, kMonths[local.tm_mon], local.tm_year + 1900,
                  local.tm_hour, local.tm_min, local.tm_sec, offset >= 0 ? "+" : "-", minutes / 60,
                  minutes % 60);
    return text;
}

// A CR, an LF or a CR LF pair each become one CR LF, and a '.' starting a line is doubled.
// Example: "a\r\n.b\nc" gives "a\r\n..b\r\nc"; an LF followed by CR counts as two line ends.
std::string NormaliseBody(std::string_view body) {
    std::string out;
    out.reserve(body.size() + body.size() / 16 + 2);
    bool lineStart = true;
    for (size_t i = 0; i < body.size(); ++i) {
        const char c = body[i];
        if (c == '\r' || c == '\n') {
            if (c == '\r' && i + 1 < body.size() && body[i + 1] == '\n') {
                ++i;
            }
            out += "\r\n";
            lineStart = true;
            continue;
        }
        if (lineStart && c == '.') {
            out += '.';
        }
        out += c;
        lineStart = false;
    }
    return out;
}

const char* MailCodeText(int code) {
    switch (code) {
        case kMailOk:
            return "sent";
        case kMailNoSocket:
            return "no socket";
        case kMailResolve:
            return "the server's name was not found";
        case kMailConnect:
            return "no connection to the server";
        case kMailSend:
            return "sending to the server failed";
        case kMailReceive:
            return "the server's reply did not come";
        case kMailNegativeReply:
            return "the server refused a command";
        case kMailNoHostName:
            return "this host has no name";
        case kMailNoBody:
            return "no body";
        case kMailBadReceiver:
            return "no valid recipient address";
        case kMailNoSender:
            return "no valid sender address";
        case kMailBadServer:
            return "no valid server name";
        default:
            return "unknown error";
    }
}

char SendTextMail(const char* server, const char* from, const char* to, const char* subject,
                  const char* body) {
    SmtpMailer mailer;
    int code = mailer.SetUp(server, "Darived");
    // Only a bad server name skips the dialogue; after any other SetUp failure Dialogue still runs
    // and reconnects once.
    if (code != kMailBadServer) {
        code = mailer.Dialogue(from, subject, to, body);
        mailer.Close();
    }
    if (code != kMailOk) {
        // The server may be any text the entry holds: it is shown only when it is a plausible name.
        const std::string_view name = server != nullptr ? std::string_view(server) : std::string_view();
        const bool shown =
            !name.empty() && name.size() < 256 && name.find_first_of("\r\n") == std::string_view::npos;
        // The record holds only the server and the code, never the addresses, subject or body.
        RecordFailedNotification("Mail notification failed: server " +
                                 (shown ? std::string(name) : std::string("(none)")) + ", " +
                                 MailCodeText(code) + " (" + std::to_string(code) + ")");
    }
    return code == kMailOk ? 1 : 0;
}

}  // namespace kaldera::notify
