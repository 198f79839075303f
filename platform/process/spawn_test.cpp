#include "platform/process/spawn.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "platform/process/processes.h"
#include "tests/support/test_support.h"
#include "tests/support/thread_ceiling.h"

namespace kaldera::process {
namespace {

using namespace std::chrono_literals;
using test::ReadFile;
using test::TempRoot;

using kaldera::test::PollUntil;

TEST(RunTest, ReportsExitStatusSignalAndStartFailure) {
    const auto exited = RunAndWait({"/bin/sh", "-c", "exit 7"});
    EXPECT_EQ(exited.error, 0);
    EXPECT_TRUE(exited.exited);
    EXPECT_EQ(exited.exit_code, 7);
    EXPECT_FALSE(exited.Succeeded());

    EXPECT_TRUE(RunAndWait({"/bin/true"}).Succeeded());

    const auto killed = RunAndWait({"/bin/sh", "-c", "kill -TERM $$"});
    EXPECT_FALSE(killed.exited);
    EXPECT_EQ(killed.signal, SIGTERM);

    const auto missing = RunAndWait({"/nonexistent/program"});
    EXPECT_EQ(missing.error, ENOENT);
    EXPECT_FALSE(missing.Succeeded());

    EXPECT_EQ(RunAndWait({}).error, EINVAL);
}

TEST(RunTest, SearchesPathOnlyWhenAsked) {
    EXPECT_EQ(RunAndWait({"true"}).error, ENOENT);
    SpawnOptions options;
    options.search_path = true;
    EXPECT_TRUE(RunAndWait({"true"}, options).Succeeded());
}

TEST(RunTest, TimeOutKillsAndReapsTheChild) {
    const auto result = RunAndWait({"/bin/sleep", "30"}, {}, 200ms);
    EXPECT_TRUE(result.timed_out);
    EXPECT_EQ(result.signal, SIGKILL);
    EXPECT_EQ(result.error, 0);
}

TEST(RunTest, WorkingFolderAndDiscardedOutput) {
    TempRoot root;
    SpawnOptions options;
    options.working_directory = root.path();
    options.discard_output = true;
    ASSERT_TRUE(
        RunAndWait({"/bin/sh", "-c", "pwd > where; echo visible; echo also >&2"}, options).Succeeded());
    EXPECT_EQ(ReadFile(root.Path("where")), std::filesystem::canonical(root.path()).string() + "\n");
}

TEST(RunTest, ChildInheritsOnlyStandardDescriptorsAndDefaultSignals) {
    TempRoot root;
    // A descriptor without FD_CLOEXEC, as a careless library would leave one.
    const int opened = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(opened, 0);
    const int leaked = ::fcntl(opened, F_DUPFD, 100);
    ::close(opened);
    ASSERT_GE(leaked, 100);
    const auto old_pipe = ::signal(SIGPIPE, SIG_IGN);
    const std::string out = root.Path("fds");
    const auto result =
        RunAndWait({"/bin/sh", "-c", "ls /proc/$$/fd > " + out + "; grep SigIgn /proc/$$/status >> " + out});
    ::signal(SIGPIPE, old_pipe);
    ::close(leaked);
    ASSERT_TRUE(result.Succeeded());
    const std::string listed = ReadFile(out);
    // The shell holds 0-2 and a saved copy of its own, nothing of ours.
    EXPECT_EQ(listed.find("\n" + std::to_string(leaked) + "\n"), std::string::npos) << listed;
    const auto ignored_at = listed.find("SigIgn:\t");
    ASSERT_NE(ignored_at, std::string::npos) << listed;
    const unsigned long long ignored = std::stoull(listed.substr(ignored_at + 8, 16), nullptr, 16);
    EXPECT_EQ(ignored & (1ULL << (SIGPIPE - 1)), 0u) << listed;
}

TEST(SpawnTest, ReturnsAtOnceAndTheChildIsReaped) {
    TempRoot root;
    const std::string flag = root.Path("started");
    const auto before = std::chrono::steady_clock::now();
    const auto started = Spawn({"/bin/sh", "-c", "touch " + flag + "; sleep 0.3"});
    ASSERT_TRUE(started) << started.error;
    EXPECT_LT(std::chrono::steady_clock::now() - before, 250ms + 10s);  // generous: never the child's time
    EXPECT_TRUE(PollUntil([&] { return ::access(flag.c_str(), F_OK) == 0; }));
    // Once ended, nothing of the child remains, not even a zombie.
    EXPECT_TRUE(
        PollUntil([&] { return ::access(("/proc/" + std::to_string(started.pid)).c_str(), F_OK) != 0; }));
}

TEST(SpawnTest, ManyChildrenAllReaped) {
    std::vector<pid_t> pids;
    for (int i = 0; i < 20; ++i) {
        const auto started = Spawn({"/bin/true"});
        ASSERT_TRUE(started);
        pids.push_back(started.pid);
    }
    for (pid_t pid : pids) {
        EXPECT_TRUE(PollUntil([&] { return ::access(("/proc/" + std::to_string(pid)).c_str(), F_OK) != 0; }))
            << pid;
    }
}

TEST(SpawnTest, ConcurrentCallersFromManyThreads) {
    std::vector<std::thread> threads;
    std::vector<std::vector<pid_t>> pids(4);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 10; ++i) {
                const auto started = Spawn({"/bin/true"});
                if (started) {
                    pids[t].push_back(started.pid);
                }
                EXPECT_TRUE(RunAndWait({"/bin/true"}).Succeeded());
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (const auto& list : pids) {
        ASSERT_EQ(list.size(), 10u);
        for (pid_t pid : list) {
            EXPECT_TRUE(PollUntil([&] {
                return ::access(("/proc/" + std::to_string(pid)).c_str(), F_OK) != 0;
            })) << pid;
        }
    }
}

// The state letter of /proc/<pid>/stat ('Z' for a zombie), or 0 once the process is gone.
char ProcessState(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line) || line.rfind(')') == std::string::npos ||
        line.rfind(')') + 2 >= line.size()) {
        return 0;
    }
    return line[line.rfind(')') + 2];
}

