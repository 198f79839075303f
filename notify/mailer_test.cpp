#include "notify/mailer.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <regex>

#include "notify/notify.h"
#include "notify/testing/syslog_capture.h"
#include "tests/support/hostile_text.h"
#include "tests/support/peers/aiosmtpd.h"
#include "tests/support/peers/postfix.h"
#include "tests/support/test_support.h"

namespace kaldera::notify {
namespace {

using namespace std::chrono_literals;

// Sets TZ for the life of the object.
class ZoneScope {
public:
    explicit ZoneScope(const char* zone) {
        if (const char* old = std::getenv("TZ")) {
            previous_ = old;
        }
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~ZoneScope() {
        if (previous_.empty()) {
            ::unsetenv("TZ");
        } else {
            ::setenv("TZ", previous_.c_str(), 1);
        }
        ::tzset();
    }

private:
    std::string previous_;
};

TEST(MailDateTest, ZoneIsTheLocalOffsetInForce) {
    const std::time_t winter = 1736942400;  // 2025-01-15 12:00:00 UTC, a Wednesday
    const std::time_t summer = 1752580800;  // 2025-07-15 12:00:00 UTC, a Tuesday
    struct Case {
        const char* zone;
        std::time_t when;
        const char* line;
    } cases[] = {
        {"UTC", winter, "Date: Wed, 15 Jan 2025 12:00:00 +0000\r\n"},
        {"Asia/Shanghai", winter, "Date: Wed, 15 Jan 2025 20:00:00 +0800\r\n"},
        {"America/New_York", winter, "Date: Wed, 15 Jan 2025 07:00:00 -0500\r\n"},
        {"America/New_York", summer, "Date: Tue, 15 Jul 2025 08:00:00 -0400\r\n"},
        {"Asia/Kolkata", winter, "Date: Wed, 15 Jan 2025 17:30:00 +0530\r\n"},
        {"America/St_Johns", winter, "Date: Wed, 15 Jan 2025 08:30:00 -0330\r\n"},
        {"Europe/Berlin", summer, "Date: Tue, 15 Jul 2025 14:00:00 +0200\r\n"},
    };
    for (const Case& c : cases) {
        ZoneScope zone(c.zone);
        EXPECT_EQ(DateLine(c.when), c.line) << c.zone;
    }
}

TEST(MailBodyTest, LineEndsBecomeCrLfAndDotsAreStuffed) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {" ", " "},        {"a\nb", "a\r\nb"},          {"a\r\nb\rc\n", "a\r\nb\r\nc\r\n"},
        {".\n", "..\r\n"}, {"x\n.\ny", "x\r\n..\r\ny"}, {"..a\r\n.b", "...a\r\n..b"},
        {"a.b", "a.b"},    {"\n\n", "\r\n\r\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NormaliseBody(c.in), c.out) << c.in;
    }
}

// A listener that accepts connections but never says a word.
using SilentServer = kaldera::test::LoopbackListener;

TEST(MailSessionTest, SilentServerTimesOut) {
    KALDERA_REQUIRE_NETNS();
    SilentServer server(25);
    ASSERT_TRUE(server.listening());
    MailTimeouts timeouts;
    timeouts.reply = 500ms;
    SmtpMailer mailer(timeouts);
    EXPECT_EQ(mailer.SetUp("127.0.0.1", "Darived"), kMailReceive);
    EXPECT_EQ(mailer.Dialogue("me@example.org", "s", "you@example.org", " "), kMailReceive);
}

TEST(MailSessionTest, ArgumentChecks) {
    KALDERA_REQUIRE_NETNS();  // nothing listens on port 25 here
    struct Case {
        const char* from;
        const char* to;
        const char* body;
        int code;
    } cases[] = {
        {"me@example.org", "you@example.org", nullptr, kMailNoBody},
        {"me@example.org", nullptr, " ", kMailBadReceiver},
        {nullptr, "you@example.org", " ", kMailNoSender},
        {"me@example.org", "nobody", " ", kMailBadReceiver},
        {"me@example.org", "you@example.org\r\nRCPT TO:<x@y>", " ", kMailBadReceiver},
        {"me@example.org\nX: y", "you@example.org", " ", kMailNoSender},
        {"me@example.org", "you@example.org", " ", kMailConnect},  // valid, but nothing listens
    };
    for (const Case& c : cases) {
        SmtpMailer mailer;
        EXPECT_EQ(mailer.SetUp("127.0.0.1", "Darived"), kMailConnect);
        EXPECT_EQ(mailer.Dialogue(c.from, "s", c.to, c.body), c.code);
    }
    SmtpMailer mailer;
    EXPECT_EQ(mailer.SetUp(nullptr, "Darived"), kMailBadServer);
    EXPECT_EQ(mailer.SetUp(std::string(256, 'a').c_str(), "Darived"), kMailBadServer);
    EXPECT_EQ(mailer.SetUp("no-such-host.invalid", "Darived"), kMailResolve);
    EXPECT_EQ(SendTextMail(std::string(300, 'a').c_str(), "me@x.org", "you@x.org", "s", " "), 0);
}

// smtp-sink refusing one command at a time, against the session's codes. The session always ends with
// QUIT when the server is still there.
TEST(MailSmtpSinkTest, RefusalsGiveTheirCodes) {
    KALDERA_REQUIRE_NETNS();
    KALDERA_REQUIRE_PROGRAM("smtp-sink");
    enum Kind { kNone, kHard, kSoft, k421, kDrop };
    struct Case {
        const char* name;
        Kind kind;
        const char* command;
        int code;
    } cases[] = {
        {"accepts", kNone, "", kMailOk},
        {"greeting 5xx", kHard, "CONNECT", kMailNegativeReply},
        {"HELO 5xx", kHard, "HELO", kMailNegativeReply},
        {"MAIL 4xx", kSoft, "MAIL", kMailNegativeReply},
        {"RCPT 5xx", kHard, "RCPT", kMailNegativeReply},
        {"DATA 5xx", kHard, "DATA", kMailNegativeReply},
        {"dot 4xx", kSoft, ".", kMailNegativeReply},
        {"RCPT 421", k421, "RCPT", kMailNegativeReply},
        {"RCPT hang-up", kDrop, "RCPT", kMailReceive},
        {"DATA hang-up", kDrop, "DATA", kMailReceive},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempRoot root;
        test::SmtpSinkConfig config;
        std::vector<std::string>* list[] = {nullptr, &config.hardReject, &config.softReject, &config.reply421,
                                            &config.disconnect};
        if (list[c.kind] != nullptr) {
            list[c.kind]->push_back(c.command);
        }
        test::SmtpSinkPeer sink(root.Path("sink"), config);
        ASSERT_TRUE(sink.Start()) << sink.Log();
        int code = -1;
        {
            SmtpMailer mailer;
            const int setUp = mailer.SetUp("127.0.0.1", "Darived");
            code = mailer.Dialogue("monitor@example.org", "web1 down", "ops@example.org", " ");
            if (c.code == kMailOk) {
                EXPECT_EQ(setUp, kMailOk);
            }
            mailer.Close();
        }
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(SendTextMail("127.0.0.1", "monitor@example.org", "ops@example.org", "x", " "),
                  c.code == kMailOk ? 1 : 0);
        if (c.code == kMailNegativeReply && std::string(c.name) != "RCPT 421") {
            // Still connected after the refusal: QUIT went out.
            for (int i = 0; i < 50 && sink.Log().find("QUIT") == std::string::npos; ++i) {
                std::this_thread::sleep_for(100ms);
            }
            EXPECT_NE(sink.Log().find("QUIT"), std::string::npos) << sink.Log();
        }
    }
}

std::string RunPython(const std::string& script, const std::string& path) {
    const std::string scriptPath = path + ".py";
    test::WriteFile(scriptPath, script);
    const std::string command = "/usr/bin/python3 " + scriptPath + " " + path + " 2>&1";
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[512];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
            output.append(buffer, n);
        }
        ::pclose(pipe);
    }
    return output;
}

