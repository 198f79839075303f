/*
 * Drives one SMTP session over a CClientWS socket, with the state moving from not connected (100)
 * to logged on (101) at logon, to inside DATA (102) once DATA is accepted, and back. Each command
 * is a row of kCommands. SendCommand fills in the row's argument and sends it, and when the row
 * awaits a code, GetResponse reads the whole reply and compares its leading code. The text after
 * the code of a refused reply stays in lastServerError until the next refusal. The state gates the
 * calls: envelope commands need a connection, and body content needs state 102.
 */
#include "mailnet/client_smtp.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>

namespace {

struct Command {
    const char* text;  // "%s" stands for the argument
    unsigned awaited;  // reply code awaited, 0 for none
    // Returned when the argument holds CR or LF, the send fails or the reply code differs; callers
    // see it in place of GetResponse's own -204 or -214.
    int failure;
};

// Indexed by id - 100.
constexpr Command kCommands[] = {
    {"\r\n", 0, -207},
    {".\r\n", 0, -207},
    {"\r\n.\r\n", 250, -207},
    {"\r\n..\r\n", 0, -207},
    {"HELO %s\r\n", 250, -208},
    {"QUIT\r\n", 221, -209},
    {"MAIL FROM: <%s> \r\n", 250, -210},
    {"RCPT TO:<%s> \r\n", 250, -211},
    {"RCPT TO:<%s> \r\n", 250, -212},
    {"RCPT TO:<%s> \r\n", 250, -213},
    {"DATA\r\n", 354, -205},
};

// The budget covers a whole reply, all its lines together, not each receive.
constexpr int kReplyWaitSec = 20;
constexpr int kLineBuffer = 1025;  // one receive of at most 1024 bytes, plus the NUL
// What is kept of a refused reply's text; longer replies are read to their end but not kept whole.
constexpr size_t kMaxKeptReply = 8192;

// The first three characters as a decimal number (as many digits as lead them).
unsigned LeadingCode(const std::string& reply) {
    // For "250 ok" the loop gives 250, for "25x" it stops at 25, and a reply that starts with a
    // non-digit gives 0, which matches no awaited code.
    unsigned code = 0;
    for (size_t i = 0; i < 3 && i < reply.size() && reply[i] >= '0' && reply[i] <= '9'; ++i) {
        code = code * 10 + static_cast<unsigned>(reply[i] - '0');
    }
    return code;
}

}  // namespace

CClientSMTP::CClientSMTP() : state(kNotConnected) {}

CClientSMTP::CClientSMTP(CClientSMTP&& other) noexcept
    : state(std::exchange(other.state, kNotConnected)),
      lastServerError(std::move(other.lastServerError)),
      socket(std::move(other.socket)) {}

CClientSMTP& CClientSMTP::operator=(CClientSMTP&& other) noexcept {
    if (this != &other) {
        LogoffSERVER();
        state = std::exchange(other.state, kNotConnected);
        lastServerError = std::move(other.lastServerError);
        socket = std::move(other.socket);
    }
    return *this;
}

CClientSMTP::~CClientSMTP() {
    if (state != kNotConnected) {
        LogoffSERVER();
    }
}

int CClientSMTP::SendCommand(unsigned short id, CString arg) {
    if (state == kNotConnected) {
        return -200;
    }
    // Ids outside 100..110 send nothing and report success.
    if (id < 100 || id > 110) {
        return 0;
    }
    const Command& command = kCommands[id - 100];
    std::string text = command.text;
    if (size_t at = text.find("%s"); at != std::string::npos) {
        if (arg.FindOneOf("\r\n") >= 0) {
            return command.failure;  // would smuggle further commands onto the wire
        }
        text.replace(at, 2, static_cast<LPCTSTR>(arg));
    }
    if (socket.SendAll(text.data(), static_cast<int>(text.size()), 0) < 0) {
        return command.failure;
    }
    // Rows with awaited 0 are written without reading any reply.
    if (command.awaited != 0 && GetResponse(command.awaited) != 0) {
        return command.failure;
    }
    return 0;
}

