#include "tracelog/tracelog.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/admin_group.h"
#include "platform/base/locations.h"
#include "platform/kernel/named_mutex.h"
#include "platform/kernel/testing/mutex_holder.h"
#include "tests/support/test_support.h"
#include "tracelog/tracelog_internal.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using kaldera::kernel::CurrentThreadId;
using kaldera::kernel::NamedMutex;
using kaldera::kernel::testing::MutexHolder;
using kaldera::test::ReadFile;

std::tm LocalNow() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local;
}

std::string Strftime(const char* pattern, const std::tm& local) {
    char text[256];
    return std::string(text, std::strftime(text, sizeof text, pattern, &local));
}

std::vector<fs::path> FilesUnder(const std::string& folder) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        files.push_back(entry.path());
    }
    return files;
}

struct ParsedLine {
    unsigned long thread = 0;
    int seconds = 0;  // of the day
    std::string message;
    std::size_t length = 0;  // of the whole line
};

// Parses the line at the start of `text`: "T<digits> HH:MM:SS   <message>\r\n", the message holding
// no "\r\n". nullopt when the text does not start with such a line.
std::optional<ParsedLine> ParseLine(std::string_view text) {
    auto digit = [&](std::size_t at) { return at < text.size() && text[at] >= '0' && text[at] <= '9'; };
    auto two = [&](std::size_t at) { return (text[at] - '0') * 10 + (text[at + 1] - '0'); };
    ParsedLine line;
    if (text.empty() || text[0] != 'T' || !digit(1)) {
        return std::nullopt;
    }
    std::size_t i = 1;
    while (digit(i)) {
        line.thread = line.thread * 10 + static_cast<unsigned long>(text[i++] - '0');
    }
    if (text.substr(i, 1) != " " || !digit(i + 1) || !digit(i + 2) || text.substr(i + 3, 1) != ":" ||
        !digit(i + 4) || !digit(i + 5) || text.substr(i + 6, 1) != ":" || !digit(i + 7) || !digit(i + 8) ||
        text.substr(i + 9, 3) != "   ") {
        return std::nullopt;
    }
    line.seconds = two(i + 1) * 3600 + two(i + 4) * 60 + two(i + 7);
    i += 12;
    const std::size_t end = text.find("\r\n", i);
    if (end == std::string_view::npos) {
        return std::nullopt;
    }
    line.message = std::string(text.substr(i, end - i));
    line.length = end + 2;
    return line;
}

// Every line of `text`, which must consist of whole lines and nothing else.
std::vector<ParsedLine> ParseLines(std::string_view text) {
    std::vector<ParsedLine> lines;
    while (!text.empty()) {
        auto line = ParseLine(text);
        if (!line) {
            ADD_FAILURE() << "not a whole line: " << text.substr(0, 80);
            break;
        }
        text.remove_prefix(line->length);
        lines.push_back(std::move(*line));
    }
    return lines;
}

class TraceLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A zone far from UTC, so a file name or time taken in UTC would show.
        previous_tz_ = std::getenv("TZ") ? std::optional<std::string>(std::getenv("TZ")) : std::nullopt;
        setenv("TZ", "KLD-13", 1);
        tzset();
        folder_ = root_.Path("var/log/tallowin");
        ASSERT_TRUE(kaldera::MakeDirectories(folder_));
    }
    void TearDown() override {
        SetTraceLogFileName("");
        if (previous_tz_) {
            setenv("TZ", previous_tz_->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

    kaldera::test::TempRoot root_;
    std::string folder_;
    std::optional<std::string> previous_tz_;
};

struct LineCase {
    const char* name;
    std::string message;   // passed through "%s"
    std::string expected;  // what follows the prefix
};

TEST_F(TraceLogTest, LineBytesAndFileNameFollowLocalTime) {
    const std::vector<LineCase> cases = {
        {"plain", "Monitor [web] Thread Exit (0)", "Monitor [web] Thread Exit (0)\r\n"},
        {"own newline", "Get Service User Parameter Exception\n",
         "Get Service User Parameter Exception\n\r\n"},
        {"empty", "", "\r\n"},
        {"cut at 4095", std::string(5000, 'x'), std::string(4095, 'x') + "\r\n"},
    };
    const std::string pattern = folder_ + "/Tallowin%d%m%y.log";
    ASSERT_EQ(SetTraceLogFileName(pattern.c_str()), static_cast<int>(pattern.size() + 1));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        const std::tm before = LocalNow();
        WriteTraceLog("%s", c.message.c_str());
        const std::tm after = LocalNow();

        const auto files = FilesUnder(folder_);
        ASSERT_EQ(files.size(), 1u);
        const std::string name = files[0].filename();
        EXPECT_TRUE(name == Strftime("Tallowin%d%m%y.log", before) ||
                    name == Strftime("Tallowin%d%m%y.log", after))
            << name;
        const std::string text = ReadFile(files[0]);
        const auto line = ParseLine(text);
        ASSERT_TRUE(line) << text.substr(0, 80);
        EXPECT_EQ(line->thread, CurrentThreadId());
        const int from = before.tm_hour * 3600 + before.tm_min * 60 + before.tm_sec;
        const int to = after.tm_hour * 3600 + after.tm_min * 60 + after.tm_sec;
        EXPECT_TRUE(from <= to ? (line->seconds >= from && line->seconds <= to)
                               : (line->seconds >= from || line->seconds <= to))
            << text.substr(0, 20);
        const std::string prefix = text.substr(0, text.size() - c.expected.size());
        EXPECT_EQ(prefix.size(), text.find("   ") + 3);
        EXPECT_EQ(text.substr(prefix.size()), c.expected);
    }
}

TEST_F(TraceLogTest, FormatsPrintfStyleAndAppends) {
    const std::string path = folder_ + "/Tallowin";  // no date code: one fixed file without extension
    ASSERT_GT(SetTraceLogFileName(path.c_str()), 0);
    kaldera::test::WriteFile(path, "kept\r\n");
    WriteTraceLog("Monitor [%s]: Fail Times:[%d]\n", "pop", 3);
    WriteTraceLog("Create Serivce Parameter Error [%x]\n", 0x80040154u);
    const std::string text = ReadFile(path);
    EXPECT_EQ(text.rfind("kept\r\n", 0), 0u) << "never truncated";
    const auto lines = ParseLines(std::string_view(text).substr(6));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].thread, CurrentThreadId());
    EXPECT_EQ(lines[0].message, "Monitor [pop]: Fail Times:[3]\n");
    EXPECT_EQ(lines[1].message, "Create Serivce Parameter Error [80040154]\n");
}

