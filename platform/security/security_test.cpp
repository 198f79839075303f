/*
 * Tests LogonUser against a temporary local account and checks that ThreadImpersonation changes
 * file access for the calling thread alone. SetUp makes the account with a known password, and the
 * fixture removes it when the test ends. Tests skip when they are not run as root or the account
 * tools are missing.
 */
#include <fcntl.h>
#include <unistd.h>

#include <future>
#include <string>
#include <thread>

#include "platform/process/spawn.h"
#include "platform/security/impersonation.h"
#include "platform/security/logon.h"
#include "platform/security/testing/local_account.h"
#include "tests/support/test_support.h"

namespace kaldera::security {
namespace {

using test::TempRoot;
using test::WriteFile;
using testing::LocalAccount;

// Opening the file read-only is the access check; a permission error and a missing file both give
// false.
bool Readable(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    ::close(fd);
    return true;
}

class LogonTest : public ::testing::Test {
protected:
    void SetUp() override {
        KALDERA_REQUIRE_PROGRAM("useradd");
        KALDERA_REQUIRE_PROGRAM("chpasswd");
        KALDERA_REQUIRE_PROGRAM("userdel");
        if (::geteuid() != 0) {
            GTEST_SKIP() << "making accounts and impersonating need root";
        }
        // UniqueName ties the account name to this test process's id.
        account_ = std::make_unique<LocalAccount>(LocalAccount::UniqueName("kaldt"), "S3cret-pw");
        ASSERT_TRUE(account_->made());
    }
    std::unique_ptr<LocalAccount> account_;
};

TEST_F(LogonTest, RightPasswordGivesTheAccountsIdentity) {
    // The domain argument is ignored on this platform, so any text works.
    const LogonResult result = LogonUser(account_->name(), "internet", "S3cret-pw");
    ASSERT_TRUE(result.token) << result.error;
    EXPECT_EQ(result.error, "");
    EXPECT_EQ(result.token->user(), account_->name());
    EXPECT_NE(result.token->uid(), 0u);
    ASSERT_FALSE(result.token->groups().empty());
    // The test expects getgrouplist, which fills the token's groups, to list the primary group
    // first.
    EXPECT_EQ(result.token->groups().front(), result.token->gid());
}

TEST_F(LogonTest, FailuresGiveTheSystemsText) {
    // An empty password fails with the same text as a wrong one. The last three cases are refused
    // either before PAM or by an account lookup, so only a non-empty text is required of them.
    struct Case {
        std::string user, password, text;
    } cases[] = {
        {account_->name(), "wrong", "Authentication failure"},
        {account_->name(), "", "Authentication failure"},
        {"nosuchkalderauser", "x", ""},  // the text depends on the PAM stack; it is never empty
        {"", "x", ""},
        {std::string("a\0b", 3), "x", ""},
    };
    for (const auto& c : cases) {
        const LogonResult result = LogonUser(c.user, "", c.password);
        EXPECT_FALSE(result.token) << c.user;
        EXPECT_FALSE(result.error.empty()) << c.user;
        if (!c.text.empty()) {
            EXPECT_EQ(result.error, c.text);
        }
    }
}

TEST_F(LogonTest, ImpersonationChangesFileAccessOfTheCallingThreadOnly) {
    const LogonResult logon = LogonUser(account_->name(), "", "S3cret-pw");
    ASSERT_TRUE(logon.token) << logon.error;
    TempRoot root;
    ::chmod(root.path().c_str(), 0755);
    const std::string theirs = root.Path("theirs.txt");
    const std::string ours = root.Path("ours.txt");
    WriteFile(theirs, "account's", 0600);
    WriteFile(ours, "root's", 0600);
    // theirs belongs to the account and ours to root, both with mode 0600, so the impersonated
    // thread can open only theirs.
    ASSERT_EQ(::chown(theirs.c_str(), logon.token->uid(), logon.token->gid()), 0);

    const uid_t fsuid = ThreadFsUid();
    const std::vector<gid_t> groups = ThreadGroups();
    // A thread that exists before the impersonation keeps the service's own identity meanwhile.
    std::promise<void> impersonating;
    bool other_reads = false;
    uid_t other_fsuid = 1;
    // The thread exists before the impersonation starts, so it keeps the service's identity. It
    // waits on the promise until the main thread is impersonating.
    std::thread other([&, started = impersonating.get_future()]() mutable {
        started.wait();
        other_reads = Readable(ours);
        other_fsuid = ThreadFsUid();
    });
    {
        ThreadImpersonation as(*logon.token);
        EXPECT_TRUE(as.active()) << as.error();
        EXPECT_EQ(ThreadFsUid(), logon.token->uid());
        EXPECT_EQ(ThreadFsGid(), logon.token->gid());
        EXPECT_TRUE(Readable(theirs));
        EXPECT_FALSE(Readable(ours));
        // Joining inside the scope makes the other thread's checks run while the impersonation is
        // still active.
        impersonating.set_value();
        other.join();
    }
    EXPECT_TRUE(other_reads);
    EXPECT_EQ(other_fsuid, fsuid);
    // Leaving the scope ran the destructor, which restored the saved fsuid and groups.
    EXPECT_EQ(ThreadFsUid(), fsuid);
    EXPECT_EQ(ThreadGroups(), groups);
    EXPECT_TRUE(Readable(ours));
}

}  // namespace
}  // namespace kaldera::security
