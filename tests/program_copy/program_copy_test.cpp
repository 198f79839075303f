// ProgramCopy: a copy of a built program, with the libraries it loads from the build folder, that
// another user can run wherever the build folder is; removed with the object.
#include "tests/support/program_copy.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/process/spawn.h"
#include "tests/support/test_support.h"

namespace kaldera::test {
namespace {

namespace fs = std::filesystem;

TEST(ProgramCopyTest, AnotherUserRunsTheCopyWithTheLibrariesOfItsBuild) {
    std::unique_ptr<ProgramCopy> copy;
    KALDERA_REQUIRE_PROGRAM_COPY(copy, KALDERA_PROGRAM_COPY_PROBE);
    const fs::path folder = fs::path(copy->path()).parent_path();
    EXPECT_FALSE(fs::equivalent(folder, fs::path(KALDERA_PROGRAM_COPY_PROBE).parent_path()));
    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0755u);
    EXPECT_TRUE(fs::exists(folder / KALDERA_PROGRAM_COPY_PROBE_LIBRARY));
    EXPECT_TRUE(process::RunAndWait({copy->path()}).Succeeded());
    if (::geteuid() == 0) {
        KALDERA_REQUIRE_PROGRAM("setpriv");
        EXPECT_TRUE(process::RunAndWait({*FindProgram("setpriv"), "--reuid=65534", "--regid=65534",
                                         "--clear-groups", "--", copy->path()})
                        .Succeeded());
    }
    copy.reset();
    EXPECT_FALSE(fs::exists(folder));
}

TEST(ProgramCopyTest, AFileThatIsNoProgramIsRefusedWithTheReason) {
    TempRoot root;
    const std::string text = root.Path("text");
    WriteFile(text, "no program\n", 0755);
    std::string why;
    EXPECT_EQ(ProgramCopy::Make(text, &why), nullptr);
    EXPECT_EQ(why, "ldd cannot list the shared libraries of " + text);
}

}  // namespace
}  // namespace kaldera::test
