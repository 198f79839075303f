/*
 * Implements CClientPOP3, a line-based POP3 client over its socket member. The object moves
 * through state: ConnectPOP3 opens the socket and reads the greeting (kConnected), and
 * CheckUserAccount and CheckUserPassword send USER and PASS to reach kLoggedOn. Session commands
 * go through RunSessionCommand, which checks the state, reconnects with the stored server, user
 * and password when the socket reports no connection, sends the command, and judges the first
 * reply line by a leading '+'. Multi-line answers are then read line by line with ReceiveData up
 * to a lone "." line. Failures are negative codes, logged with secrets masked. ClosePOP3 sends
 * QUIT and resets the state, and the destructor and move assignment call it on a live connection.
 */
#include "mailnet/client_pop3.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mailnet/pop3_dialect.h"
#include "mailnet/pop3_save_file.h"
#include "platform/base/integer_text.h"
#include "platform/kernel/message_thread.h"
#include "tracelog/secret_mask.h"

namespace {

// '.' is a separator too, so a dot inside a reply word also splits it.
constexpr const char* kSeparators = " .\t\r\n";
// The first reply line of TOP and RETR is read into the reply buffer with one byte more than the
// other reads; the buffer holds that byte too.
constexpr int kFirstLineSize = CClientPOP3::kReplyBufferSize + 1;

// Words of `text` split on any of `separators` (empty words skipped), as a tokenizer gives them.
std::vector<std::string_view> Words(std::string_view text, std::string_view separators) {
    std::vector<std::string_view> words;
    size_t pos = 0;
    // Example: "+OK 2 320\r\n" gives {"+OK", "2", "320"}. When find_first_of finds nothing, end is
    // npos, the last word runs to the end, and the next find_first_not_of from npos ends the loop.
    while ((pos = text.find_first_not_of(separators, pos)) != std::string_view::npos) {
        size_t end = text.find_first_of(separators, pos);
        words.push_back(text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos));
        pos = end;
    }
    return words;
}

// One failure line, formatted printf-style and written with its secrets masked to the log of this
// build (pop3_dialect.h).
__attribute__((format(printf, 1, 2))) void Log(const char* format, ...) {
    // Messages longer than 4095 characters are cut off by vsnprintf.
    char message[4096] = "";
    va_list arguments;
    va_start(arguments, format);
    // A negative result means formatting failed, so an empty line is logged rather than whatever
    // the buffer holds.
    if (std::vsnprintf(message, sizeof message, format, arguments) < 0) {
        message[0] = '\0';
    }
    va_end(arguments);
    try {
        quillet::pop3::WriteLine(kaldera::tracelog::MaskSecrets(message).c_str());
    } catch (const std::bad_alloc&) {
        // Out of memory: the line is lost, as any line the log cannot write.
    }
}

// User names and passwords with CR or LF are refused, since they would end the command line early
// and start another.
bool HasLineBreak(const char* text) {
    return std::strpbrk(text, "\r\n") != nullptr;
}

CString Format(const char* format, int a) {
    CString text;
    text.Format(format, a);
    return text;
}

// The first line (at most 255 characters, without its line end) of `path`, or "" when unreadable.
std::string FirstLineOf(const char* path) {
    // The "e" mode flag opens the file close-on-exec.
    std::FILE* file = std::fopen(path, "rbe");
    if (file == nullptr) {
        return {};
    }
    char line[256] = {};
    // Reads at most 255 characters; a longer first line is cut.
    if (std::fgets(line, sizeof line, file) == nullptr) {
        line[0] = '\0';
    }
    std::fclose(file);
    std::string text = line;
    // Line ends are stripped so the text compares with the reply line after TrimRight in
    // SaveMessage.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    return text;
}

}  // namespace

// hNotify is the target of the progress messages posted by OnSaveMessage; 0 turns them off.
CClientPOP3::CClientPOP3(DWORD hNotify) : state(kNotConnected), notifyWindow(hNotify) {}

