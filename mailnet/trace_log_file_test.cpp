#include "mailnet/trace_log_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "mailnet/library_folder.h"
#include "mailnet/library_log.h"
#include "platform/base/locations.h"
#include "platform/kernel/testing/mutex_holder.h"
#include "platform/kernel/wait.h"
#include "platform/mfc/ctime.h"
#include "platform/mfc/module.h"
#include "tests/support/test_support.h"

using kaldera::test::ReadFile;
using kaldera::test::TempRoot;
using kaldera::test::WriteFile;

namespace {

std::atomic<std::time_t> fakeNow{0};
std::time_t FakeClock() {
    return fakeNow.load();
}

// Local time as the logs see it.
std::time_t Local(int year, int month, int day, int hour, int minute, int second) {
    return CTime(year, month, day, hour, minute, second).GetTime();
}

// The lines of `text`, each without its CR LF; false when some piece does not end in CR LF.
bool SplitCrLf(const std::string& text, std::vector<std::string>* lines) {
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find("\r\n", pos);
        if (end == std::string::npos) {
            return false;
        }
        lines->push_back(text.substr(pos, end - pos));
        pos = end + 2;
    }
    return true;
}

// True when `line` is "T<thread id>" followed by `rest`.
bool IsThreadLine(std::string_view line, std::string_view rest) {
    if (line.empty() || line[0] != 'T') {
        return false;
    }
    size_t digits = 1;
    while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9') {
        ++digits;
    }
    return digits > 1 && line.substr(digits) == rest;
}

// Runs each test at a chosen local time, in a private root and working folder.
class LogTest : public ::testing::Test {
protected:
    void SetUp() override {
        quillet::SetLogClockForTesting(&FakeClock);
        fakeNow = Local(2000, 12, 31, 14, 3, 5);
        char cwd[PATH_MAX];
        ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
        previousFolder_ = cwd;
        ASSERT_EQ(::chdir(root_.path().c_str()), 0);
    }
    void TearDown() override {
        SetLogConfiguration(root_.Path("reset.ini").c_str());  // closes the process-wide log's file
        quillet::SetLogClockForTesting(nullptr);
        ASSERT_EQ(::chdir(previousFolder_.c_str()), 0);
    }
    bool FileIsOpen(const std::string& path) {
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
            std::error_code ignored;
            if (std::filesystem::read_symlink(entry.path(), ignored) == path) {
                return true;
            }
        }
        return false;
    }

    TempRoot root_;
    std::string previousFolder_;
};

}  // namespace

TEST_F(LogTest, MissingIniGivesTheDefaults) {
    EXPECT_EQ(SetLogConfiguration(root_.Path("missing.ini").c_str()), 1);
    EXPECT_EQ(TRACE_LOG(1, "hello %d", 5), 1);
    // "Quillet", month and day, ".log", in the current folder; head of hour, minute, second.
    EXPECT_EQ(ReadFile(root_.Path("Quillet1231.log")), "14:03:05  hello 5\r\n");
}

TEST_F(LogTest, IniSettingsNameTheFileAndHeadTheLine) {
    WriteFile(root_.Path("log.ini"), "[AccessLogSec]\nLogFilePath=" + root_.Path("logs/srv") +
                                         "\nLogFileExt=txt\nYearInFileName=1\nHourInFileName=1\n"
                                         "YearInLogFile=1\nMonthInLogFile=1\nDateInLogFile=1\n");
    std::filesystem::create_directories(root_.Path("logs"));
    EXPECT_EQ(SetLogConfiguration(root_.Path("log.ini").c_str()), 1);
    EXPECT_EQ(TRACE_LOG(3, "%s", "configured"), 1);
    EXPECT_EQ(ReadFile(root_.Path("logs/srv2000123114.txt")), "20001231  14:03:05  configured\r\n");

    // A bare name is looked up in the library's folder, where its other data files are found.
    std::filesystem::create_directories(root_.Path("lib"));
    WriteFile(root_.Path("lib/bare.ini"), "[AccessLogSec]\nLogFilePath=" + root_.Path("bare") +
                                              "\nMonthInFileName=0\nDateInFileName=0\n");
    quillet::SetLibraryFolderForTesting(root_.Path("lib"));
    EXPECT_EQ(quillet::LibraryDataPath("bare.ini"), root_.Path("lib/bare.ini"));
    EXPECT_EQ(SetLogConfiguration("bare.ini"), 1);
    quillet::SetLibraryFolderForTesting("");
    EXPECT_EQ(TRACE_LOG(1, "beside"), 1);
    EXPECT_EQ(ReadFile(root_.Path("bare.log")), "14:03:05  beside\r\n");

    // Without the test's folder the library's own folder is the module's (here the test program).
    EXPECT_EQ(quillet::LibraryDataPath("x.ini"), kaldera::mfc::CurrentModuleFolder() + "/x.ini");
}