// What Python's email package makes of a delivered message: the header names in order, the subject,
// the Date as an aware datetime, and the body.
constexpr char kParse[] = R"(import sys, email, email.policy, email.utils
msg = email.message_from_binary_file(open(sys.argv[1], 'rb'), policy=email.policy.compat32)
print('|'.join(k for k in msg.keys() if k not in ('X-Peer', 'X-MailFrom', 'X-RcptTo')))
print('subject=' + msg['Subject'])
d = email.utils.parsedate_to_datetime(msg['Date'])
print('date-aware=' + str(d.tzinfo is not None))
print('body=' + repr(msg.get_payload()))
print('defects=' + str(len(msg.defects)))
)";

class MailAiosmtpdTest : public ::testing::Test {
protected:
    void StartServer(test::AiosmtpdConfig config = {}) {
        KALDERA_REQUIRE_NETNS();
        KALDERA_REQUIRE_PROGRAM("/usr/bin/python3");
        server_ = std::make_unique<test::AiosmtpdPeer>(root_.Path("smtp"), std::move(config));
        ASSERT_TRUE(server_->Start()) << server_->Log();
    }
    test::TempRoot root_;
    std::unique_ptr<test::AiosmtpdPeer> server_;
};

TEST_F(MailAiosmtpdTest, DeliveredMailHasTheHeadersAndAValidDate) {
    StartServer();
    if (HasFatalFailure() || IsSkipped())
        return;
    ASSERT_EQ(SendTextMail("127.0.0.1", "monitor@example.org", "ops@example.org", "web1 down\r\nBcc: x@y.org",
                           "first\n.hidden?\r\n..two\nlast"),
              1);
    const auto messages = server_->Messages();
    ASSERT_EQ(messages.size(), 1u);
    const std::string path = root_.Path("message.eml");
    test::WriteFile(path, messages[0]);
    const std::string parsed = RunPython(kParse, path);
    EXPECT_NE(parsed.find("Return-Path|X-Sender|X-Mailer|Content-Type|Date|From|Subject|To\n"),
              std::string::npos)
        << parsed;
    EXPECT_NE(parsed.find("subject=web1 down  Bcc: x@y.org\n"), std::string::npos) << parsed;
    EXPECT_NE(parsed.find("date-aware=True\n"), std::string::npos) << parsed;
    // The peer hands the content over with its line ends as LF; the dots arrive as written.
    EXPECT_NE(parsed.find("body='first\\n.hidden?\\n..two\\nlast\\n'"), std::string::npos) << parsed;
    EXPECT_NE(parsed.find("defects=0"), std::string::npos) << parsed;
    EXPECT_NE(messages[0].find("X-Mailer: Darived\r\nContent-Type: text/plain; charset=us-ascii\r\n"),
              std::string::npos);
    EXPECT_NE(messages[0].find("From: monitor@example.org\r\n"), std::string::npos);
    EXPECT_NE(messages[0].find("To: ops@example.org\r\n"), std::string::npos);
    const auto lines = server_->ClientLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front().rfind("HELO ", 0), 0u);
    EXPECT_EQ(lines.back(), "QUIT\r\n");
}