// The source is left kNotConnected, so its destructor does not send QUIT over the socket it no
// longer owns.
CClientPOP3::CClientPOP3(CClientPOP3&& other) noexcept
    : state(std::exchange(other.state, kNotConnected)),
      notifyWindow(other.notifyWindow),
      server(std::move(other.server)),
      user(std::move(other.user)),
      password(std::move(other.password)),
      lastResponse(std::move(other.lastResponse)),
      socket(std::move(other.socket)) {}

CClientPOP3& CClientPOP3::operator=(CClientPOP3&& other) noexcept {
    if (this != &other) {
        // The current connection is quit before it is replaced by the incoming one.
        if (state != kNotConnected) {
            ClosePOP3();
        }
        state = std::exchange(other.state, kNotConnected);
        notifyWindow = other.notifyWindow;
        server = std::move(other.server);
        user = std::move(other.user);
        password = std::move(other.password);
        lastResponse = std::move(other.lastResponse);
        socket = std::move(other.socket);
    }
    return *this;
}

CClientPOP3::~CClientPOP3() {
    if (state != kNotConnected) {
        ClosePOP3();
    }
}

// Returns the SendAll result (bytes sent), -100 when not connected, or -108 when sending fails.
int CClientPOP3::SendCommand(CString& command) {
    if (state != kConnected && state != kLoggedOn) {
        Log("POP3:: SendCommand(), Server =%s. Not connect to server", server.GetString());
        return -100;
    }
    int sent = socket.SendAll(command.GetString(), command.GetLength(), 0);
    if (sent < 0) {
        Log("POP3:: SendCommand(), Server = %s, Socket send data fail", server.GetString());
        return -108;
    }
    return sent;
}

// With judge set, this reads a status line: it stores the line in lastResponse and returns 0 when
// it starts with '+', else -109. Without judge, it returns the raw byte count, where 0 means the
// connection closed. Status reads are also allowed in kConnected for the greeting, USER and PASS;
// data reads need kLoggedOn.
int CClientPOP3::ReadReply(char* buf, int size, int timeoutSec, bool judge) {
    const char* operation = judge ? "GetResponseCode" : "ReceiveData";
    bool allowed = judge ? (state == kConnected || state == kLoggedOn) : state == kLoggedOn;
    if (!allowed) {
        Log("POP3:: %s(), Server = %s. Not connect to server", operation, server.GetString());
        return -100;
    }
    if (buf == nullptr || size < 1) {
        return -109;
    }
    // The buffer is zeroed first, so a failed read leaves it empty. SaveMessage relies on this to
    // tell a failed read from a negative reply.
    std::memset(buf, 0, static_cast<size_t>(size));
    int got = socket.ReceiveLine(buf, size, timeoutSec);
    // A ReceiveLine result of -2 is the timeout and is reported as -101; any other negative result
    // is -109.
    if (got == -2) {
        Log("POP3:: %s(), Server = %s. Recv time out", operation, server.GetString());
        return -101;
    }
    if (got < 0) {
        Log("POP3:: %s(), Server = %s. Socket recv data fail", operation, server.GetString());
        return -109;
    }
    if (!judge) {
        return got;
    }
    lastResponse = CString(buf, got);
    // An empty line and a "-ERR ..." line both give -109.
    if (got == 0 || buf[0] != '+') {
        Log("POP3:: GetResponseCode(), Fail. Server = %s. Response=%s", server.GetString(),
            lastResponse.GetString());
        return -109;
    }
    return 0;
}

int CClientPOP3::GetResponseCode(char* buf, int size, int timeoutSec) {
    return ReadReply(buf, size, timeoutSec, true);
}

int CClientPOP3::ReceiveData(char* buf, int size, int timeoutSec) {
    return ReadReply(buf, size, timeoutSec, false);
}

// Matches LOCK or LOCKED as a whole word, in any case. Example: "-ERR mailbox locked" splits into
// "-ERR", "mailbox", "locked" and returns 1; only the LOCKED form is logged.
int CClientPOP3::IsUserAccountLocked(char* reply) {
    if (reply == nullptr) {
        return 0;
    }
    for (std::string_view word : Words(reply, kSeparators)) {
        CString upper{std::string(word)};
        upper.MakeUpper();
        if (upper == "LOCK") {
            return 1;
        }
        if (upper == "LOCKED") {
            Log("POP3:: IsUserAccountLocked(), Success End. Account is locked");
            return 1;
        }
    }
    return 0;
}

