#include "mailnet/testing/non_regular_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <thread>

namespace quillet::testing {

NonRegularFiles::NonRegularFiles(const std::string& folder) : fifo_(folder + "/fifo") {
    files_.push_back({"character device", "/dev/zero"});
    // Only a block device this process may open tests the check (another is refused by the open).
    for (const char* device : {"/dev/loop0", "/dev/sda", "/dev/vda"}) {
        struct stat info {};
        const kaldera::process::UniqueFd fd(::open(device, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        if (fd && ::fstat(fd.get(), &info) == 0 && S_ISBLK(info.st_mode)) {
            files_.push_back({"block device", device});
            break;
        }
    }
    EXPECT_EQ(::mkfifo(fifo_.c_str(), 0600), 0) << std::strerror(errno);
    files_.push_back({"FIFO", fifo_});

    const std::string socketPath = folder + "/socket";
    socket_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    EXPECT_LT(socketPath.size(), sizeof address.sun_path);
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(::bind(socket_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0)
        << std::strerror(errno);
    EXPECT_EQ(::listen(socket_.get(), 1), 0);
    files_.push_back({"socket", socketPath});
}

namespace {

// Caps the size of the files this process writes, for its lifetime.
class FileSizeCap {
public:
    explicit FileSizeCap(rlim_t bytes) {
        EXPECT_EQ(::getrlimit(RLIMIT_FSIZE, &previous_), 0);
        rlimit capped = previous_;
        capped.rlim_cur = std::min(previous_.rlim_cur, bytes);
        EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &capped), 0);
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        EXPECT_EQ(::sigaction(SIGXFSZ, &ignore, &previousAction_), 0);  // a write past it fails (EFBIG)
    }
    ~FileSizeCap() {
        ::sigaction(SIGXFSZ, &previousAction_, nullptr);
        ::setrlimit(RLIMIT_FSIZE, &previous_);
    }
    FileSizeCap(const FileSizeCap&) = delete;
    FileSizeCap& operator=(const FileSizeCap&) = delete;

private:
    rlimit previous_{};
    struct sigaction previousAction_ {};
};

}  // namespace

void NonRegularFiles::Run(const std::function<void()>& use) const {
    const FileSizeCap cap(1 << 20);
    std::atomic<bool> done{false};
    // Each open returns when a reader comes; the writer is closed at once, so that reader sees the end.
    std::thread partner([this, &done] {
        while (!done) {
            const kaldera::process::UniqueFd writer(::open(fifo_.c_str(), O_WRONLY | O_CLOEXEC));
        }
    });
    use();
    done = true;
    // A reader of our own lets the partner's last open go; it is closed only after the partner has
    // ended, so no open of the partner can come too late and wait for ever.
    const kaldera::process::UniqueFd reader(::open(fifo_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    partner.join();
}

}  // namespace quillet::testing
