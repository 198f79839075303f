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
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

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

// Every line of the trace log's format: the whole text must be made of these and nothing else.
const std::regex kLine(R"(T(\d+) (\d\d):(\d\d):(\d\d)   ([^\r]*)\r\n)");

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
        std::smatch match;
        ASSERT_TRUE(std::regex_search(text, match, std::regex(R"(^T(\d+) (\d\d):(\d\d):(\d\d)   )"))) << text;
        EXPECT_EQ(std::stoul(match[1]), CurrentThreadId());
        const int seconds = std::stoi(match[2]) * 3600 + std::stoi(match[3]) * 60 + std::stoi(match[4]);
        const int from = before.tm_hour * 3600 + before.tm_min * 60 + before.tm_sec;
        const int to = after.tm_hour * 3600 + after.tm_min * 60 + after.tm_sec;
        EXPECT_TRUE(from <= to ? (seconds >= from && seconds <= to) : (seconds >= from || seconds <= to))
            << text.substr(0, 20);
        EXPECT_EQ(text.substr(match.length(0)), c.expected);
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
    const std::string rest = text.substr(6);
    const std::string thread = "T" + std::to_string(CurrentThreadId()) + " ";
    EXPECT_TRUE(std::regex_match(
        rest, std::regex(thread + R"(\d\d:\d\d:\d\d   Monitor \[pop\]: Fail Times:\[3\]\n\r\n)" + thread +
                         R"(\d\d:\d\d:\d\d   Create Serivce Parameter Error \[80040154\]\n\r\n)")))
        << rest;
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

    const std::string text = ReadFile(pattern);
    std::set<std::string> messages;
    std::size_t consumed = 0;
    for (std::sregex_iterator it(text.begin(), text.end(), kLine), end; it != end; ++it) {
        ASSERT_EQ(static_cast<std::size_t>(it->position()), consumed) << "torn text at byte " << consumed;
        consumed += it->length();
        EXPECT_TRUE(messages.insert((*it)[5]).second) << "duplicate " << (*it)[5];
    }
    EXPECT_EQ(consumed, text.size());
    EXPECT_EQ(messages.size(), static_cast<std::size_t>((kProcesses + 1) * kThreads * kLines));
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

TEST(TraceDebugTest, SystemErrorTextOnlyForKnownCodes) {
    struct ErrorCase {
        DWORD code;
        int expected;
    };
    const std::vector<ErrorCase> cases = {
        {ENOENT, static_cast<int>(std::strlen("No such file or directory"))},
        {EACCES, static_cast<int>(std::strlen("Permission denied"))},
        {0, static_cast<int>(std::strlen("Success"))},
        {9999, 0},
        {0xFFFFFFFF, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TraceSystemError(c.code), c.expected) << c.code;
    }
}

TEST(TraceDebugTest, DebugStringBeginsWithPercentOneAndIsBounded) {
    EXPECT_EQ(TraceDebugString("LogonUser failed: %d", 5),
              static_cast<int>(std::strlen("%1LogonUser failed: 5")));
    EXPECT_EQ(TraceDebugString("%s", std::string(6000, 'd').c_str()), 2 + 4099);
    EXPECT_EQ(TraceDebugString(nullptr), 2);
}

}  // namespace