int CClientPOP3::ConnectPOP3(const char* serverName) {
    if (serverName == nullptr) {
        Log("POP3:: ConnectPOP3(), Fail. Server is empty");
        return -103;
    }
    try {
        std::string host = serverName;  // may point into this->server, which ClosePOP3 leaves alone
        ClosePOP3();
        // Bytes left from an earlier connection are dropped so the greeting read is the new
        // server's.
        socket.ClearReceiveBuffer();
        server = host.c_str();
        if (!socket.Create(AF_INET, SOCK_STREAM)) {
            Log("POP3:: ConnectPOP3(), Fail. Create socket, Server = %s", server.GetString());
            return -102;
        }
        if (!socket.Connect(server, kPort)) {
            Log("POP3:: ConnectPOP3(), Fail. Connect server=%s", server.GetString());
            // Closing here leaves state kNotConnected, as set by ClosePOP3 above.
            socket.Close();
            return -104;
        }
        // kConnected must be set first, or GetResponseCode refuses to read the greeting.
        state = kConnected;
        char reply[kReplyBufferSize];
        if (GetResponseCode(reply, sizeof reply, kReplyWaitSec) == 0) {
            return 0;
        }
        Log("POP3:: ConnectPOP3(), Fail. Server = %s, Response = %s", server.GetString(),
            lastResponse.GetString());
        // A negative greeting still gets a QUIT before the socket closes.
        ClosePOP3();
        return -104;
    } catch (const std::exception&) {
        Log("POP3:: ConnectPOP3(), Fail. Server = %s, Exception", server.GetString());
        return -122;
    }
}

int CClientPOP3::ConnectPOP3(const char* serverName, const char* userName, const char* pass) {
    try {
        // Copies first: the arguments may be this object's own fields (ReConnectPOP3).
        std::string host = serverName ? serverName : "";
        std::string account = userName ? userName : "";
        std::string secret = pass ? pass : "";
        // The credentials are stored before connecting, so ReConnectPOP3 can repeat the logon
        // later even if this one fails midway.
        server = host.c_str();
        user = account.c_str();
        password = secret.c_str();
        // A null server name is passed on as null, so the single-argument ConnectPOP3 returns
        // -103.
        int result = ConnectPOP3(serverName ? host.c_str() : nullptr);
        if (result != 0) {
            Log("POP3:: ConnectPOP3(), Fail. User = %s, Server = %s", account.c_str(), host.c_str());
            return result;
        }
        result = CheckUserAccount(userName ? account.c_str() : nullptr);
        if (result != 0) {
            Log("POP3:: ConnectPOP3(), Fail. User = %s is invalid on %s", account.c_str(), host.c_str());
            socket.Close();
            return result;
        }
        result = CheckUserPassword(pass ? secret.c_str() : nullptr);
        if (result != 0) {
            Log("POP3:: ConnectPOP3(), Fail. User = %s, p_code = %s invalid", account.c_str(),
                std::string(kaldera::tracelog::kMaskedSecret).c_str());
            socket.Close();
            return result;
        }
        return 0;
    } catch (const std::exception&) {
        Log("POP3:: ConnectPOP3(), Fail. Server = %s, Exception", server.GetString());
        return -122;
    }
}

