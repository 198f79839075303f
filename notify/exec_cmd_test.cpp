#include "notify/exec_cmd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/test_support.h"

namespace kaldera::notify {
namespace {

using namespace std::chrono_literals;

TEST(ExecCmdSplitTest, ExtensionDecidesTheSplit) {
    struct Case {
        const char* command;
        const char* program;
        const char* arguments;
    } cases[] = {
        {"Hobnail.exe", "Hobnail.exe", ""},
        {"C:\\Tools\\Fix.BAT now", "C:\\Tools\\Fix.BAT", " now"},
        {"notepad", "notepad", " "},
        {"go.bat x.exe", "go.bat x.exe", ""},  // ".exe" is looked for first, wherever it stands
        {"run.cmd a.com b", "run.cmd a.com", " b"},
        {"  Tool.EXE -A \"B C\"", "Tool.EXE", " -A \"B C\""},
        {"", "", " "},
    };
    for (const Case& c : cases) {
        const CommandSplit split = SplitCommand(c.command);
        EXPECT_EQ(split.program, c.program) << c.command;
        EXPECT_EQ(split.arguments, c.arguments) << c.command;
    }
}

TEST(ExecCmdSplitTest, ArgumentsFollowTheWindowsCommandLineRules) {
    struct Case {
        const char* text;
        std::vector<std::string> argv;
    } cases[] = {
        {" ", {}},
        {"", {}},
        {" now", {"now"}},
        {"a  b\tc", {"a", "b", "c"}},
        {"\"a b\" c", {"a b", "c"}},
        {"a\"b c\"d", {"ab cd"}},
        {"\\\\\"a b\"", {"\\a b"}},  // 2 backslashes + quote: one backslash, quote opens
        {"\\\"a", {"\"a"}},          // 1 backslash + quote: a literal quote
        {"a\\\\b", {"a\\\\b"}},      // backslashes not before a quote stay
        {"\"a\"\"b\"", {"a\"b"}},    // "" inside quotes: a literal quote
        {"\"\"", {""}},              // an empty argument
        {"; rm -rf / $(x) `y` | z", {";", "rm", "-rf", "/", "$(x)", "`y`", "|", "z"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SplitArguments(c.text), c.argv) << c.text;
    }
}

TEST(ExecCmdSplitTest, ProgramFolderRules) {
    test::TempRoot root;
    const std::string lib = root.Path("lib");
    std::filesystem::create_directories(lib);
    test::WriteFile(lib + "/Hobnail", "#!/bin/sh\n", 0755);  // only the name without ".exe" exists
    struct Case {
        std::string command;
        std::vector<std::string> argv;
    } cases[] = {
        {"Hobnail.exe", {lib + "/Hobnail"}},
        {"Hobnail.exe -x", {lib + "/Hobnail", "-x"}},
        {"Other.exe A", {lib + "/Other.exe", "A"}},  // neither exists: as written, the start will fail
        {"notepad", {lib + "/notepad"}},
        {"tools\\fix.BAT Now", {"/bin/sh", "tools/fix.BAT", "Now"}},
        {"/opt/x/run.cmd 1 2", {"/bin/sh", "/opt/x/run.cmd", "1", "2"}},
        {"c:\\tools\\fix.exe", {"c:/tools/fix.exe"}},
        {"./Local.com", {"./Local.com"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CommandArgv(c.command, lib), c.argv) << c.command;
    }
}

// Children that write their argv (one per line) to a file named by $ARGV_OUT.
class ExecCmdStartTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = root_.Path("bin");
        std::filesystem::create_directories(dir_);
        out_ = root_.Path("argv.txt");
        ::setenv("ARGV_OUT", out_.c_str(), 1);
        const std::string recorder =
            "printf '%s\\n' \"$0\" \"$@\" > \"$ARGV_OUT.tmp\"\n"
            "if [ -e /proc/$$/fd/57 ]; then echo inherited >> \"$ARGV_OUT.tmp\"; fi\n"
            "mv \"$ARGV_OUT.tmp\" \"$ARGV_OUT\"\n";
        test::WriteFile(dir_ + "/Record", "#!/bin/sh\n" + recorder, 0755);
        test::WriteFile(dir_ + "/Fix.BAT", recorder, 0644);  // not executable: run through /bin/sh
    }
    void TearDown() override { ::unsetenv("ARGV_OUT"); }

    std::vector<std::string> WaitForArgv() {
        for (int i = 0; i < 200 && !std::filesystem::exists(out_); ++i) {
            std::this_thread::sleep_for(50ms);
        }
        std::vector<std::string> lines;
        if (!std::filesystem::exists(out_)) {
            return lines;
        }
        std::istringstream text(test::ReadFile(out_));
        std::string line;
        while (std::getline(text, line)) {
            lines.push_back(line);
        }
        std::filesystem::remove(out_);
        return lines;
    }

    test::TempRoot root_;
    std::string dir_;
    std::string out_;
};

bool HasZombieChild() {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) {
            continue;
        }
        const size_t close = line.rfind(')');
        if (close == std::string::npos) {
            continue;
        }
        char state = 0;
        int ppid = 0;
        std::istringstream rest(line.substr(close + 2));
        rest >> state >> ppid;
        if (state == 'Z' && ppid == ::getpid()) {
            return true;
        }
    }
    return false;
}

TEST_F(ExecCmdStartTest, StartsTheProgramWithItsArgvAndLeavesNoZombie) {
    // A descriptor without close-on-exec: the child must not get it.
    const int leaked = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(::dup2(leaked, 57), 0);
    struct Case {
        std::string command;
        std::vector<std::string> argv;  // as the child sees it ($0 first)
    } cases[] = {
        {dir_ + "/Record.exe Mixed \"Two Words\" a\\\"q", {dir_ + "/Record", "Mixed", "Two Words", "a\"q"}},
        {dir_ + "/Record.exe", {dir_ + "/Record"}},
        {dir_ + "/Fix.BAT Now $(id) ;x", {dir_ + "/Fix.BAT", "Now", "$(id)", ";x"}},
    };
    for (const Case& c : cases) {
        std::string buffer = c.command;
        const int pid = ExecCmd(buffer.data());
        EXPECT_GE(pid, 1) << c.command;
        EXPECT_EQ(buffer, c.command);  // the caller's text is left as it was
        EXPECT_EQ(WaitForArgv(), c.argv) << c.command;
    }
    ::close(57);
    ::close(leaked);
    bool zombie = true;
    for (int i = 0; i < 100 && (zombie = HasZombieChild()); ++i) {
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_FALSE(zombie);
}

TEST_F(ExecCmdStartTest, FailuresGiveMinusOne) {
    EXPECT_EQ(ExecCmd(nullptr), -1);
    EXPECT_EQ(ExecCmd((dir_ + "/Missing.exe").c_str()), -1);
    EXPECT_EQ(ExecCmd((dir_ + "/argv-not-there").c_str()), -1);
    test::WriteFile(dir_ + "/NotExecutable", "#!/bin/sh\n", 0644);
    EXPECT_EQ(ExecCmd((dir_ + "/NotExecutable").c_str()), -1);
}

}  // namespace
}  // namespace kaldera::notify
