// The error output of a helper process (the ssh client of a remote activation): what it writes to its
// standard error is passed on to this process's standard error as it comes, as when the stream was
// inherited, and its last kKeptBytes are kept, so that a failed activation can say what the helper
// said.
#pragma once

#include <chrono>
#include <memory>
#include <string>

namespace kaldera::rpc {

class ErrorOutput {
public:
    static constexpr std::size_t kKeptBytes = 4096;

    // A pipe for the helper's standard error and a reader thread on it; null when no pipe could be
    // made. WriteEnd() is given to the helper; CloseWriteEnd() once it was started.
    static std::unique_ptr<ErrorOutput> Open();
    ~ErrorOutput();
    ErrorOutput(const ErrorOutput&) = delete;
    ErrorOutput& operator=(const ErrorOutput&) = delete;

    int WriteEnd() const { return write_fd_; }
    void CloseWriteEnd();

    // The text kept so far, once the stream has ended (every writer closed it) or `wait` has passed,
    // whichever comes first; blanks and line ends at its ends removed.
    std::string Text(std::chrono::milliseconds wait);

private:
    struct Shared;
    ErrorOutput(int write_fd, std::shared_ptr<Shared> shared);

    int write_fd_ = -1;
    std::shared_ptr<Shared> shared_;
};

}  // namespace kaldera::rpc