// Returns -106 for a null name, a line break, a failed send or a negative reply, -110 when the
// reply mentions a lock, and -100 unless in kConnected (so not once logged on).
int CClientPOP3::CheckUserAccount(const char* userName) {
    if (userName == nullptr) {
        Log("POP3:: CheckUserAccount(), Fail. szUser is NULL");
        return -106;
    }
    if (state != kConnected) {
        Log("POP3:: CheckUserAccount(), Fail. User = %s. Not connect to server", userName);
        return -100;
    }
    if (HasLineBreak(userName)) {
        Log("POP3:: CheckUserAccount(), Fail. User name holds a line break");
        return -106;
    }
    socket.ClearReceiveBuffer();
    user = userName;
    CString command;
    command.Format("USER %s\r\n", userName);
    if (SendCommand(command) < 0) {
        return -106;
    }
    char reply[kReplyBufferSize];
    if (GetResponseCode(reply, sizeof reply, kReplyWaitSec) == 0) {
        return 0;
    }
    // reply holds the failing line, or is empty after a failed read, which then gives -106.
    return IsUserAccountLocked(reply) ? -110 : -106;
}

int CClientPOP3::CheckUserPassword(const char* pass) {
    if (pass == nullptr) {
        Log("POP3:: CheckUserPassword(). Fail. User = %s, Password is empty", user.GetString());
        return -107;
    }
    if (state != kConnected) {
        Log("POP3:: CheckUserPassword(). Fail. User = %s. Not connect to server", user.GetString());
        return -100;
    }
    if (HasLineBreak(pass)) {
        Log("POP3:: CheckUserPassword(). Fail. User = %s, Password holds a line break", user.GetString());
        return -107;
    }
    socket.ClearReceiveBuffer();
    // Kept for ReConnectPOP3.
    password = pass;
    CString command;
    command.Format("PASS %s\r\n", pass);
    if (SendCommand(command) < 0) {
        return -107;
    }
    char reply[kReplyBufferSize];
    int result = GetResponseCode(reply, sizeof reply, kReplyWaitSec);
    if (result == 0) {
        // Only an accepted PASS moves the state to kLoggedOn, which session commands and
        // ReceiveData need.
        state = kLoggedOn;
        return 0;
    }
    // A timeout is reported as a password failure (-107), not as -101.
    if (result == -101) {
        Log("POP3:: CheckUserPassword(). User = %s. Recv password time out", user.GetString());
        return -107;
    }
    return IsUserAccountLocked(reply) ? -110 : -107;
}

// A zero sendFailure or replyFailure passes the underlying code through. Example: SaveMessage
// passes 0, 0, so a "-ERR" reply reaches it as -109. A reply timeout is always -101.
int CClientPOP3::RunSessionCommand(const char* operation, const CString& command, int sendFailure,
                                   int replyFailure, char* reply, int replySize) {
    if (state != kLoggedOn) {
        Log("POP3:: %s(), User = %s. Not logon to server", operation, user.GetString());
        return -100;
    }
    // ReConnectPOP3 closes, then logs on again with the stored credentials, which ends in
    // kLoggedOn on success.
    if (!socket.IsConnected() && ReConnectPOP3() != 0) {
        Log("POP3:: %s(), User = %s. No connection", operation, user.GetString());
        return -100;
    }
    // Drops leftover bytes, so the status line read next answers this command.
    socket.ClearReceiveBuffer();
    // SendCommand takes a non-const reference, hence the copy.
    CString text = command;
    int sent = SendCommand(text);
    if (sent == -100) {
        Log("POP3:: %s(), User = %s. No connection", operation, user.GetString());
        return sendFailure ? sendFailure : sent;
    }
    if (sent < 0) {
        Log("POP3:: %s(), User = %s. Socket sending fail", operation, user.GetString());
        return sendFailure ? sendFailure : sent;
    }
    int result = GetResponseCode(reply, replySize, kReplyWaitSec);
    if (result == -101) {
        Log("POP3:: %s(), User = %s. Recv time out", operation, user.GetString());
        return -101;
    }
    if (result != 0) {
        Log("POP3:: %s(), User = %s. Response = %s", operation, user.GetString(), lastResponse.GetString());
        return replyFailure ? replyFailure : result;
    }
    return 0;
}