// Trace lines may carry what the service keeps: a new log file is read by its writer and the
// administrators' group only, whatever the umask; a file that exists keeps its mode.
TEST_F(TraceLogTest, NewFilesAreReadByTheWriterAndTheAdministratorsOnly) {
    // "users" (gid 100 on Debian) stands for the administrators' group of an installation.
    const kaldera::test::ScopedEnv admins("KALDERA_ADMIN_GROUP", "users");
    const std::optional<gid_t> group = kaldera::AdminGroup();
    struct stat st {};
    // A umask that would widen nothing and one that would shut the group out.
    for (const mode_t mask : {mode_t{0}, mode_t{077}}) {
        SCOPED_TRACE(mask);
        const std::string fresh = folder_ + "/Tallowin" + std::to_string(mask);
        ASSERT_GT(SetTraceLogFileName(fresh.c_str()), 0);
        const mode_t umask = ::umask(mask);
        WriteTraceLog("first");
        ::umask(umask);
        ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        if (group && ::geteuid() == 0) {
            EXPECT_EQ(st.st_gid, *group);
        }
    }

    const std::string own = folder_ + "/Own";
    kaldera::test::WriteFile(own, "", 0600);
    ASSERT_GT(SetTraceLogFileName(own.c_str()), 0);
    WriteTraceLog("second");
    ASSERT_EQ(::stat(own.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(ParseLines(ReadFile(own)).size(), 1u);
}

TEST_F(TraceLogTest, BadPatternsDropLinesSilently) {
    struct BadCase {
        const char* name;
        std::string pattern;
    };
    const std::vector<BadCase> cases = {
        {"empty", ""},
        {"missing folder", folder_ + "/missing/Tallowin%d%m%y.log"},
        {"names a folder", folder_},
        {"file name too long", folder_ + "/" + std::string(1000 - folder_.size(), 'n')},
        {"expands too long", folder_ + "/" +
                                 [] {
                                     std::string codes;
                                     while (codes.size() < 1000 - 80) {
                                         codes += "%c";
                                     }
                                     return codes;
                                 }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_LT(c.pattern.size(), 1024u);
        EXPECT_EQ(SetTraceLogFileName(c.pattern.c_str()), static_cast<int>(c.pattern.size() + 1));
        WriteTraceLog("lost line\n");
        EXPECT_TRUE(FilesUnder(root_.path()).size() == 3u)  // var, var/log, var/log/tallowin
            << "nothing written, no folder made";
    }
    // The ordering mutex was released each time.
    auto mutex = NamedMutex::OpenOrCreate("LogFileMetux");
    ASSERT_TRUE(mutex);
    EXPECT_EQ(mutex->Wait(0), WAIT_OBJECT_0);
    EXPECT_TRUE(mutex->Release());
}

TEST_F(TraceLogTest, OverlongOrNullPatternIsRefusedAndTheOldOneStays) {
    const std::string path = folder_ + "/kept.log";
    ASSERT_EQ(SetTraceLogFileName(path.c_str()), static_cast<int>(path.size() + 1));
    const std::string overlong = folder_ + "/" + std::string(1024 - folder_.size() - 1, 'x');
    ASSERT_EQ(overlong.size(), 1024u);
    EXPECT_EQ(SetTraceLogFileName(overlong.c_str()), 0);
    EXPECT_EQ(SetTraceLogFileName((overlong + std::string(5000, 'y')).c_str()), 0);
    EXPECT_EQ(SetTraceLogFileName(nullptr), 0);
    EXPECT_EQ(kaldera::tracelog::CurrentPattern(), path);
    const std::string longest = overlong.substr(0, 1023);
    EXPECT_EQ(SetTraceLogFileName(longest.c_str()), 1024);
    EXPECT_EQ(kaldera::tracelog::CurrentPattern(), longest);
}

// Child processes (kaldera_tracelog_helper) and threads of this process write at once.
TEST_F(TraceLogTest, ConcurrentProcessesAndThreadsWriteWholeLinesOnly) {
    constexpr int kProcesses = 4;
    constexpr int kThreads = 4;
    constexpr int kLines = 250;
    const std::string pattern = folder_ + "/Tallowin";
    ASSERT_GT(SetTraceLogFileName(pattern.c_str()), 0);
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        const std::string program = KALDERA_TRACELOG_HELPER;
        const std::string threads = std::to_string(kThreads);
        const std::string lines = std::to_string(kLines);
        const std::string tag = "P" + std::to_string(p);
        char* argv[] = {const_cast<char*>(program.c_str()),
                        const_cast<char*>("write"),
                        const_cast<char*>(pattern.c_str()),
                        const_cast<char*>(threads.c_str()),
                        const_cast<char*>(lines.c_str()),
                        const_cast<char*>(tag.c_str()),
                        nullptr};
        pid_t pid = -1;
        ASSERT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ), 0);
        children.push_back(pid);
    }
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i) {
                WriteTraceLog("%s-%d-%d", "Self", t, i);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    std::set<std::string> messages;
    for (const auto& line : ParseLines(ReadFile(pattern))) {
        EXPECT_TRUE(messages.insert(line.message).second) << "duplicate " << line.message;
    }
    EXPECT_EQ(messages.size(), static_cast<std::size_t>((kProcesses + 1) * kThreads * kLines));
}

// On a full file system a record is in the log whole or not at all: a write cut short is undone, so
// nothing stays without its line end and the first record written once there is room again starts a
// line of its own. A tiny tmpfs, mounted in the private mount namespace of a shell that runs the
// writers, fills up while 4 threads of a writer process write; then room is made and another writer
// follows.
TEST_F(TraceLogTest, OnAFullFileSystemARecordIsWholeOrAbsent) {
    KALDERA_REQUIRE_PRIVATE_MOUNTS();
    const std::string mount = root_.Path("full");
    ASSERT_TRUE(kaldera::MakeDirectories(mount));
    const std::string copy = folder_ + "/copy.log";
    const std::string script =
        "mount -t tmpfs -o size=64k kaldera-full \"$1\" || exit 99; "
        "head -c 40000 /dev/zero >\"$1/filler\" && "
        "\"$2\" write \"$1/trace.log\" 4 400 full && "
        "rm \"$1/filler\" && "
        "\"$2\" write \"$1/trace.log\" 1 50 after && "
        "cp \"$1/trace.log\" \"$3\"";
    ASSERT_EQ(kaldera::test::RunWithPrivateMounts(script, {mount, KALDERA_TRACELOG_HELPER, copy}), 0)
        << script;

    const std::string text = ReadFile(copy);
    std::set<std::string> full;
    std::set<std::string> after;
    for (const ParsedLine& line : ParseLines(text)) {  // whole lines and nothing else
        (line.message.starts_with("full-") ? full : after).insert(line.message);
    }
    EXPECT_GT(full.size(), 100u);
    EXPECT_LT(full.size(), 1600u) << "the file system never filled up";
    EXPECT_EQ(after.size(), 50u);
    EXPECT_TRUE(after.contains("after-0-0") && after.contains("after-0-49"));
}