// Every kind of line break in the subject, the sender and the recipient: a subject keeps to its one
// header line, an address with a break is refused before any command, so neither the commands nor a
// delivered message ever hold a line of the marker's own. (A NUL ends a C string: what stands before
// it is the whole text, and that mail goes out.)
TEST_F(MailAiosmtpdTest, HostileTextsAddNoLine) {
    StartServer();
    if (HasFatalFailure() || IsSkipped())
        return;
    size_t delivered = 0;
    for (const auto& suffix : test::HostileLineSuffixes()) {
        SCOPED_TRACE(suffix.name);
        const bool truncated = suffix.text.front() == '\0';
        const std::string subject = "web1 down" + suffix.text;
        const std::string from = "monitor@example.org" + suffix.text;
        const std::string to = "ops@example.org" + suffix.text;
        EXPECT_EQ(SendTextMail("127.0.0.1", "monitor@example.org", "ops@example.org", subject.c_str(), " "),
                  1);
        EXPECT_EQ(SendTextMail("127.0.0.1", from.c_str(), "ops@example.org", "s", " "), truncated ? 1 : 0);
        EXPECT_EQ(SendTextMail("127.0.0.1", "monitor@example.org", to.c_str(), "s", " "), truncated ? 1 : 0);
        delivered += truncated ? 3 : 1;
    }
    const auto messages = server_->Messages();
    EXPECT_EQ(messages.size(), delivered);
    for (const std::string& message : messages) {
        EXPECT_FALSE(test::MarkerStartsALine(message)) << message;
    }
    for (const std::string& line : server_->ClientLines()) {
        EXPECT_EQ(line.find(test::kInjectedMarker), std::string::npos) << line;
    }
}