TEST_F(LogTest, FlagsTable) {
    struct Case {
        const char* ext;
        int fn[4];  // year, month, date, hour in the file name
        int lf[6];  // year, month, date, hour, minute, second in the head
        const char* file;
        const char* line;
    } cases[] = {
        {"log", {0, 1, 1, 0}, {0, 0, 0, 1, 1, 1}, "p1231.log", "14:03:05  m\r\n"},
        {"", {0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}, "p.log", "m\r\n"},
        {"txt", {0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}, "p.txt", "m\r\n"},
        {"log", {1, 1, 1, 1}, {1, 1, 1, 1, 1, 1}, "p2000123114.log", "20001231  14:03:05  m\r\n"},
        {"log", {1, 0, 0, 1}, {0, 0, 0, 1, 1, 0}, "p200014.log", "14:03:  m\r\n"},
        {"log", {0, 0, 1, 0}, {0, 0, 1, 0, 0, 0}, "p31.log", "31    m\r\n"},
        {"log", {0, 1, 0, 0}, {1, 0, 0, 0, 0, 1}, "p12.log", "200005  m\r\n"},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        std::string folder = root_.Path("t" + std::to_string(index++));
        std::filesystem::create_directories(folder);
        CTraceLogFile log;
        EXPECT_EQ(log.SetTraceLogParameters((folder + "/p").c_str(), c.ext, c.fn[0], c.fn[1], c.fn[2],
                                            c.fn[3], c.lf[0], c.lf[1], c.lf[2], c.lf[3], c.lf[4], c.lf[5]),
                  1);
        EXPECT_EQ(log.WriteToLogFile(1, "m"), 1);
        EXPECT_EQ(ReadFile(folder + "/" + c.file), c.line);
    }
}

TEST_F(LogTest, LevelZeroWritesNothing) {
    SetLogConfiguration(root_.Path("missing.ini").c_str());
    EXPECT_EQ(TRACE_LOG(0, "silent"), 1);
    EXPECT_FALSE(std::filesystem::exists(root_.Path("Quillet1231.log")));
}

