// The mail channel: one short plain-text mail per call through an SMTP server on port 25, on the
// caller's thread. Every network step is bounded (connect, each reply, the whole session), sends never
// raise SIGPIPE, addresses holding CR or LF are refused, CR and LF in the subject become blanks, the
// body is dot-stuffed with its line ends made CR LF, and multi-line replies are read to their last
// line.
#pragma once

#include <chrono>
#include <ctime>
#include <string>
#include <string_view>

#include "platform/net/socket.h"

namespace kaldera::notify {

// Session result codes (0 success).
enum MailCode : int {
    kMailOk = 0,
    kMailNoSocket = 5,
    kMailResolve = 4,
    kMailConnect = 6,
    kMailSend = 7,
    kMailReceive = 8,
    kMailNegativeReply = 9,
    kMailNoHostName = 10,
    kMailNoBody = 13,
    kMailBadReceiver = 15,
    kMailNoSender = 16,
    kMailBadServer = 17,
};

struct MailTimeouts {
    std::chrono::milliseconds connect{std::chrono::seconds(20)};
    std::chrono::milliseconds reply{std::chrono::seconds(60)};
    std::chrono::milliseconds session{std::chrono::minutes(5)};
};

// One SMTP session, on the caller's stack for one mail.
class SmtpMailer {
public:
    explicit SmtpMailer(MailTimeouts timeouts = {}, int port = 25);
    ~SmtpMailer();  // Close()
    SmtpMailer(const SmtpMailer&) = delete;
    SmtpMailer& operator=(const SmtpMailer&) = delete;

    // Keeps the server name and mailer name and connects (reading the greeting). 17 for a null server
    // name or one of 256 characters or more; other codes are not final (Dialogue connects again).
    [[nodiscard]] int SetUp(const char* server, const char* mailerName);
    // The mail's dialogue; the first failing step's code, else 0.
    [[nodiscard]] int Dialogue(const char* from, const char* subject, const char* to, const char* body);
    // QUIT (its reply read, result ignored) when connected, then the socket is closed.
    void Close();

private:
    int Connect();
    int SendText(std::string_view text);
    int ReadReply(std::chrono::milliseconds cap = std::chrono::milliseconds::max());
    int Command(const std::string& text);

    std::string line_;
    net::SocketHandle socket_;
    std::string mailerName_;
    std::string serverName_;
    std::string localHost_;
    MailTimeouts timeouts_;
    int port_;
    std::chrono::steady_clock::time_point deadline_;
};

// True when `reply` holds a whole reply: it ends with CR LF and its last line is not a continuation
// line ("250-...").
bool ReplyComplete(std::string_view reply);

// The Date header line (with CR LF) for `when` in the local zone in force then.
std::string DateLine(std::time_t when);

// `body` with every line end made CR LF and a '.' doubled at the start of each line.
std::string NormaliseBody(std::string_view body);

// What a session result code means, for the record of a failed mail.
const char* MailCodeText(int code);

// SendTextMail: 1 when the dialogue ended with code 0, else 0. A mail that does not go out is recorded
// (failure_record.h) with the server and the code's text.
char SendTextMail(const char* server, const char* from, const char* to, const char* subject,
                  const char* body);

}  // namespace kaldera::notify
