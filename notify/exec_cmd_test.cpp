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
        {"tools\\fix.BAT Now", {"/bin/sh", "--", "tools/fix.BAT", "Now"}},
        {"/opt/x/run.cmd 1 2", {"/bin/sh", "--", "/opt/x/run.cmd", "1", "2"}},
        {"-x\\run.cmd", {"/bin/sh", "--", "-x/run.cmd"}},  // the shell's options end before the script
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
    static constexpr const char* kRecorder =
        "printf '%s\\n' \"$0\" \"$@\" > \"$ARGV_OUT.tmp\"\n"
        "if [ -e /proc/$$/fd/57 ]; then echo inherited >> \"$ARGV_OUT.tmp\"; fi\n"
        "mv \"$ARGV_OUT.tmp\" \"$ARGV_OUT\"\n";

    void SetUp() override {
        dir_ = root_.Path("bin");
        std::filesystem::create_directories(dir_);
        out_ = root_.Path("argv.txt");
        ::setenv("ARGV_OUT", out_.c_str(), 1);
        test::WriteFile(dir_ + "/Record", std::string("#!/bin/sh\n") + kRecorder, 0755);
        test::WriteFile(dir_ + "/Fix.BAT", kRecorder, 0644);  // not executable: run through /bin/sh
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

// A script path that begins with "-" or "+" reaches the shell as the file to run, not as its options.
TEST_F(ExecCmdStartTest, ScriptPathsBeginningWithDashOrPlusRun) {
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(root_.path());
    struct Case {
        std::string script;
        std::string command;
        std::vector<std::string> argv;
    } cases[] = {
        {"-opts/Run.bat", "-opts/Run.bat a1", {"-opts/Run.bat", "a1"}},
        {"+x/Run.cmd", "+x\\Run.cmd", {"+x/Run.cmd"}},
    };
    for (const Case& c : cases) {
        test::WriteFile(root_.Path(c.script), kRecorder, 0644);
        std::string buffer = c.command;
        EXPECT_GE(ExecCmd(buffer.data()), 1) << c.command;
        EXPECT_EQ(WaitForArgv(), c.argv) << c.command;
    }
    std::filesystem::current_path(previous);
}

// Whatever cannot start gives -1, never the pid of a shell that then finds no script.
TEST_F(ExecCmdStartTest, CommandsThatCannotStartGiveMinusOne) {
    test::WriteFile(dir_ + "/NotExecutable", "#!/bin/sh\n", 0644);
    std::filesystem::create_directories(dir_ + "/Folder.cmd");
    ASSERT_EQ(::mkfifo((dir_ + "/Pipe.bat").c_str(), 0644), 0);
    std::vector<std::string> commands = {
        dir_ + "/Missing.exe",
        dir_ + "/argv-not-there",
        dir_ + "/NotExecutable",
        dir_ + "/Gone.bat now",  // no such script
        dir_ + "/fix.bat Now",   // Fix.BAT named in another case
        dir_ + "/FIX.BAT",
        dir_ + "/Folder.cmd",  // not a file
        dir_ + "/Pipe.bat",    // not a file either; looking at it must not hang
        "cmd.bat",             // the entries' default commands: no such scripts beside the library
        "succ.bat",
    };
    if (::geteuid() != 0) {  // root reads every file
        test::WriteFile(dir_ + "/Locked.bat", kRecorder, 0000);
        commands.push_back(dir_ + "/Locked.bat");
    }
    EXPECT_EQ(ExecCmd(nullptr), -1);
    for (const std::string& command : commands) {
        std::string buffer = command;
        EXPECT_EQ(ExecCmd(buffer.data()), -1) << command;
    }
}

}  // namespace
}  // namespace kaldera::notify
