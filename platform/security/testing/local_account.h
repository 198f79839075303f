// Test helper: a local account made with useradd and chpasswd for the life of the object (no home
// folder, no login shell), removed with userdel afterwards. Needs root and the passwd package.
#pragma once

#include <unistd.h>

#include <string>

#include "platform/process/spawn.h"
#include "tests/support/test_support.h"

namespace kaldera::security::testing {

class LocalAccount {
public:
    LocalAccount(std::string name, const std::string& password) : name_(std::move(name)) {
        const auto useradd = test::FindProgram("useradd");
        const auto chpasswd = test::FindProgram("chpasswd");
        if (!useradd || !chpasswd || !test::FindProgram("userdel") || ::geteuid() != 0) {
            return;
        }
        Remove();  // left over from an interrupted run
        test::TempRoot feed;
        test::WriteFile(feed.Path("in"), name_ + ":" + password + "\n", 0600);
        made_ =
            process::RunAndWait({*useradd, "-M", "-N", "-s", "/usr/sbin/nologin", name_}).Succeeded() &&
            process::RunAndWait({"/bin/sh", "-c", "\"$0\" < \"$1\"", *chpasswd, feed.Path("in")}).Succeeded();
    }
    ~LocalAccount() {
        if (made_) {
            Remove();
        }
    }
    LocalAccount(const LocalAccount&) = delete;
    LocalAccount& operator=(const LocalAccount&) = delete;

    bool made() const { return made_; }
    const std::string& name() const { return name_; }

    // A name unique to this test process.
    static std::string UniqueName(const char* prefix) { return prefix + std::to_string(::getpid() % 100000); }

private:
    void Remove() {
        if (const auto userdel = test::FindProgram("userdel")) {
            process::SpawnOptions quiet;
            quiet.discard_output = true;
            (void)process::RunAndWait({*userdel, name_}, quiet);
        }
    }

    std::string name_;
    bool made_ = false;
};

}  // namespace kaldera::security::testing
