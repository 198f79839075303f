#include "mailnet/client_pop3.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "mailnet/library_log.h"
#include "mailnet/testing/scripted_peer.h"
#include "platform/base/locations.h"
#include "platform/kernel/message_thread.h"
#include "tests/support/hostile_text.h"
#include "tests/support/peers/dovecot.h"
#include "tests/support/test_support.h"

using namespace quillet::testing;
using namespace std::chrono_literals;
using kaldera::test::ReadFile;
using kaldera::test::TempRoot;
using kaldera::test::WriteFile;

namespace {

class Pop3 : public CClientPOP3 {
public:
    using CClientPOP3::CClientPOP3;
    int State() const { return state; }
    int SocketFd() const { return socket.socket; }
    // True once bytes wait in the socket (at most 10 s).
    bool DataArrives() { return socket.WaitForReceive(10, 0) == 0; }
    // Reads and drops whatever the server sent until it closed the connection (its farewell line).
    void DrainUntilClosed() {
        for (int i = 0; i < 500 && socket.WaitForReceive(0, 20000) == 0 && socket.IsDataWaiting(); ++i) {
            socket.ClearReceiveBuffer();
        }
    }
};

// A private root with the folder of the library's diagnostic log.
struct LogRoot {
    TempRoot root;
    LogRoot() { kaldera::MakeDirectories(kaldera::TraceLogDirectory()); }
    std::string DiagnosticLog() const {
        std::time_t now = std::time(nullptr);
        std::tm local{};
        ::localtime_r(&now, &local);
        return ReadFile(quillet::LibraryLogFileName(quillet::LibraryLogPrefix(), local));
    }
};

// Greeting, USER and PASS accepted, then `session`, then QUIT answered.
std::vector<Step> LoggedOn(std::vector<Step> session) {
    std::vector<Step> script = {Send("+OK ready\r\n"), ExpectLine(), Send("+OK\r\n"), ExpectLine(),
                                Send("+OK in\r\n")};
    script.insert(script.end(), session.begin(), session.end());
    script.push_back(ExpectLine());
    script.push_back(Send("+OK bye\r\n"));
    return script;
}

// What one command did against a server that logged the client on and answered it with a reply.
struct Answered {
    std::string commandLine;  // the line the server received for the command
    bool logged = false;      // the diagnostic log holds the command's "Response = " failure line
};

// Logs on to a server that answers the next command with `reply`, runs `command` (a call of
// `operation`) and closes.
Answered AnswerWith(const std::string& reply, const char* operation,
                    const std::function<void(Pop3&)>& command) {
    LogRoot log;
    ScriptedPeer peer(110, LoggedOn({ExpectLine(), Send(reply)}));
    {
        Pop3 client;
        EXPECT_EQ(client.ConnectPOP3("127.0.0.1", "u", "p"), 0);
        command(client);
        EXPECT_EQ(client.ClosePOP3(), 0);
    }
    const std::vector<std::string> lines = peer.Lines();
    const std::string failure = std::string("POP3:: ") + operation + "(), User = u. Response = ";
    return {lines.size() > 2 ? lines[2] : std::string(),
            log.DiagnosticLog().find(failure) != std::string::npos};
}

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        lines.push_back(text.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
        pos = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

// Python's poplib reading the same mailbox: what a second, independent client sees.
struct PoplibView {
    int count = -1;
    std::vector<long> sizes;
    std::string top1;                // TOP 1 2 as lines joined with CR LF, plus the final ".\r\n"
    std::vector<std::string> saved;  // "+OK ... octets\r\n" + the message, dot-unstuffed, CR LF lines
};

PoplibView ReadWithPoplib(const std::string& dir, const std::string& user, const std::string& pass) {
    std::string script = dir + "/oracle.py";
    WriteFile(script, R"PY(
import poplib, sys
poplib._MAXLINE = 1 << 20
out_dir, user, password = sys.argv[1:4]
p = poplib.POP3('127.0.0.1', 110)
p.user(user)
p.pass_(password)
count, size = p.stat()
with open(out_dir + '/stat', 'w') as f:
    f.write('%d\n' % count)
with open(out_dir + '/list', 'w') as f:
    for entry in p.list()[1]:
        f.write(entry.decode().split()[1] + '\n')
if count:
    resp, lines, _ = p.top(1, 2)
    with open(out_dir + '/top1', 'wb') as f:
        f.write(b''.join(l + b'\r\n' for l in lines) + b'.\r\n')
for i in range(1, count + 1):
    resp, lines, _ = p.retr(i)
    with open(out_dir + '/retr%d' % i, 'wb') as f:
        f.write(resp + b'\r\n' + b''.join(l + b'\r\n' for l in lines))
p.quit()
)PY");
    PoplibView view;
    std::string command = "/usr/bin/python3 " + script + " " + dir + " " + user + " " + pass;
    if (std::system(command.c_str()) != 0) {
        return view;
    }
    view.count = std::atoi(ReadFile(dir + "/stat").c_str());
    for (const std::string& line : SplitLines(ReadFile(dir + "/list"))) {
        view.sizes.push_back(std::atol(line.c_str()));
    }
    view.top1 = ReadFile(dir + "/top1");
    for (int i = 1; i <= view.count; ++i) {
        view.saved.push_back(ReadFile(dir + "/retr" + std::to_string(i)));
    }
    return view;
}

// A modification time long past, so that any write to a file shows in its time.
constexpr std::time_t kOldTime = 1000000000;

void SetOldTime(const std::string& path) {
    const timespec times[2] = {{kOldTime, 0}, {kOldTime, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

std::time_t ModifiedAt(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_mtim.tv_sec : -1;
}

#define REQUIRE_DOVECOT()    \
    KALDERA_REQUIRE_NETNS(); \
    KALDERA_REQUIRE_PROGRAM("dovecot")

const std::string kMessage1 =
    "From: a@example.org\r\nTo: alice@example.org\r\nSubject: one\r\n\r\nfirst body\r\nsecond\r\n";
const std::string kMessage2 =
    "From: b@example.org\r\nSubject: dots\r\n\r\n.starts with a dot\r\n..two dots\r\n.\r\nafter lone dot\r\n";

std::string LargeMessage() {
    std::string text = "From: c@example.org\r\nSubject: large\r\n\r\n";
    text += std::string(7000, 'L') + "\r\n";  // longer than every reply buffer
    for (int i = 0; i < 2000; ++i) {
        text += "line " + std::to_string(i) + " of the large message\r\n";
    }
    return text;
}

}  // namespace

// The new files of saves left in `folder` (none when every save put its file in place or removed it).
std::string LeftBeside(const std::string& folder) {
    std::string left;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (entry.path().filename().string().find(".part-") != std::string::npos) {
            left += entry.path().string() + " ";
        }
    }
    return left;
}

TEST(ClientPOP3, SessionAgainstDovecotMatchesPoplib) {
    REQUIRE_DOVECOT();
    LogRoot log;
    kaldera::test::DovecotPeer server(log.root.Path("dovecot"), {{"alice", "secret"}});
    server.AddMessage("alice", kMessage1);
    server.AddMessage("alice", kMessage2);
    server.AddMessage("alice", LargeMessage());
    ASSERT_TRUE(server.Start()) << server.Log();
    const std::string oracleDir = log.root.Path("oracle");
    kaldera::MakeDirectories(oracleDir);
    PoplibView oracle = ReadWithPoplib(oracleDir, "alice", "secret");
    ASSERT_EQ(oracle.count, 3) << server.Log();

    Pop3 client;
    ASSERT_EQ(client.ConnectPOP3("127.0.0.1", "alice", "secret"), 0);
    EXPECT_EQ(client.State(), 102);
    int count = -1;
    EXPECT_EQ(client.GetMessageNumber(&count), 0);
    EXPECT_EQ(count, 3);
    for (int i = 1; i <= 3; ++i) {
        long size = -1;
        EXPECT_EQ(client.GetMessageSize(i, &size), 0);
        EXPECT_EQ(size, oracle.sizes[static_cast<size_t>(i - 1)]) << i;
    }
    CString top;
    EXPECT_EQ(client.GetMessageTop(1, 2, &top), 0);
    EXPECT_EQ(top.str(), oracle.top1);

    for (int i = 1; i <= 3; ++i) {
        std::string file = log.root.Path("saved" + std::to_string(i) + ".eml");
        EXPECT_EQ(client.SaveMessage(i, file.c_str(), 0), 0);
        EXPECT_EQ(ReadFile(file), oracle.saved[static_cast<size_t>(i - 1)]) << i;
    }
    // Saved before: the file holds this very message and is not written again (its time stays); the
    // whole message is still read, so the next command meets its own reply. The large message is
    // far more than one segment, so a drain before the next command cannot hide unread lines.
    const std::string large = log.root.Path("saved3.eml");
    SetOldTime(large);
    EXPECT_EQ(client.SaveMessage(3, large.c_str(), 0), 0);
    EXPECT_EQ(ReadFile(large), oracle.saved[2]);
    EXPECT_EQ(ModifiedAt(large), kOldTime);
    EXPECT_EQ(client.GetMessageNumber(&count), 0);
    EXPECT_EQ(count, 3);
    // The same first line ("+OK <n> octets") with other bytes is not this message: an earlier save with
    // something after it, one cut short, and another message of the same size are each made whole.
    const std::string again = log.root.Path("saved1.eml");
    const std::string sameSize =
        "+OK " + std::to_string(kMessage1.size()) + " octets\r\n" + std::string(kMessage1.size(), 'z');
    // The new content takes the old file's place whole: its mode stays, a link to it stays a link,
    // and nothing is left beside it.
    const std::string link = log.root.Path("link.eml");
    std::filesystem::create_symlink(again, link);
    for (const std::string& target : {again, link}) {
        for (const std::string& earlier :
             {oracle.saved[0] + "MARKER", oracle.saved[0].substr(0, oracle.saved[0].size() - 5), sameSize}) {
            WriteFile(again, earlier);
            ASSERT_EQ(::chmod(again.c_str(), 0640), 0);
            EXPECT_EQ(client.SaveMessage(1, target.c_str(), 0), 0);
            EXPECT_EQ(ReadFile(again), oracle.saved[0]);
            EXPECT_EQ(std::filesystem::status(again).permissions(), std::filesystem::perms(0640));
            EXPECT_TRUE(std::filesystem::is_symlink(link));
            EXPECT_EQ(client.IsConnectionAlive(), 0);
        }
    }
    EXPECT_EQ(LeftBeside(log.root.path()), "");

    // A save cut at its byte limit still reads the whole message: the next command is in step.
    std::string cut = log.root.Path("cut.eml");
    EXPECT_EQ(client.SaveMessage(3, cut.c_str(), 100), 0);
    std::string cutText = ReadFile(cut);
    EXPECT_LT(cutText.size(), 7200u);
    EXPECT_EQ(cutText, oracle.saved[2].substr(0, cutText.size()));
    EXPECT_EQ(client.GetMessageNumber(&count), 0);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(client.IsConnectionAlive(), 0);

    EXPECT_EQ(client.DeleteMessage(2), 0);
    EXPECT_EQ(client.GetMessageNumber(&count), 0);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(client.DeleteMessage(2), -113);  // already deleted
    EXPECT_EQ(client.GetMessageSize(99, nullptr), -112);
    EXPECT_EQ(client.GetMessageTop(99, 1, &top), -121);
    EXPECT_EQ(client.SaveMessage(99, log.root.Path("none.eml").c_str(), 0), -116);
    EXPECT_EQ(client.ResetDelete(3), 0);  // dovecot takes "RSET 3" as RSET
    EXPECT_EQ(client.GetMessageNumber(&count), 0);
    EXPECT_EQ(count, 3);
    CString last;
    EXPECT_EQ(client.GetLastServerResponse(&last), 0);
    EXPECT_EQ(last.Left(4), "+OK ");

    EXPECT_EQ(client.DeleteMessage(1), 0);
    EXPECT_EQ(client.ClosePOP3(), 0);  // QUIT commits the deletion
    EXPECT_EQ(client.State(), 100);
    PoplibView after = ReadWithPoplib(oracleDir, "alice", "secret");
    EXPECT_EQ(after.count, 2);
    EXPECT_EQ(after.saved[0], oracle.saved[1]);
    // The refusals above each left one "POP3:: " line in the diagnostic log.
    std::string diagnostic = log.DiagnosticLog();
    EXPECT_NE(diagnostic.find("POP3:: DeleteMessage(), User = alice. Response = -ERR"), std::string::npos)
        << diagnostic;
    EXPECT_NE(diagnostic.find("POP3:: GetMessageSize(), User = alice. Response = -ERR"), std::string::npos);
}

TEST(ClientPOP3, WrongPasswordAndUnknownUserAgainstDovecot) {
    REQUIRE_DOVECOT();
    LogRoot log;
    kaldera::test::DovecotPeer server(log.root.Path("dovecot"), {{"alice", "secret"}});
    ASSERT_TRUE(server.Start()) << server.Log();
    Pop3 client;
    EXPECT_EQ(client.ConnectPOP3("127.0.0.1", "alice", "wrong"), -107);
    EXPECT_EQ(client.State(), 101);  // the socket is closed, the state stays until the next connect or close
    EXPECT_EQ(client.SocketFd(), -1);
    EXPECT_EQ(client.ConnectPOP3("localhost", "nobody-here", "x"), -107);
    EXPECT_EQ(client.ClosePOP3(), 0);
    EXPECT_EQ(client.State(), 100);
    int count = 7;
    EXPECT_EQ(client.GetMessageNumber(&count), -100);
    EXPECT_EQ(count, 0);
    // An empty mailbox logs on and counts 0.
    EXPECT_EQ(client.ConnectPOP3("127.0.0.1", "alice", "secret"), 0);
    EXPECT_EQ(client.GetMessageNumber(&count), 0);
    EXPECT_EQ(count, 0);
    std::string diagnostic = log.DiagnosticLog();
    EXPECT_NE(diagnostic.find("POP3:: ConnectPOP3(), Fail. User = alice, p_code = **** invalid\r\n"),
              std::string::npos)
        << diagnostic;
}

// No log file the client writes holds the password: not a refused log-on against a real server, not
// a server reply that echoes the PASS command back.
TEST(ClientPOP3, NoPasswordReachesTheLog) {
    REQUIRE_DOVECOT();
    LogRoot log;
    const std::string secret = "Sesame-4711";
    {
        kaldera::test::DovecotPeer server(log.root.Path("dovecot"), {{"alice", "right"}});
        ASSERT_TRUE(server.Start()) << server.Log();
        Pop3 client;
        EXPECT_EQ(client.ConnectPOP3("127.0.0.1", "alice", secret.c_str()), -107);
        EXPECT_EQ(client.ClosePOP3(), 0);
    }
    {
        ScriptedPeer echo(110, {Send("+OK\r\n"), ExpectLine(), Send("+OK\r\n"), ExpectLine(),
                                Send("-ERR unknown: PASS " + secret + "\r\n")});
        Pop3 client;
        EXPECT_EQ(client.ConnectPOP3("127.0.0.1", "alice", secret.c_str()), -107);
        client.AbortClosePOP3();
    }
    const std::string diagnostic = log.DiagnosticLog();
    EXPECT_NE(diagnostic.find("p_code = **** invalid"), std::string::npos) << diagnostic;
    EXPECT_NE(diagnostic.find("Response=-ERR unknown: PASS ****"), std::string::npos) << diagnostic;
    int files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(kaldera::TraceLogDirectory())) {
        if (entry.is_regular_file()) {
            ++files;
            EXPECT_EQ(ReadFile(entry.path().string()).find(secret), std::string::npos) << entry.path();
        }
    }
    EXPECT_GE(files, 1);
}

TEST(ClientPOP3, ServerStoppedMidSessionIsReconnected) {
    REQUIRE_DOVECOT();
    LogRoot log;
    kaldera::test::DovecotPeer server(log.root.Path("dovecot"), {{"alice", "secret"}});
    server.AddMessage("alice", kMessage1);
    ASSERT_TRUE(server.Start()) << server.Log();
    Pop3 client;
    ASSERT_EQ(client.ConnectPOP3("127.0.0.1", "alice", "secret"), 0);
    int first = client.SocketFd();

    // Stopped and back: the next command finds the connection gone, logs on again and goes on.
    server.Stop();
    client.DrainUntilClosed();
    ASSERT_TRUE(server.Start()) << server.Log();
    int count = 0;
    EXPECT_EQ(client.GetMessageNumber(&count), 0);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(client.State(), 102);
    (void)first;

    // Stopped for good: the reconnect fails, the command gives -100 and the object is closed.
    server.Stop();
    client.DrainUntilClosed();
    EXPECT_EQ(client.GetMessageNumber(&count), -100);
    EXPECT_EQ(client.State(), 100);
    std::string diagnostic = log.DiagnosticLog();
    EXPECT_NE(diagnostic.find("POP3:: ReConnectPOP3(), Fail User = alice, Connec to server fail"),
              std::string::npos);
    EXPECT_NE(diagnostic.find("POP3:: GetMessageNumber(), User = alice. No connection"), std::string::npos);
}

TEST(ClientPOP3, StatReplies) {
    KALDERA_REQUIRE_NETNS();
    struct {
        std::string reply;
        int result, count;
    } cases[] = {
        {"+OK 2 320\r\n", 0, 2},
        {"+OK 2\r\n", -111, 2},
        {"+OK\r\n", -111, 0},
        {"-ERR no\r\n", -111, 0},
        {"+OK 2.5 1\r\n", 0, 2},
        {"+OK\t7\t9\r\n", 0, 7},
        {"+OK 0 0\r\n", 0, 0},
        {"+OK 2147483647 1\r\n", 0, 2147483647},
        // A count that is no number fails; it is never a count of 0 or of the digits it starts with.
        {"+OK x y\r\n", -111, 0},
        {"+OK three 300\r\n", -111, 0},
        {"+OK -3 300\r\n", -111, 0},
        {"+OK +3 300\r\n", -111, 0},
        {"+OK 3x 300\r\n", -111, 0},
        {"+OK 0x3 300\r\n", -111, 0},
        {"+OK 1e9 300\r\n", -111, 0},
        {"+OK \xEF\xBB\xBF"
         "3 300\r\n",
         -111, 0},
        {"+OK 2147483648 1\r\n", -111, 0},
        {"+OK 99999999999999 1\r\n", -111, 0},
        {"+OK 99999999999999999999 1\r\n", -111, 0},
        {"+OK x\r\n", -111, 0},
        {std::string("+OK 3\0 4\r\n", 10), -111, 3},
        {"+OK 5 " + std::string(9000, '9') + "\r\n", 0, 5},  // longer than the reply buffer
        {"\r\n", -111, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply.substr(0, 30));
        int count = -1;
        const Answered answered = AnswerWith(c.reply, "GetMessageNumber", [&](Pop3& client) {
            EXPECT_EQ(client.GetMessageNumber(&count), c.result);
        });
        EXPECT_EQ(count, c.count);
        EXPECT_EQ(answered.commandLine, "STAT \r\n");
        EXPECT_EQ(answered.logged, c.result != 0);
    }
}

// LIST's size: digits alone; any other word fails the command with the reply logged, the size 0.
TEST(ClientPOP3, ListReplies) {
    KALDERA_REQUIRE_NETNS();
    struct {
        std::string reply;
        int result;
        long size;
    } cases[] = {
        {"+OK 1 320\r\n", 0, 320},
        {"+OK 1 0\r\n", 0, 0},
        {"+OK 1 4294967296\r\n", 0, 4294967296L},  // over 4 GiB: a long holds it
        {"+OK 1 9223372036854775807\r\n", 0, 9223372036854775807L},
        {"+OK 1\r\n", -112, 0},
        {"-ERR no such message\r\n", -112, 0},
        {"+OK 1 x\r\n", -112, 0},
        {"+OK 1 -320\r\n", -112, 0},
        {"+OK 1 +320\r\n", -112, 0},
        {"+OK 1 320octets\r\n", -112, 0},
        {"+OK 1 0x140\r\n", -112, 0},
        {"+OK 1 9223372036854775808\r\n", -112, 0},
        {"+OK 1 99999999999999999999999\r\n", -112, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        long size = -1;
        const Answered answered = AnswerWith(c.reply, "GetMessageSize", [&](Pop3& client) {
            EXPECT_EQ(client.GetMessageSize(1, &size), c.result);
        });
        EXPECT_EQ(size, c.size);
        EXPECT_EQ(answered.commandLine, "LIST 1\r\n");
        EXPECT_EQ(answered.logged, c.result != 0);
    }
}

TEST(ClientPOP3, LogOnReplies) {
    KALDERA_REQUIRE_NETNS();
    struct {
        const char* name;
        std::vector<Step> script;
        int result, state;
    } cases[] = {
        {"locked password",
         {Send("+OK\r\n"), ExpectLine(), Send("+OK\r\n"), ExpectLine(),
          Send("-ERR [IN-USE] Mailbox LOCKED.\r\n")},
         -110,
         101},
        {"lock in use",
         {Send("+OK\r\n"), ExpectLine(), Send("+OK\r\n"), ExpectLine(),
          Send("-ERR lock held by another\r\n")},
         -110,
         101},
        {"bad password",
         {Send("+OK\r\n"), ExpectLine(), Send("+OK\r\n"), ExpectLine(), Send("-ERR blocked for now\r\n")},
         -107,
         101},
        {"locked user", {Send("+OK\r\n"), ExpectLine(), Send("-ERR user is locked\r\n")}, -110, 101},
        {"refused user", {Send("+OK\r\n"), ExpectLine(), Send("-ERR who\r\n")}, -106, 101},
        {"negative greeting", {Send("-ERR go away\r\n"), ExpectLine(), Send("+OK\r\n")}, -104, 100},
        {"garbage greeting", {Send("\x01\x02\xff garbage\r\n"), ExpectLine(), Send("+OK\r\n")}, -104, 100},
        {"closed at once", {Close()}, -104, 100},
        {"greeting cut",
         {Send("+OK rea"), Close()},
         -106,
         101},  // the partial greeting passes, USER gets nothing
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer(110, c.script);
        Pop3 client;
        EXPECT_EQ(client.ConnectPOP3("127.0.0.1", "user", "pass"), c.result);
        EXPECT_EQ(client.State(), c.state);
        client.AbortClosePOP3();
    }
    Pop3 client;
    EXPECT_EQ(client.ConnectPOP3("127.0.0.1", "user", "pass"), -104);  // nothing listens
    EXPECT_EQ(client.ConnectPOP3(nullptr), -103);
    EXPECT_EQ(client.ConnectPOP3(std::string(70000, 'h').c_str()), -104);
    EXPECT_EQ(client.ReConnectPOP3(), -105);
    Pop3 fresh;
    EXPECT_EQ(fresh.ReConnectPOP3(), -103);
    EXPECT_EQ(fresh.CheckUserAccount(nullptr), -106);
    EXPECT_EQ(fresh.CheckUserPassword(nullptr), -107);
    EXPECT_EQ(fresh.CheckUserAccount("x"), -100);
    EXPECT_EQ(fresh.CheckUserPassword("x"), -100);
    EXPECT_EQ(fresh.IsConnectionAlive(), -100);
    EXPECT_EQ(fresh.DeleteMessage(1), -100);
    EXPECT_EQ(fresh.ResetDelete(1), -100);
    EXPECT_EQ(fresh.SaveMessage(1, "/dev/null", 0), -100);
    CString top("old");
    EXPECT_EQ(fresh.GetMessageTop(1, 1, &top), -100);
    EXPECT_TRUE(top.IsEmpty());
}

TEST(ClientPOP3, LineBreaksInCredentialsAreRefusedUnsent) {
    KALDERA_REQUIRE_NETNS();
    ScriptedPeer peer(110, {Send("+OK ready\r\n"), ExpectLine(), Send("+OK\r\n"), Silence()});
    Pop3 client;
    EXPECT_EQ(client.ConnectPOP3("127.0.0.1", "alice\r\nDELE 1", "x"), -106);
    EXPECT_EQ(client.ConnectPOP3("127.0.0.1", "alice", "x\nDELE 1"), -107);
    client.AbortClosePOP3();
    for (int i = 0; i < 100 && peer.Lines().size() < 2; ++i) {
        usleep(10000);
    }
    EXPECT_EQ(peer.Lines(), (std::vector<std::string>{"", "USER alice\r\n"}));  // first: closed unsent
    EXPECT_EQ(peer.Received().find("DELE"), std::string::npos) << peer.Received();
}

// Every kind of line break in the account or the password: USER or PASS is refused unsent, and no
// line of the marker's own reaches the server. (A NUL ends a C string: what stands before it is the
// whole account or password.)
TEST(ClientPOP3, HostileCredentialsAddNoCommand) {
    KALDERA_REQUIRE_NETNS();
    ScriptedPeer peer(110, LoggedOn({}));
    for (const auto& suffix : kaldera::test::HostileLineSuffixes()) {
        SCOPED_TRACE(suffix.name);
        const std::string account = "alice" + suffix.text;
        const std::string password = "s3cret" + suffix.text;
        const bool truncated = suffix.text.front() == '\0';
        {
            Pop3 client;
            EXPECT_EQ(client.ConnectPOP3("127.0.0.1", account.c_str(), "s3cret"), truncated ? 0 : -106);
        }
        {
            Pop3 client;
            EXPECT_EQ(client.ConnectPOP3("127.0.0.1", "alice", password.c_str()), truncated ? 0 : -107);
        }
    }
    const int sessions = 2 * static_cast<int>(kaldera::test::HostileLineSuffixes().size());
    for (int i = 0; i < 200 && peer.Connections() < sessions; ++i) {
        usleep(10000);
    }
    usleep(100000);  // the last session's lines
    for (const std::string& line : peer.Lines()) {
        EXPECT_TRUE(line.empty() || line == "USER alice\r\n" || line == "PASS s3cret\r\n" ||
                    line == "QUIT \r\n")
            << line;
    }
    EXPECT_EQ(peer.Received().find(kaldera::test::kInjectedMarker), std::string::npos) << peer.Received();
}

TEST(ClientPOP3, CommandTextsOnTheWire) {
    KALDERA_REQUIRE_NETNS();
    ScriptedPeer peer(110, LoggedOn({ExpectLine(), Send("+OK\r\n"), ExpectLine(), Send("+OK\r\n"),
                                     ExpectLine(), Send("+OK 1 20\r\n"), ExpectLine(), Send("+OK\r\n"),
                                     ExpectLine(), Send("+OK\r\n.\r\n")}));
    Pop3 client;
    ASSERT_EQ(client.ConnectPOP3("127.0.0.1", "alice", "s3cret"), 0);
    EXPECT_EQ(client.ResetDelete(3), 0);
    EXPECT_EQ(client.DeleteMessage(4), 0);
    long size = 0;
    EXPECT_EQ(client.GetMessageSize(1, &size), 0);
    EXPECT_EQ(size, 20);
    EXPECT_EQ(client.IsConnectionAlive(), 0);
    CString top;
    EXPECT_EQ(client.GetMessageTop(2, 5, &top), 0);
    EXPECT_EQ(client.ClosePOP3(), 0);
    std::vector<std::string> want = {"USER alice\r\n", "PASS s3cret\r\n", "RSET 3\r\n",  "DELE 4\r\n",
                                     "LIST 1\r\n",     "NOOP \r\n",       "TOP 2 5\r\n", "QUIT \r\n"};
    EXPECT_EQ(peer.Lines(), want);
}

TEST(ClientPOP3, TopReadsToTheEndLine) {
    KALDERA_REQUIRE_NETNS();
    std::string body = "Subject: t\r\n\r\n..stuffed\r\n" + std::string(6000, 'w') + "\r\n.\r\n";
    ScriptedPeer peer(110, LoggedOn({ExpectLine(), Send("+OK top follows\r\n"), Send(body.substr(0, 20)),
                                     Pause(100ms), Send(body.substr(20)), Send("+OK not part of it\r\n")}));
    Pop3 client;
    ASSERT_EQ(client.ConnectPOP3("127.0.0.1", "u", "p"), 0);
    CString top;
    EXPECT_EQ(client.GetMessageTop(1, 3, &top), 0);
    EXPECT_EQ(top.str(), body);  // the lines as sent, the end line included
    EXPECT_EQ(client.ClosePOP3(), 0);
}

TEST(ClientPOP3, TopCutByTheServer) {
    KALDERA_REQUIRE_NETNS();
    LogRoot log;
    ScriptedPeer cut(110, LoggedOn({ExpectLine(), Send("+OK\r\nSubject: x\r\n"), Close()}));
    Pop3 client;
    CString top;
    ASSERT_EQ(client.ConnectPOP3("127.0.0.1", "u", "p"), 0);
    EXPECT_EQ(client.GetMessageTop(1, 3, &top), CClientPOP3::kMessageCut);  // closed before the end line
    EXPECT_EQ(top, "Subject: x\r\n");                                       // what came
    client.AbortClosePOP3();
    EXPECT_NE(log.DiagnosticLog().find(
                  "POP3:: GetMessageTop(), Fail. User = u, Closed before the end of the message"),
              std::string::npos);
}

TEST(ClientPOP3, SaveMessageUnstuffsAndStopsAtTheEndLine) {
    KALDERA_REQUIRE_NETNS();
    LogRoot log;
    std::string message = "Subject: s\r\n\r\n..one dot\r\n...two dots\r\n" +
                          std::string("nul\0byte\r\n", 10) + std::string(6000, 'x') + "\r\n.x\r\n";
    std::string wire = "+OK 99 octets\r\n" + message + ".\r\n";
    ScriptedPeer peer(110,
                      LoggedOn({ExpectLine(), Send(wire.substr(0, 30)), Pause(100ms), Send(wire.substr(30)),
                                Send("+OK left over\r\n"), ExpectLine(), Send("+OK 1 99\r\n")}));
    Pop3 client;
    ASSERT_EQ(client.ConnectPOP3("127.0.0.1", "u", "p"), 0);
    std::string file = log.root.Path("m.eml");
    EXPECT_EQ(client.SaveMessage(1, file.c_str(), 0), 0);
    std::string want = "+OK 99 octets\r\nSubject: s\r\n\r\n.one dot\r\n..two dots\r\n" +
                       std::string("nul\0byte\r\n", 10) + std::string(6000, 'x') + "\r\nx\r\n";
    EXPECT_EQ(ReadFile(file), want);
    ASSERT_TRUE(client.DataArrives());  // the left-over line is there before the next command
    int count = 0;
    EXPECT_EQ(client.GetMessageNumber(&count), 0);  // the left-over line was drained first
    EXPECT_EQ(count, 1);
}

TEST(ClientPOP3, SaveMessageFailures) {
    KALDERA_REQUIRE_NETNS();
    LogRoot log;
    // Closed in the middle of the message: an error, and the target is as it was before the save: none
    // when it was new, the other message or the earlier save of this one it held. Ran out of time in
    // the middle: the same. No new file is left beside it.
    const std::string wire = "+OK 50 octets\r\nSubject: cut\r\npart";
    const std::string earlierSave = wire + " of the rest\r\n";
    struct {
        const char* name;
        std::string before;  // "" for no file
        std::vector<Step> ending;
        int result;
        std::string after;  // "" for no file
    } cuts[] = {
        {"new file", "", {Close()}, CClientPOP3::kMessageCut, ""},
        {"other message",
         "+OK 9 octets\r\nold\r\n",
         {Close()},
         CClientPOP3::kMessageCut,
         "+OK 9 octets\r\nold\r\n"},
        {"earlier save", earlierSave, {Close()}, CClientPOP3::kMessageCut, earlierSave},
        {"differs from the earlier save",
         "+OK 50 octets\r\nSubject: other\r\n",
         {Close()},
         CClientPOP3::kMessageCut,
         "+OK 50 octets\r\nSubject: other\r\n"},
        {"time-out", "", {Silence()}, -101, ""},
        {"time-out over another message",
         "+OK 9 octets\r\nold\r\n",
         {Silence()},
         -101,
         "+OK 9 octets\r\nold\r\n"},
    };
    for (const auto& c : cuts) {
        SCOPED_TRACE(c.name);
        std::vector<Step> session = {ExpectLine(), Send(wire)};
        session.insert(session.end(), c.ending.begin(), c.ending.end());
        ScriptedPeer peer(110, LoggedOn(session));
        Pop3 client;
        ASSERT_EQ(client.ConnectPOP3("127.0.0.1", "u", "p"), 0);
        const std::string file = log.root.Path("cut.eml");
        std::filesystem::remove(file);
        if (!c.before.empty()) {
            WriteFile(file, c.before);
        }
        if (c.result == -101) {
            client.SetDeadline(CClientWS::Clock::now() + 1s);
        }
        EXPECT_EQ(client.SaveMessage(1, file.c_str(), 0), c.result);
        EXPECT_EQ(std::filesystem::exists(file), !c.after.empty());
        if (!c.after.empty()) {
            EXPECT_EQ(ReadFile(file), c.after);
        }
        EXPECT_EQ(LeftBeside(log.root.path()), "");
        client.AbortClosePOP3();
    }
    EXPECT_NE(log.DiagnosticLog().find(
                  "POP3:: SaveMessage(), Fail. User = u, Closed before the end of the message"),
              std::string::npos);
    // Saving into a device (a caller's /dev/null) that the server cuts short leaves the device alone.
    {
        ScriptedPeer peer(110, LoggedOn({ExpectLine(), Send(wire), Close()}));
        Pop3 client;
        ASSERT_EQ(client.ConnectPOP3("127.0.0.1", "u", "p"), 0);
        EXPECT_EQ(client.SaveMessage(1, "/dev/null", 0), CClientPOP3::kMessageCut);
        EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));
        client.AbortClosePOP3();
    }
    // A file that cannot be opened: the message is still read to its end (its second half arrives
    // late, after any drain the next command makes), so the session stays in step.
    {
        ScriptedPeer peer(110, LoggedOn({ExpectLine(), Send("+OK 5 octets\r\nab"), Pause(200ms),
                                         Send("c\r\n.\r\n"), ExpectLine(), Send("+OK\r\n")}));
        Pop3 client;
        ASSERT_EQ(client.ConnectPOP3("127.0.0.1", "u", "p"), 0);
        EXPECT_EQ(client.SaveMessage(1, log.root.Path("no/such/folder/m.eml").c_str(), 0), -117);
        EXPECT_EQ(client.SaveMessage(1, nullptr, 0), -117);
        EXPECT_EQ(client.IsConnectionAlive(), 0);  // still in step
        EXPECT_EQ(client.ClosePOP3(), 0);
        EXPECT_NE(log.DiagnosticLog().find("POP3:: SaveMessage(), Fail[2]. User = u, Open File= "),
                  std::string::npos);
    }
    // A negative reply.
    {
        ScriptedPeer peer(110, LoggedOn({ExpectLine(), Send("-ERR no such message\r\n")}));
        Pop3 client;
        ASSERT_EQ(client.ConnectPOP3("127.0.0.1", "u", "p"), 0);
        EXPECT_EQ(client.SaveMessage(7, log.root.Path("x.eml").c_str(), 0), -116);
        EXPECT_EQ(peer.Lines().back(), "RETR 7\r\n");
        EXPECT_EQ(client.ClosePOP3(), 0);
    }
}

namespace {

// Refuses the save after `allowed` lines.
class StoppingPop3 : public Pop3 {
public:
    explicit StoppingPop3(int allowed) : allowed_(allowed) {}
    int OnSaveMessage(long bytes) override {
        seen.push_back(bytes);
        return static_cast<int>(seen.size()) <= allowed_ ? 1 : 0;
    }
    std::vector<long> seen;

private:
    int allowed_;
};

class ProgressThread : public kaldera::kernel::MessageThread {
public:
    std::mutex mutex;
    std::vector<LPARAM> progress;

protected:
    void OnThreadMessage(UINT message, WPARAM wparam, LPARAM lparam) override {
        if (message == CClientPOP3::kSaveProgressMessage && wparam == 0) {
            std::lock_guard guard(mutex);
            progress.push_back(lparam);
        }
    }
};

}  // namespace

TEST(ClientPOP3, SaveProgressAndARefusingHandler) {
    KALDERA_REQUIRE_NETNS();
    LogRoot log;
    const std::string wire = "+OK 24 octets\r\nline1\r\nline2\r\nline3\r\n.\r\n";
    {
        ScriptedPeer peer(110, LoggedOn({ExpectLine(), Send(wire), ExpectLine(), Send("+OK 1 24\r\n")}));
        StoppingPop3 client(2);
        ASSERT_EQ(client.ConnectPOP3("127.0.0.1", "u", "p"), 0);
        // A save its caller stops is a failed save: the file stays as it was.
        std::string file = log.root.Path("stop.eml");
        WriteFile(file, "earlier");
        EXPECT_EQ(client.SaveMessage(1, file.c_str(), 0), -118);
        EXPECT_EQ(client.seen, (std::vector<long>{0, 7, 14}));
        EXPECT_EQ(ReadFile(file), "earlier");
        EXPECT_EQ(LeftBeside(log.root.path()), "");
        int count = 0;
        EXPECT_EQ(client.GetMessageNumber(&count), 0);  // the rest was read: in step
        EXPECT_EQ(client.ClosePOP3(), 0);
    }
    {
        ProgressThread thread;
        thread.set_auto_delete(false);
        ASSERT_TRUE(thread.CreateThread());
        ScriptedPeer peer(110, LoggedOn({ExpectLine(), Send(wire)}));
        Pop3 client(thread.thread_id());
        ASSERT_EQ(client.ConnectPOP3("127.0.0.1", "u", "p"), 0);
        EXPECT_EQ(client.SaveMessage(1, log.root.Path("p.eml").c_str(), 0), 0);
        EXPECT_EQ(client.ClosePOP3(), 0);
        ASSERT_TRUE(thread.PostThreadMessage(WM_QUIT));
        ASSERT_EQ(thread.WaitForExit(10000), WAIT_OBJECT_0);
        EXPECT_EQ(thread.progress, (std::vector<LPARAM>{0, 7, 14, 21}));
    }
}

TEST(ClientPOP3, SilentServerTimesOutAfterSixtySeconds) {
    KALDERA_REQUIRE_NETNS();
    LogRoot log;
    ScriptedPeer peer(
        110, {Send("+OK\r\n"), ExpectLine(), Send("+OK\r\n"), ExpectLine(), Send("+OK\r\n"), Silence()});
    Pop3 client;
    ASSERT_EQ(client.ConnectPOP3("127.0.0.1", "u", "p"), 0);
    int count = 5;
    EXPECT_EQ(client.GetMessageNumber(&count), -101);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(client.AbortClosePOP3(), 0);
    EXPECT_NE(log.DiagnosticLog().find("POP3:: GetMessageNumber(), User = u. Recv time out"),
              std::string::npos);
}

TEST(ClientPOP3, SilenceWithinADeadline) {
    KALDERA_REQUIRE_NETNS();
    struct {
        const char* name;
        std::vector<Step> script;
        int result;
    } cases[] = {
        {"silent greeting", {Silence()}, -104},
        {"silent after USER", {Send("+OK\r\n"), Silence()}, -106},
        {"silent after PASS", {Send("+OK\r\n"), ExpectLine(), Send("+OK\r\n"), Silence()}, -107},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer(110, c.script);
        Pop3 client;
        client.SetDeadline(CClientWS::Clock::now() + 500ms);
        EXPECT_EQ(client.ConnectPOP3("127.0.0.1", "u", "p"), c.result);
        EXPECT_EQ(client.ClosePOP3(), 0);
    }
}

TEST(ClientPOP3, MovingHandsTheSessionOver) {
    KALDERA_REQUIRE_NETNS();
    LogRoot log;
    ScriptedPeer peer(110, LoggedOn({ExpectLine(), Send("+OK 2 320\r\n")}));
    Pop3 target;
    {
        Pop3 source;
        ASSERT_EQ(source.ConnectPOP3("127.0.0.1", "alice", "s3cret"), 0);
        Pop3 moved(std::move(source));
        EXPECT_EQ(source.State(), 100);
        EXPECT_EQ(moved.State(), 102);
        target = std::move(moved);
        EXPECT_EQ(moved.State(), 100);
    }  // neither source sends QUIT nor logs a failed send on a socket it no longer holds
    int count = 0;
    EXPECT_EQ(target.GetMessageNumber(&count), 0);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(target.ClosePOP3(), 0);
    EXPECT_EQ(peer.Lines(),
              (std::vector<std::string>{"USER alice\r\n", "PASS s3cret\r\n", "STAT \r\n", "QUIT \r\n"}));
    EXPECT_EQ(log.DiagnosticLog().find("POP3:: "), std::string::npos) << log.DiagnosticLog();
}