// Sends STAT. Example: "+OK 2 320" parses words[1] "2" into *count; a missing or non-digit count
// gives -111.
int CClientPOP3::GetMessageNumber(int* count) {
    int ignored = 0;
    // With a null count, the results go to a local and are dropped.
    int& number = count ? *count : ignored;
    number = 0;
    try {
        char reply[kReplyBufferSize];
        int result = RunSessionCommand("GetMessageNumber", quillet::pop3::kStatCommand, -111, -111, reply,
                                       sizeof reply);
        if (result != 0) {
            return result;
        }
        std::vector<std::string_view> words = Words(reply, kSeparators);
        if (words.size() < 2) {
            Log("POP3:: GetMessageNumber(), User = %s. Response = %s", user.GetString(), reply);
            return -111;
        }
        // RFC 1939: digits only; any other word is no count, neither 0 nor the number it starts with.
        const std::optional<int> stated = kaldera::ParseNonNegative<int>(words[1]);
        if (!stated) {
            Log("POP3:: GetMessageNumber(), User = %s. Response = %s", user.GetString(), reply);
            return -111;
        }
        // The count is stored before the size word is checked, so a reply without a size gives
        // -111 with *count already set.
        number = *stated;
        if (words.size() < 3) {
            Log("POP3:: GetMessageNumber(), User = %s. Response = %s", user.GetString(), reply);
            return -111;
        }
        return 0;
    } catch (const std::exception&) {
        Log("POP3:: GetMessageNumber(), User = %s, Exception", user.GetString());
        return -122;
    }
}

// Sends LIST n. Example: "+OK 1 120" gives *size = 120 from words[2]; all failures are -112.
int CClientPOP3::GetMessageSize(int n, long* size) {
    long ignored = 0;
    long& bytes = size ? *size : ignored;
    bytes = 0;
    try {
        char reply[kReplyBufferSize];
        int result =
            RunSessionCommand("GetMessageSize", Format("LIST %d\r\n", n), -112, -112, reply, sizeof reply);
        if (result != 0) {
            return result;
        }
        std::vector<std::string_view> words = Words(reply, kSeparators);
        if (words.size() < 3) {
            Log("POP3:: GetMessageSize(), User = %s. Response = %s", user.GetString(), reply);
            return -112;
        }
        const std::optional<long> stated = kaldera::ParseNonNegative<long>(words[2]);
        if (!stated) {
            Log("POP3:: GetMessageSize(), User = %s. Response = %s", user.GetString(), reply);
            return -112;
        }
        bytes = *stated;
        return 0;
    } catch (const std::exception&) {
        Log("POP3:: GetMessageSize(), User = %s, Exception", user.GetString());
        return -122;
    }
}

int CClientPOP3::DeleteMessage(int n) {
    try {
        char reply[kReplyBufferSize];
        return RunSessionCommand("DeleteMessage", Format("DELE %d\r\n", n), -113, -113, reply, sizeof reply);
    } catch (const std::exception&) {
        Log("POP3:: DeleteMessage(), User = %s, Exception", user.GetString());
        return -122;
    }
}

int CClientPOP3::ResetDelete(int n) {
    try {
        char reply[kReplyBufferSize];
        return RunSessionCommand("ResetDelete", Format("RSET %d\r\n", n), -114, -114, reply, sizeof reply);
    } catch (const std::exception&) {
        Log("POP3:: ResetDelete(), User = %s, Exception", user.GetString());
        return -122;
    }
}

int CClientPOP3::IsConnectionAlive() {
    try {
        char reply[kReplyBufferSize];
        // NOOP returns 0 while the session answers. replyFailure 0 lets a negative reply come back
        // as -109, and a send failure is -108.
        return RunSessionCommand("IsConnectionAlive", "NOOP \r\n", -108, 0, reply, sizeof reply);
    } catch (const std::exception&) {
        Log("POP3:: IsConnectionAlive(), User = %s, Exception", user.GetString());
        return -122;
    }
}

