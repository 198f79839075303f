#include "platform/process/processes.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "platform/process/spawn.h"
#include "tests/support/test_support.h"

namespace kaldera::process {
namespace {

using namespace std::chrono_literals;

std::optional<ProcessEntry> Find(pid_t pid) {
    for (const auto& entry : ListProcesses()) {
        if (entry.pid == pid) {
            return entry;
        }
    }
    return std::nullopt;
}

char ReadFileState(pid_t pid) {
    const auto stat = ParseStatLine(test::ReadFile("/proc/" + std::to_string(pid) + "/stat"));
    return stat ? stat->state : '?';
}

// A child of ours that sleeps; killed and reaped at the end of the test.
class Sleeper {
public:
    explicit Sleeper(const std::string& program = "/bin/sleep") {
        pid_ = ::fork();
        if (pid_ == 0) {
            ::execl(program.c_str(), program.c_str(), "60", static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    ~Sleeper() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    pid_t pid() const { return pid_; }
    // Waits until the child runs `name` (after its exec).
    bool WaitForName(const std::string& name) {
        for (int i = 0; i < 1000; ++i) {
            if (auto entry = Find(pid_); entry && entry->name == name) {
                return true;
            }
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

private:
    pid_t pid_;
};

TEST(ParseStatLineTest, Table) {
    const std::string tail = " 5 6 7 8 4194560 10 11 12 13 14 15 16 17 18 19 20 21 987654 23 24\n";
    struct Case {
        std::string line;
        bool ok;
        pid_t pid;
        std::string name;
        char state;
        pid_t ppid;
    };
    const Case cases[] = {
        {"42 (nginx) S 7" + tail, true, 42, "nginx", 'S', 7},
        {"42 (a b) c)) R 1" + tail, true, 42, "a b) c)", 'R', 1},  // the name runs to the last ')'
        {"42 () Z 1" + tail, true, 42, "", 'Z', 1},
        {"42 (x) S 1 2 3", false, 0, "", '?', 0},  // too short
        {"(x) S 1" + tail, false, 0, "", '?', 0},  // no pid
        {"-3 (x) S 1" + tail, false, 0, "", '?', 0},
        {"42 x S 1" + tail, false, 0, "", '?', 0},  // no parentheses
        {"42 (x) SS 1" + tail, false, 0, "", '?', 0},
        {"42 (x) S notanumber" + tail, false, 0, "", '?', 0},
        {"", false, 0, "", '?', 0},
        {")42 (", false, 0, "", '?', 0},
    };
    for (const auto& c : cases) {
        const auto parsed = ParseStatLine(c.line);
        ASSERT_EQ(parsed.has_value(), c.ok) << c.line;
        if (c.ok) {
            EXPECT_EQ(parsed->pid, c.pid);
            EXPECT_EQ(parsed->name, c.name);
            EXPECT_EQ(parsed->state, c.state);
            EXPECT_EQ(parsed->ppid, c.ppid);
            EXPECT_EQ(parsed->flags, 4194560u);
            EXPECT_EQ(parsed->start_time, 987654u);
        }
    }
}

TEST(ListProcessesTest, ListsLiveProcessesOnlyWithParents) {
    Sleeper sleeper;
    ASSERT_TRUE(sleeper.WaitForName("sleep"));
    // A zombie: a child that has ended and was not reaped yet.
    const pid_t zombie = ::fork();
    if (zombie == 0) {
        ::_exit(0);
    }
    for (int i = 0; i < 1000 && ReadFileState(zombie) != 'Z'; ++i) {
        std::this_thread::sleep_for(10ms);
    }

    const auto list = ListProcesses();
    const auto self =
        std::find_if(list.begin(), list.end(), [](const auto& e) { return e.pid == ::getpid(); });
    ASSERT_NE(self, list.end());
    EXPECT_EQ(self->ppid, ::getppid());
    const auto child = Find(sleeper.pid());
    ASSERT_TRUE(child);
    EXPECT_EQ(child->ppid, ::getpid());
    EXPECT_EQ(child->name, "sleep");
    EXPECT_FALSE(Find(zombie)) << "zombies are not listed";
    for (const auto& entry : list) {
        EXPECT_NE(entry.state, 'Z');
        EXPECT_NE(entry.name, "kthreadd") << "kernel threads are not listed";
    }
    EXPECT_TRUE(
        std::is_sorted(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.pid < b.pid; }));
    ::waitpid(zombie, nullptr, 0);
}

TEST(ListProcessesTest, FindsByNameWithoutCaseAndCompletesLongNames) {
    test::TempRoot root;
    const std::string long_name = "kaldera-sleeper-with-a-long-name";
    const std::string copy = root.Path(long_name);
    std::filesystem::copy_file("/bin/sleep", copy);
    std::filesystem::permissions(copy, std::filesystem::perms::owner_all);
    Sleeper first(copy);
    Sleeper second(copy);
    ASSERT_TRUE(first.WaitForName(long_name));
    ASSERT_TRUE(second.WaitForName(long_name));
    const auto found = FindProcessesByName("KALDERA-Sleeper-With-A-Long-Name");
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].pid, std::min(first.pid(), second.pid()));
    EXPECT_EQ(found[1].pid, std::max(first.pid(), second.pid()));
    EXPECT_TRUE(FindProcessesByName(long_name.substr(0, 15)).empty()) << "the cut name is not the name";
}

// A process can end between the open and the read of its /proc file; the read then fails (ESRCH)
// and the file counts as missing, so a scan never fails or throws because of it. A folder stands in
// for such a file here: it opens, and its read fails (EISDIR).
TEST(ReadProcFileTest, AFailingReadCountsAsMissing) {
    test::TempRoot root;
    EXPECT_FALSE(ReadProcFile(root.path()));
    EXPECT_FALSE(ReadProcFile(root.Path("missing")));
    test::WriteFile(root.Path("stat"), "1 (x) S 0");
    EXPECT_EQ(ReadProcFile(root.Path("stat")), "1 (x) S 0");
    EXPECT_TRUE(ReadProcFile("/proc/self/cmdline").has_value());
}

TEST(EndProcessTest, RefusesPidsThatAreNeverSignalled) {
    for (pid_t pid : {-5, -1, 0, 1, ::getpid(), ::getppid()}) {
        ProcessEntry entry;
        entry.pid = pid;
        EXPECT_EQ(EndProcess(entry, 0), EINVAL) << pid;
    }
    // Nothing happened to us or our parent.
    EXPECT_TRUE(Find(::getppid()));
}

TEST(EndProcessTest, EndsTheProcessAndWaitsForIt) {
    Sleeper sleeper;
    ASSERT_TRUE(sleeper.WaitForName("sleep"));
    const auto entry = Find(sleeper.pid());
    ASSERT_TRUE(entry);
    EXPECT_EQ(EndProcess(*entry), 0);
    EXPECT_FALSE(Find(sleeper.pid())) << "gone (a zombie at most) when EndProcess returns";
    // Ending it again, or a pid that names another process now, is no failure and signals nothing.
    EXPECT_EQ(EndProcess(*entry), 0);
}

TEST(EndProcessTest, ReusedPidIsNotSignalled) {
    Sleeper sleeper;
    ASSERT_TRUE(sleeper.WaitForName("sleep"));
    auto entry = Find(sleeper.pid());
    ASSERT_TRUE(entry);
    entry->start_time += 1;  // as if the listed process had ended and the pid been given again
    EXPECT_EQ(EndProcess(*entry, SIGKILL, 100ms), 0);
    EXPECT_TRUE(Find(sleeper.pid())) << "the newer process lives on";
}

TEST(EndProcessTest, TimeOutAndPermissionAreFailures) {
    Sleeper sleeper;
    ASSERT_TRUE(sleeper.WaitForName("sleep"));
    const auto entry = Find(sleeper.pid());
    ASSERT_TRUE(entry);
    // Signal 0 ends nothing: the wait runs out.
    EXPECT_EQ(EndProcess(*entry, 0, 100ms), ETIMEDOUT);
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to drop to another user";
    }
    // An unprivileged user may not signal root's process.
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) {
            ::_exit(100);
        }
        ::_exit(EndProcess(*entry, SIGKILL, 100ms));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), EPERM);
    EXPECT_TRUE(Find(sleeper.pid()));
}

}  // namespace
}  // namespace kaldera::process