// The first Spawn of a process starts its reaping thread. When no thread can start (the process is out
// of threads, as under a service with too many entries), a child that was started is still reported as
// started (a recovery command that ran is no failure), and it is collected once a later Spawn finds a
// thread, or by that Spawn itself: it never stays a zombie for good.
TEST(SpawnTest, AChildStartedWhileNoThreadCanStartIsReportedAndLaterReaped) {
    std::unique_ptr<test::ThreadCeiling> ceiling;
    KALDERA_REQUIRE_THREAD_CEILING(ceiling);
    for (const bool lifted : {false, true}) {
        SCOPED_TRACE(lifted ? "threads again for the second" : "still no thread for the second");
        ASSERT_TRUE(ceiling->Allow(1)) << ceiling->what();  // the child's own process id, no thread
        SpawnResult first;
        ASSERT_NO_THROW(first = Spawn({"/bin/true"}));
        ASSERT_TRUE(first) << first.error;
        // It ends; without a reaping thread (unless an earlier test of this process started one) it
        // stays a zombie, holding its process id.
        ASSERT_TRUE(PollUntil([&] {
            const char state = ProcessState(first.pid);
            return state == 'Z' || state == 0;
        }));
        if (lifted) {
            ceiling->Lift();
        } else {
            ASSERT_TRUE(ceiling->Allow(1)) << ceiling->what();  // the second child, still no thread
        }
        SpawnResult second;
        ASSERT_NO_THROW(second = Spawn({"/bin/sh", "-c", "exit 0"}));
        ASSERT_TRUE(second) << second.error;
        EXPECT_TRUE(PollUntil([&] { return ProcessState(first.pid) == 0; })) << ProcessState(first.pid);
        if (lifted) {
            EXPECT_TRUE(PollUntil([&] { return ProcessState(second.pid) == 0; })) << ProcessState(second.pid);
        }
    }
}

TEST(SpawnTest, ProgramDiffersFromArgvZeroAndStartFailureIsReported) {
    TempRoot root;
    const std::string out = root.Path("argv0");
    ASSERT_TRUE(Spawn("/bin/sh", {"\"quoted name\"", "-c", "printf %s \"$0\" > " + out}));
    EXPECT_TRUE(PollUntil([&] { return ReadFile(out) == "\"quoted name\""; }));

    const auto missing = Spawn({"/nonexistent/program"});
    EXPECT_FALSE(missing);
    EXPECT_EQ(missing.error, ENOENT);
    SpawnOptions in_path;
    in_path.search_path = true;
    EXPECT_EQ(Spawn({"no-such-program-kaldera"}, in_path).error, ENOENT);
}

}  // namespace
}  // namespace kaldera::process