// Sends TOP, then collects the reply lines into *text up to and including the lone "." line.
// Dot-doubled lines are kept as sent, and the answer is capped at kMaxTopText bytes.
int CClientPOP3::GetMessageTop(int n, int lines, CString* text) {
    CString ignored;
    CString& out = text ? *text : ignored;
    out.Empty();
    try {
        char reply[kFirstLineSize];
        CString command;
        command.Format("TOP %d %d\r\n", n, lines);
        int result = RunSessionCommand("GetMessageTop", command, -120, -121, reply, sizeof reply);
        if (result != 0) {
            return result;
        }
        bool atLineStart = true;
        for (;;) {
            // Data reads pass kReplyBufferSize, one byte less than the buffer holds.
            int got = ReceiveData(reply, kReplyBufferSize, kReplyWaitSec);
            if (got == 0) {
                Log("POP3:: GetMessageTop(), Fail. User = %s, Closed before the end of the message",
                    user.GetString());
                return kMessageCut;  // *text keeps what came
            }
            if (got < 0) {
                Log("POP3:: GetMessageTop(), User = %s. Recv data fail", user.GetString());
                return -121;
            }
            // The check is written as a subtraction so that adding got to the length cannot
            // overflow.
            if (out.GetLength() > kMaxTopText - got) {
                Log("POP3:: GetMessageTop(), Fail. User = %s, Answer longer than %d bytes", user.GetString(),
                    kMaxTopText);
                return -121;
            }
            out += CString(reply, got);
            // The end line counts only at the start of a line, so a long line read in pieces whose
            // last piece is ".\r\n" does not end the answer.
            if (atLineStart && got == 3 && std::memcmp(reply, ".\r\n", 3) == 0) {
                return 0;
            }
            atLineStart = reply[got - 1] == '\n';
        }
    } catch (const std::exception&) {
        Log("POP3:: GetMessageTop(), User = %s, Exception", user.GetString());
        return -122;
    }
}

// Sends RETR n and writes the reply into file, taking the doubled dot off lines that start with
// one and posting progress through OnSaveMessage. After maxBytes bytes (0 means no limit), the
// file is finished and the rest is read and dropped.
int CClientPOP3::SaveMessage(int n, const char* file, long maxBytes) {
    try {
        if (file == nullptr) {
            Log("POP3:: SaveMessage(), Fail[%x]. User = %s, Open File= %s", EINVAL, user.GetString(), "");
            return -117;
        }
        // Read before RETR so the file's current first line can be compared with the reply.
        const std::string savedFirstLine = FirstLineOf(file);
        char reply[kFirstLineSize];
        int result = RunSessionCommand("SaveMessage", Format("RETR %d\r\n", n), 0, 0, reply, sizeof reply);
        // result -109 with a non-empty buffer not starting with '+' means the server refused the
        // message; an empty buffer means the read itself failed, so the code is passed on.
        if (result == -109 && reply[0] != '\0' && reply[0] != '+') {
            return -116;  // a negative reply (a failed read leaves the buffer empty)
        }
        if (result != 0) {
            return result;
        }
        // A file whose first line is this reply ("+OK <size> octets") may hold this message already:
        // it is compared and left untouched when it does (only the same bytes count, not the size).
        CString firstLine = lastResponse;
        firstLine.TrimRight("\r\n");
        quillet::pop3::SaveFile out(file,
                                    firstLine.Find("octets") >= 0 && firstLine == savedFirstLine.c_str());
        // Whatever becomes of the file, the message is read to its end line, so the next command meets
        // its own reply.
        bool writing = out.Open();
        if (!writing) {
            Log("POP3:: SaveMessage(), Fail[%x]. User = %s, Open File= %s", static_cast<unsigned>(errno),
                user.GetString(), file);
            // The failure is recorded, but the loop below still drains the message.
            result = -117;
        } else if (!out.Put(lastResponse.GetString(), static_cast<size_t>(lastResponse.GetLength()))) {
            out.Abandon();
            result = -118;
            writing = false;
        }
        long written = 0;
        bool atLineStart = true;
        for (;;) {
            int got = ReceiveData(reply, kReplyBufferSize, kReplyWaitSec);
            if (got <= 0) {
                // Cut short: the file stays as it was before, so no partial message looks complete.
                out.Abandon();
                if (got == 0) {
                    Log("POP3:: SaveMessage(), Fail. User = %s, Closed before the end of the message",
                        user.GetString());
                    return kMessageCut;
                }
                if (got == -101) {
                    return -101;
                }
                Log("POP3:: SaveMessage(), Fail. User = %s, Socket recv data", user.GetString());
                return -116;
            }
            bool lineStart = atLineStart;
            atLineStart = reply[got - 1] == '\n';
            // Called for each received piece while writing, with the byte count so far; any result
            // but 1 stops the writing.
            if (writing && OnSaveMessage(written) != 1) {
                Log("POP3:: SaveMessage(), Fail User = %s. Notify caller fail", user.GetString());
                out.Abandon();
                result = -118;
                writing = false;
            }
            if (lineStart && got == 3 && std::memcmp(reply, ".\r\n", 3) == 0) {
                // An earlier -117 or -118 stays in result even though the message was read
                // through.
                return out.Finish() ? result : -118;
            }
            if (!writing) {
                continue;
            }
            const char* data = reply;
            size_t length = static_cast<size_t>(got);
            // Example: a received "..x\r\n" is written as ".x\r\n".
            if (lineStart && reply[0] == '.') {
                ++data;  // a line that began with a dot was sent with a second one
                --length;
            }
            if (!out.Put(data, length)) {
                out.Abandon();
                result = -118;
                writing = false;
                continue;
            }
            written += static_cast<long>(length);
            // Example: with maxBytes 1000, writing stops after the piece that brings written to
            // 1000 or more, so the file may hold slightly more than maxBytes.
            if (maxBytes != 0 && written >= maxBytes) {
                if (!out.Finish()) {
                    result = -118;
                }
                writing = false;
            }
        }
    } catch (const std::exception&) {
        Log("POP3:: SaveMessage(), User = %s, Exception", user.GetString());
        return -122;
    }
}