TEST_F(LogTest, LongLinesAreCutAndKeepTheirLineEnd) {
    CTraceLogFile log;
    log.SetTraceLogParameters(root_.Path("cut").c_str(), "log", 0, 0, 0, 0, 0, 0, 0, 1, 1, 1);
    std::string message(600, 'x');
    EXPECT_EQ(log.WriteToLogFile(1, "%s", message.c_str()), 1);
    std::string text = ReadFile(root_.Path("cut.log"));
    EXPECT_EQ(text, "14:03:05  " + std::string(500, 'x') + "\r\n");  // 512 with the line end

    // Lines of exactly 512 characters stay whole; longer ones are cut to 510 and their line end, so
    // the next line starts a line of its own; the buffer holds 2047.
    CTraceLogFile bare;
    bare.SetTraceLogParameters(root_.Path("bare").c_str(), "log", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(bare.WriteToLogFile(1, "%s", std::string(510, 'a').c_str()), 1);
    EXPECT_EQ(bare.WriteToLogFile(1, "%s", std::string(511, 'b').c_str()), 1);
    EXPECT_EQ(bare.WriteToLogFile(1, "%s", std::string(100000, 'c').c_str()), 1);
    EXPECT_EQ(ReadFile(root_.Path("bare.log")), std::string(510, 'a') + "\r\n" + std::string(510, 'b') +
                                                    "\r\n" + std::string(510, 'c') + "\r\n");
}

// A line that the file cannot take whole (a file size limit standing in for a full disk: the write
// is cut short) is not in the file at all, and the write says so; the next line, once there is room,
// starts a line of its own.
TEST_F(LogTest, ALineThatDoesNotFitIsAbsentAndTheNextStartsALine) {
    CTraceLogFile log;
    log.SetTraceLogParameters(root_.Path("full").c_str(), "log", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    ASSERT_EQ(log.WriteToLogFile(1, "first"), 1);
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    rlimit limited = before;
    limited.rlim_cur = 7 + 5;  // "first\r\n" and 5 bytes of the next line
    const sighandler_t previous = ::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    const int cut = log.WriteToLogFile(1, "second line");
    const int refused = log.WriteToLogFile(1, "third");
    (void)::setrlimit(RLIMIT_FSIZE, &before);
    ::signal(SIGXFSZ, previous);
    EXPECT_EQ(cut, 0);
    EXPECT_EQ(refused, 0);
    EXPECT_EQ(ReadFile(root_.Path("full.log")), "first\r\n");
    EXPECT_EQ(log.WriteToLogFile(1, "fourth"), 1);
    EXPECT_EQ(ReadFile(root_.Path("full.log")), "first\r\nfourth\r\n");
}

TEST_F(LogTest, ANewDayOpensANewFileAndClosesTheOld) {
    CTraceLogFile log;
    log.SetTraceLogParameters(root_.Path("day").c_str(), "log", 0, 1, 1, 0, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(log.WriteToLogFile(1, "first"), 1);
    const std::string first = root_.Path("day1231.log");
    EXPECT_TRUE(FileIsOpen(first));
    fakeNow = Local(2001, 1, 1, 0, 0, 1);
    EXPECT_EQ(log.WriteToLogFile(1, "second"), 1);
    EXPECT_EQ(ReadFile(first), "first\r\n");
    EXPECT_EQ(ReadFile(root_.Path("day0101.log")), "second\r\n");
    EXPECT_FALSE(FileIsOpen(first));
}

TEST_F(LogTest, AFileThatCannotBeOpenedFailsQuietly) {
    CTraceLogFile log;
    log.SetTraceLogParameters(root_.Path("no/such/folder/x").c_str(), "", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(log.WriteToLogFile(1, "lost"), 0);
    log.SetTraceLogParameters(root_.Path("x").c_str(), "", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(log.WriteToLogFile(1, "kept"), 1);
    EXPECT_EQ(ReadFile(root_.Path("x.log")), "kept\r\n");
    EXPECT_EQ(log.WriteToLogFile(1, nullptr), 1);
}

TEST_F(LogTest, ThreadsWriteWholeLines) {
    SetLogConfiguration(root_.Path("missing.ini").c_str());
    constexpr int kThreads = 8;
    constexpr int kLines = 300;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i) {
                TRACE_LOG(1, "thread %d line %d %s", t, i,
                          std::string(static_cast<size_t>(i % 50), '=').c_str());
                if (i == kLines / 2 && t == 0) {
                    // Settings changed while others write: nobody writes to a closed file.
                    SetLogConfiguration("/nonexistent-folder/missing.ini");
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    std::vector<std::string> lines;
    ASSERT_TRUE(SplitCrLf(ReadFile(root_.Path("Quillet1231.log")), &lines));
    EXPECT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
    for (const std::string& line : lines) {
        int t = -1, i = -1, end = 0;
        ASSERT_EQ(std::sscanf(line.c_str(), "14:03:05  thread %d line %d %n", &t, &i, &end), 2) << line;
        EXPECT_EQ(line.substr(static_cast<size_t>(end)), std::string(static_cast<size_t>(i % 50), '='))
            << line;
    }
}

TEST_F(LogTest, DiagnosticLogNameAndLine) {
    std::tm march{};
    march.tm_year = 101;
    march.tm_mon = 2;
    march.tm_mday = 5;
    EXPECT_EQ(quillet::LibraryLogFileName("/x/Quillet", march), "/x/Quillet03052001.log");
    EXPECT_EQ(quillet::LibraryLogPrefix(), root_.Path("var/log/tallowin/Quillet"));

    WriteLibraryLog("dropped: %s", "no folder yet");  // no folder is made; the line is lost
    EXPECT_FALSE(std::filesystem::exists(root_.Path("var/log/tallowin")));

    kaldera::MakeDirectories(kaldera::TraceLogDirectory());
    fakeNow = Local(2001, 3, 5, 9, 8, 7);
    WriteLibraryLog("POP3:: %s %d", "test", 42);
    std::vector<std::string> lines;
    ASSERT_TRUE(SplitCrLf(ReadFile(root_.Path("var/log/tallowin/Quillet03052001.log")), &lines));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(IsThreadLine(lines[0], " 09:08:07   POP3:: test 42")) << lines[0];
}

TEST_F(LogTest, DiagnosticLogWritesAfterItsWaitForTheNamedMutex) {
    kaldera::MakeDirectories(kaldera::TraceLogDirectory());
    kaldera::kernel::testing::MutexHolder holder("LogFileMetux");
    ASSERT_EQ(holder.WaitHeld(), WAIT_OBJECT_0);
    WriteLibraryLog("while held");  // waits at most 200 ms, then writes anyway
    EXPECT_NE(ReadFile(root_.Path("var/log/tallowin/Quillet12312000.log")).find("while held\r\n"),
              std::string::npos);
    EXPECT_TRUE(holder.Release());
}

TEST_F(LogTest, DiagnosticLogFromThreads) {
    kaldera::MakeDirectories(kaldera::TraceLogDirectory());
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 100; ++i) {
                WriteLibraryLog("POP3:: thread %d line %d", t, i);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    std::vector<std::string> lines;
    ASSERT_TRUE(SplitCrLf(ReadFile(root_.Path("var/log/tallowin/Quillet12312000.log")), &lines));
    EXPECT_EQ(lines.size(), 600u);
    for (const std::string& line : lines) {
        size_t at = line.find(' ');
        ASSERT_NE(at, std::string::npos);
        int t = -1, i = -1;
        EXPECT_EQ(std::sscanf(line.c_str() + at, " 14:03:05   POP3:: thread %d line %d", &t, &i), 2) << line;
        EXPECT_TRUE(IsThreadLine(line, line.substr(at))) << line;
    }
}

// Both logs of the library: a new file is readable by owner and group only, whatever the umask lets
// through, and a secret written into a line by the host or the library is masked.
TEST_F(LogTest, LogFilesAreNotWorldReadableAndCarryNoSecrets) {
    kaldera::MakeDirectories(kaldera::TraceLogDirectory());
    EXPECT_EQ(SetLogConfiguration(root_.Path("missing.ini").c_str()), 1);
    const mode_t previous = ::umask(0);
    EXPECT_EQ(TRACE_LOG(1, "sent PASS %s", "hunter2"), 1);
    WriteLibraryLog("sent AUTH PLAIN %s then", "AGFsaWNlAGh1bnRlcjI=");
    ::umask(previous);
    const std::string host = root_.Path("Quillet1231.log");
    const std::string diagnostic = root_.Path("var/log/tallowin/Quillet12312000.log");
    for (const std::string& path : {host, diagnostic}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(std::filesystem::status(path).permissions(), std::filesystem::perms::owner_read |
                                                                   std::filesystem::perms::owner_write |
                                                                   std::filesystem::perms::group_read);
    }
    EXPECT_EQ(ReadFile(host), "14:03:05  sent PASS ****\r\n");
    std::vector<std::string> lines;
    ASSERT_TRUE(SplitCrLf(ReadFile(diagnostic), &lines));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(IsThreadLine(lines[0], " 14:03:05   sent AUTH PLAIN ****")) << lines[0];
}