int CClientSMTP::GetResponse(unsigned int code) {
    using Clock = std::chrono::steady_clock;
    const auto until = Clock::now() + std::chrono::seconds(kReplyWaitSec);
    std::string reply;
    bool atLineStart = true;
    bool continues = false;
    bool complete = false;
    char line[kLineBuffer];
    while (!complete) {
        // The remaining time is rounded up, so 300 ms left becomes a 1 s wait instead of 0 and an
        // early timeout.
        auto left = std::chrono::ceil<std::chrono::seconds>(until - Clock::now()).count();
        if (left <= 0) {
            return -214;
        }
        int got = socket.ReceiveLine(line, sizeof line, static_cast<int>(left));
        if (got == -2) {
            return -214;
        }
        if (got < 1) {
            break;  // error or closed: judged on what arrived
        }
        // A chunk from ReceiveLine holds at most 1024 bytes, so a long line arrives in pieces. The
        // '-' check is made only on a chunk that starts a line. For "220-" followed by 5000 'g',
        // only the first chunk sets continues.
        if (atLineStart) {
            // A line whose fourth character is '-' announces another ("250-a" ... "250 b").
            continues = got > 3 && line[3] == '-';
        }
        if (reply.size() < kMaxKeptReply) {
            reply.append(line, std::min(static_cast<size_t>(got), kMaxKeptReply - reply.size()));
        }
        atLineStart = line[got - 1] == '\n';
        complete = atLineStart && !continues;
    }
    // Only the first line's code is compared. A reply cut off by a close never counts as accepted,
    // even when its code matches.
    if (complete && LeadingCode(reply) == code) {
        return 0;
    }
    if (reply.empty()) {
        return -204;  // nothing came: the last refusal's text stays what it was
    }
    // Keeps what follows the three-digit code, separator and line ends included: "550 5.1.1 no
    // such user\r\n" becomes " 5.1.1 no such user\r\n".
    lastServerError = reply.size() > 3 ? CString(reply.substr(3)) : CString();
    return -204;
}

int CClientSMTP::LogonSERVER(CString server, unsigned int port) {
    if (state != kNotConnected) {
        return 0;
    }
    if (!socket.Create(AF_INET, SOCK_STREAM)) {
        return -201;
    }
    if (!socket.Connect(server, port)) {
        socket.Close();
        return -202;
    }
    if (GetResponse(220) != 0) {
        socket.Close();
        return -203;
    }
    // The state is set before HELO, since SendCommand refuses every command while not connected.
    state = kLoggedOn;
    char name[512] = {};
    // The last byte is left out of the size, so the zeroed array keeps a terminating NUL. On
    // failure, HELO goes out with an empty name.
    if (::gethostname(name, sizeof name - 1) != 0) {
        name[0] = '\0';
    }
    if (SendCommand(104, name) == 0) {
        return 0;
    }
    socket.Close();
    state = kNotConnected;
    return -203;
}

int CClientSMTP::LogoffSERVER() {
    if (state == kNotConnected) {
        return 0;
    }
    // From DATA no QUIT is sent, since the server would take it as body text. QUIT's reply is not
    // checked, and logoff always ends not connected.
    if (state == kLoggedOn) {
        (void)SendCommand(105, CString());
    }
    socket.Close();
    state = kNotConnected;
    return 0;
}

int CClientSMTP::GetLastServerErrorMessage(CString* text) {
    if (text != nullptr) {
        *text = lastServerError;
    }
    return 0;
}

int CClientSMTP::SendMailUserFROM(CString& from) {
    return SendCommand(106, from);
}
int CClientSMTP::SendMailUserTO(CString& to) {
    return SendCommand(107, to);
}
int CClientSMTP::SendMailUserCC(CString& cc) {
    return SendCommand(108, cc);
}
int CClientSMTP::SendMailUserBCC(CString& bcc) {
    return SendCommand(109, bcc);
}

int CClientSMTP::SendMailMessageContentBegin() {
    if (state == kNotConnected) {
        return -200;
    }
    int result = SendCommand(110, CString());
    // The state moves to 102 only when the server answers 354.
    if (result == 0) {
        state = kInData;
    }
    return result;
}

int CClientSMTP::SendMailMessageContent(CString* content) {
    return content ? SendMailMessageContent(content->GetString(), content->GetLength())
                   : SendMailMessageContent("", 0);
}

int CClientSMTP::SendMailMessageContent(const char* content, int len) {
    if (state != kInData) {
        return -200;
    }
    // The whole body goes out: a partial send would silently cut the message.
    return socket.SendAll(content ? content : "", len, 0) < 0 ? -206 : 0;
}

int CClientSMTP::SendMailMessageContentEnd() {
    if (state != kInData) {
        return 0;
    }
    // Row 102 sends CR LF, dot, CR LF. Its leading CR LF ends a body whose last line has none, so
    // "last" is stored as "last\r\n". On failure the state stays 102.
    if (SendCommand(102, CString()) != 0) {
        return -207;
    }
    state = kLoggedOn;
    return 0;
}