TEST_F(MailAiosmtpdTest, NullSubjectAndLongBody) {
    StartServer();
    if (HasFatalFailure() || IsSkipped())
        return;
    // More than one 1024-byte piece, in lines short enough for any server.
    std::string body;
    for (int i = 0; i < 40; ++i) {
        body += std::string(60, static_cast<char>('a' + i % 26)) + "\r\n";
    }
    ASSERT_EQ(SendTextMail("127.0.0.1", "monitor@example.org", "ops@example.org", nullptr, body.c_str()), 1);
    const auto messages = server_->Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("Subject: No Subject\r\n"), std::string::npos);
    // The body goes as it is, then CR LF and the final dot: a body that ends its last line gets one
    // empty line after it.
    EXPECT_TRUE(messages[0].ends_with("\r\n\r\n" + body + "\r\n")) << messages[0];
}

TEST_F(MailAiosmtpdTest, MultiLineRepliesAreReadToTheirLastLine) {
    test::AiosmtpdConfig config;
    config.greetingLines = {"first greeting line", "second greeting line"};
    config.heloReply = "250-hello\r\n250-more\r\n250 done";
    config.rcptReplies["*"] = "250-fine\r\n250 really";
    StartServer(config);
    if (HasFatalFailure() || IsSkipped())
        return;
    EXPECT_EQ(SendTextMail("127.0.0.1", "monitor@example.org", "ops@example.org", "s", " "), 1);
    EXPECT_EQ(server_->Messages().size(), 1u);
}

TEST_F(MailAiosmtpdTest, RefusedRecipientStillEndsWithQuit) {
    test::AiosmtpdConfig config;
    config.rcptReplies["*"] = "550-no such user\r\n550 really not";
    StartServer(config);
    if (HasFatalFailure() || IsSkipped())
        return;
    EXPECT_EQ(SendTextMail("127.0.0.1", "monitor@example.org", "ops@example.org", "s", " "), 0);
    EXPECT_TRUE(server_->Messages().empty());
    const auto lines = server_->ClientLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "QUIT\r\n");
    for (const auto& line : lines) {
        EXPECT_NE(line, "DATA\r\n");
    }
}

// Every mail that does not go out is a warning record under "Carrack" with the server and the failed
// step, never the recipient or the subject; a mail that goes out leaves none. SendNotify still gives
// its last recipient's outcome, so a list whose first recipient fails returns 1: the record is what
// tells of the first.
TEST_F(MailAiosmtpdTest, EveryMailThatDoesNotGoOutIsAWarningWithoutRecipientOrSubject) {
    test::AiosmtpdConfig config;
    config.rcptReplies["refused@example.org"] = "550 no such user";
    StartServer(config);
    if (HasFatalFailure() || IsSkipped())
        return;
    SyslogCapture capture;
    ASSERT_TRUE(capture.bound());
    const std::string subject = "SecretSubjectText";
    EXPECT_EQ(SendTextMail("127.0.0.1", "monitor@example.org", "ops@example.org", subject.c_str(), " "), 1);

    struct Case {
        const char* name;
        const char* mode;
        const char* recipients;
        char result;
        const char* record;
    } cases[] = {
        {"refused recipient, then one that goes through", "smtp://127.0.0.1;monitor@example.org",
         "refused@example.org,ops@example.org", 1,
         "Mail notification failed: server 127.0.0.1, the server refused a command (9)"},
        {"no server listening", "smtp://127.0.0.2;monitor@example.org", "ops@example.org", 0,
         "Mail notification failed: server 127.0.0.2, no connection to the server (6)"},
        {"recipient without an at sign", "smtp://127.0.0.1;monitor@example.org", "opsexample.org", 0,
         "Mail notification failed: server 127.0.0.1, no valid recipient address (15)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SendNotify(c.mode, c.recipients, subject.c_str()), c.result);
        ASSERT_TRUE(capture.WaitFor(std::string(c.record) + "\n", 10s)) << capture.text();
    }
    EXPECT_EQ(server_->Messages().size(), 2u);  // the direct mail and the list's second recipient

    int failures = 0;
    for (const std::string& record : capture.records()) {
        ++failures;
        EXPECT_EQ(record.rfind("<28>", 0), 0u) << record;  // facility daemon (3), level warning (4)
        EXPECT_EQ(record.find(subject), std::string::npos) << record;
        EXPECT_EQ(record.find("refused@"), std::string::npos) << record;
        EXPECT_EQ(record.find("ops"), std::string::npos) << record;
    }
    EXPECT_EQ(failures, 3) << capture.text();
}

}  // namespace
}  // namespace kaldera::notify