// Posts the bytes written so far as the LPARAM. It always returns 1, so it never stops a save.
int CClientPOP3::OnSaveMessage(long bytes) {
    if (notifyWindow != 0) {
        (void)kaldera::kernel::PostThreadMessage(notifyWindow, kSaveProgressMessage, 0,
                                                 static_cast<LPARAM>(bytes));
    }
    return 1;
}

int CClientPOP3::ReConnectPOP3() {
    // ClosePOP3 leaves server, user and password in place, so they are still available below.
    ClosePOP3();
    if (server.IsEmpty() || user.IsEmpty() || password.IsEmpty()) {
        Log("POP3:: ReConnectPOP3(), Fail. Server or User or Pass is empty");
        return -103;
    }
    // These are this object's own fields; the three-argument ConnectPOP3 copies them before
    // assigning.
    if (ConnectPOP3(server, user, password) == 0) {
        return 0;
    }
    Log("POP3:: ReConnectPOP3(), Fail User = %s, Connec to server fail", user.GetString());
    return -105;
}

// QUIT is sent only on a live session, and its reply is read but ignored. Every path ends in
// kNotConnected.
int CClientPOP3::ClosePOP3() {
    try {
        if (state == kConnected || state == kLoggedOn) {
            socket.ClearReceiveBuffer();
            CString quit = quillet::pop3::kQuitCommand;
            if (SendCommand(quit) >= 0) {
                char reply[kReplyBufferSize];
                (void)GetResponseCode(reply, sizeof reply, kReplyWaitSec);
            }
        }
        if (state != kNotConnected) {
            socket.Close();
        }
        state = kNotConnected;
        return 0;
    } catch (const std::exception&) {
        Log("POP3:: ClosePOP3(), Fail. Server = %s, Exception", server.GetString());
        socket.Close();
        state = kNotConnected;
        return -122;
    }
}

// Closes the socket without sending QUIT or waiting for a reply.
int CClientPOP3::AbortClosePOP3() {
    if (state != kNotConnected) {
        socket.Close();
    }
    state = kNotConnected;
    return 0;
}

// Yields the last status line read, including one that was judged a failure.
int CClientPOP3::GetLastServerResponse(CString* text) {
    if (text != nullptr) {
        *text = lastResponse;
    }
    return 0;
}
