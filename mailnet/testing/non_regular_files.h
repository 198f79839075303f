// Attachment sources that are no regular file, for the tests of those who open one: a character device
// that never ends (/dev/zero), a block device when this process may open one, a FIFO with no writer and
// a bound Unix socket (the last two made in a folder of the test, gone with it).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/process/unique_fd.h"

namespace quillet::testing {

struct NonRegularFile {
    std::string kind;  // "character device", "block device", "FIFO", "socket"
    std::string path;
};

class NonRegularFiles {
public:
    // Makes the FIFO and the socket in `folder`.
    explicit NonRegularFiles(const std::string& folder);

    const std::vector<NonRegularFile>& all() const { return files_; }

    // Runs `use`, which may open any of the files, so that it can neither hang on the FIFO nor fill the
    // disk from /dev/zero when the code under test does not refuse them:
    // - a partner thread opens the FIFO's writing end (blocking) and closes it, again and again, each
    //   open returning when a reader comes (the code under test, or this call once `use` is done): a
    //   reader that waits for a writer meets the partner and reads an empty FIFO, which the test sees
    //   in its result;
    // - files that this process writes meanwhile stop at 1 MiB (RLIMIT_FSIZE, SIGXFSZ ignored): a copy
    //   of an endless device fails as a short write.
    void Run(const std::function<void()>& use) const;

private:
    std::vector<NonRegularFile> files_;
    std::string fifo_;
    kaldera::process::UniqueFd socket_;
};

}  // namespace quillet::testing
