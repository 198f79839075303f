// A copy of a built program for a test that runs it as another user. The build folder may be one that
// user cannot enter (a checkout in a home folder of mode 0700, tested with sudo): from there the
// program could not be started (a forked child that execs it ends with status 127), nor load its
// libraries. The copy lies in a fresh folder of mode 0755 under /tmp, with the shared libraries it
// loads from the build folder beside it: the $ORIGIN in the runpath of every program of this build
// then finds them there. Libraries from elsewhere, the system's, are used where they are. The folder
// and all in it are removed on destruction.
#pragma once

#include <memory>
#include <string>

#include "tests/support/test_support.h"

namespace kaldera::test {

class ProgramCopy {
public:
    // A copy of `program` (a full path) that every user may run. Nullptr, with the reason in `why`,
    // when it cannot be made or could not be run by another user there (a folder on the way closed to
    // others, /tmp mounted noexec).
    static std::unique_ptr<ProgramCopy> Make(const std::string& program, std::string* why);
    ~ProgramCopy();
    ProgramCopy(const ProgramCopy&) = delete;
    ProgramCopy& operator=(const ProgramCopy&) = delete;

    // The copy of the program.
    const std::string& path() const { return path_; }

private:
    ProgramCopy() = default;

    std::string folder_;  // made by mkdtemp; "" until then
    std::string path_;
};

}  // namespace kaldera::test

// Makes a ProgramCopy of `program` into `copy` (a std::unique_ptr<ProgramCopy>); skips the test when
// none can be made, or fails it when PeersRequired().
#define KALDERA_REQUIRE_PROGRAM_COPY(copy, program)                          \
    do {                                                                     \
        std::string kalderaWhy;                                              \
        (copy) = ::kaldera::test::ProgramCopy::Make((program), &kalderaWhy); \
        KALDERA_REQUIRE((copy) != nullptr, kalderaWhy);                      \
    } while (0)