TEST_F(TraceLogTest, HolderOfTheMutexDelaysAWriterOnlyBriefly) {
    const std::string path = folder_ + "/delayed.log";
    ASSERT_GT(SetTraceLogFileName(path.c_str()), 0);
    MutexHolder holder("LogFileMetux");
    ASSERT_EQ(holder.WaitHeld(), WAIT_OBJECT_0);
    const auto start = std::chrono::steady_clock::now();
    WriteTraceLog("written while another process holds the mutex");
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // The writer waited its 200 ms for the mutex, then wrote without it: the holder still holds it
    // (it holds until told otherwise), and the line is there.
    EXPECT_GE(elapsed, std::chrono::milliseconds(150));
    EXPECT_TRUE(holder.Running());
    EXPECT_NE(ReadFile(path).find("written while another process holds the mutex\r\n"), std::string::npos);
    EXPECT_TRUE(holder.Release());
}

TEST_F(TraceLogTest, HolderKilledWhileHoldingLeavesTheMutexUsable) {
    const std::string path = folder_ + "/abandoned.log";
    ASSERT_GT(SetTraceLogFileName(path.c_str()), 0);
    auto observer = NamedMutex::OpenOrCreate("LogFileMetux");  // keeps the object alive throughout
    ASSERT_TRUE(observer);
    MutexHolder holder("LogFileMetux");
    ASSERT_EQ(holder.WaitHeld(), WAIT_OBJECT_0);
    holder.Kill();
    WriteTraceLog("after the holder died");  // takes the abandoned mutex and repairs it
    EXPECT_NE(ReadFile(path).find("after the holder died\r\n"), std::string::npos);
    EXPECT_EQ(observer->Wait(0), WAIT_OBJECT_0) << "consistent and free again";
    EXPECT_TRUE(observer->Release());
    WriteTraceLog("and again");
    EXPECT_NE(ReadFile(path).find("and again\r\n"), std::string::npos);
}

// The debugger output goes to the syslog socket of the installation's root, one record at
// daemon.debug (priority 31) tagged with the program's name.
class TraceDebugTest : public ::testing::Test {
protected:
    // The message of the next record, or "(none)" when nothing is queued (a record is queued by the
    // time the send returns).
    std::string NextMessage() {
        const std::optional<std::string> datagram = syslog_.Next(std::chrono::milliseconds(0));
        if (!datagram) {
            return "(none)";
        }
        EXPECT_EQ(datagram->rfind("<31>", 0), 0u) << *datagram;
        EXPECT_NE(datagram->find(std::string(" ") + program_invocation_short_name + "[" +
                                 std::to_string(::getpid()) + "]: "),
                  std::string::npos)
            << *datagram;
        return kaldera::test::SyslogMessage(*datagram);
    }
    kaldera::test::TempRoot root_;
    kaldera::test::DatagramSink syslog_{root_.Path("dev/log")};
};

TEST_F(TraceDebugTest, SystemErrorTextOnlyForKnownCodes) {
    ASSERT_TRUE(syslog_.bound());
    struct ErrorCase {
        DWORD code;
        const char* sent;  // nullptr: nothing
    };
    const std::vector<ErrorCase> cases = {
        {ENOENT, "No such file or directory"},
        {EACCES, "Permission denied"},
        {0, "Success"},
        {9999, nullptr},
        {0xFFFFFFFF, nullptr},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TraceSystemError(c.code), c.sent ? static_cast<int>(std::strlen(c.sent)) : 0) << c.code;
        EXPECT_EQ(NextMessage(), c.sent ? std::string("%1") + c.sent : "(none)") << c.code;
    }
}

TEST_F(TraceDebugTest, DebugStringBeginsWithPercentOneAndIsBounded) {
    ASSERT_TRUE(syslog_.bound());
    EXPECT_EQ(TraceDebugString("LogonUser failed: %d", 5),
              static_cast<int>(std::strlen("%1LogonUser failed: 5")));
    EXPECT_EQ(NextMessage(), "%1LogonUser failed: 5");
    EXPECT_EQ(TraceDebugString("%s", std::string(6000, 'd').c_str()), 2 + 4099);
    EXPECT_EQ(NextMessage(), "%1" + std::string(4099, 'd'));
    EXPECT_EQ(TraceDebugString(nullptr), 2);
    EXPECT_EQ(NextMessage(), "%1");
}

// Nothing listens on the root's socket (the machine's own is never used then): nothing is reported
// as sent.
TEST(TraceDebugOutputTest, UndeliveredOutputGivesZero) {
    kaldera::test::TempRoot root;
    EXPECT_EQ(TraceDebugString("LogonUser failed: %d", 5), 0);
    EXPECT_EQ(TraceSystemError(ENOENT), 0);
    EXPECT_EQ(TraceSystemError(9999), 0);
}

}  // namespace
