/*
 * Runs a detached reader thread on a pipe whose write end goes to a helper process; each chunk it
 * reads is written through to this process's standard error and appended to a tail kept under
 * Shared's mutex. The thread and the ErrorOutput share Shared through a shared_ptr, so the thread
 * can go on after its owner is destroyed. The caller gives WriteEnd() to the helper and then calls
 * CloseWriteEnd(). Text() also closes the write end, because end of stream comes only once every
 * copy of that end is closed.
 */
#include "platform/rpc/error_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace kaldera::rpc {

// Shared by the owner and the reader thread, which outlives the owner while the helper writes.
struct ErrorOutput::Shared {
    std::mutex mutex;
    std::condition_variable ended_cv;
    std::string kept;
    bool ended = false;
};

std::unique_ptr<ErrorOutput> ErrorOutput::Open() {
    int fds[2];
    // O_CLOEXEC stops both ends from being inherited across an exec by default.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return nullptr;
    }
    auto shared = std::make_shared<Shared>();
    std::thread([read_fd = fds[0], shared] {
        char buffer[1024];
        for (;;) {
            const ssize_t got = ::read(read_fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            // Zero is end of stream, which comes after every write end is closed; any other read
            // error also ends the thread.
            if (got <= 0) {
                break;
            }
            // Passed on as it came; a failed write to standard error has nowhere to be reported.
            for (ssize_t done = 0; done < got;) {
                const ssize_t put = ::write(STDERR_FILENO, buffer + done, static_cast<size_t>(got - done));
                if (put < 0 && errno == EINTR) {
                    continue;
                }
                if (put <= 0) {
                    break;
                }
                done += put;
            }
            std::lock_guard lock(shared->mutex);
            shared->kept.append(buffer, static_cast<size_t>(got));
            // Only the last kKeptBytes stay: with 4000 kept and 1024 read, 5024 exceeds 4096 and
            // the first 928 bytes are erased.
            if (shared->kept.size() > kKeptBytes) {
                shared->kept.erase(0, shared->kept.size() - kKeptBytes);
            }
        }
        ::close(read_fd);
        std::lock_guard lock(shared->mutex);
        // Set under the mutex so that a Text() waiting on ended_cv sees it when notified.
        shared->ended = true;
        shared->ended_cv.notify_all();
    }).detach();
    return std::unique_ptr<ErrorOutput>(new ErrorOutput(fds[1], std::move(shared)));
}

ErrorOutput::ErrorOutput(int write_fd, std::shared_ptr<Shared> shared)
    : write_fd_(write_fd), shared_(std::move(shared)) {}

ErrorOutput::~ErrorOutput() {
    CloseWriteEnd();
}

void ErrorOutput::CloseWriteEnd() {
    if (write_fd_ >= 0) {
        ::close(write_fd_);
        write_fd_ = -1;
    }
}

std::string ErrorOutput::Text(std::chrono::milliseconds wait) {
    CloseWriteEnd();
    std::unique_lock lock(shared_->mutex);
    // On timeout the predicate is still false, and what was kept so far is returned anyway.
    shared_->ended_cv.wait_for(lock, wait, [this] { return shared_->ended; });
    const std::string& kept = shared_->kept;
    // Trims blanks and line ends: "\n  error: x\n" gives first 3 and last 10, so substr(3, 8) is
    // "error: x".
    const std::size_t first = kept.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) {
        return {};
    }
    return kept.substr(first, kept.find_last_not_of(" \t\r\n") - first + 1);
}

}  // namespace kaldera::rpc
