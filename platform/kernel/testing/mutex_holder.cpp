/*
 * Runs the kernel helper program as a child process so that a test can have a named mutex held by
 * another process. The helper's standard input is fed from to_child_ and its standard output is
 * read through from_child_. WaitHeld reads the helper's "held" line. Release closes the input so
 * the helper lets go, and Kill ends it with SIGKILL instead; both reap the child and reset pid_,
 * which every method checks first.
 */
#include "platform/kernel/testing/mutex_holder.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/kernel/wait.h"

extern char** environ;

namespace kaldera::kernel::testing {

namespace {

// Reads one byte at a time and drops the newline; end of file or a read error ends the line early,
// so a helper that has exited yields a short or empty line.
std::string ReadLine(int fd) {
    std::string line;
    char c;
    while (::read(fd, &c, 1) == 1 && c != '\n') {
        line += c;
    }
    return line;
}

}  // namespace

MutexHolder::MutexHolder(const std::string& name) {
    int in[2];
    int out[2];
    // O_CLOEXEC keeps these ends out of the helper; only the dup2 copies on descriptors 0 and 1
    // survive the exec.
    if (::pipe2(in, O_CLOEXEC) != 0) {
        return;
    }
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    const std::string program = KALDERA_KERNEL_HELPER;
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("hold"),
                    const_cast<char*>(name.c_str()), nullptr};
    // On failure pid_ goes back to -1, so the other methods treat the holder as never started.
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ) != 0) {
        pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    to_child_ = in[1];
    from_child_ = out[0];
}

MutexHolder::~MutexHolder() {
    if (pid_ > 0) {
        Kill();
    }
    if (to_child_ >= 0) {
        ::close(to_child_);
    }
    if (from_child_ >= 0) {
        ::close(from_child_);
    }
}

DWORD MutexHolder::WaitHeld() {
    if (pid_ <= 0) {
        return WAIT_FAILED;
    }
    const std::string line = ReadLine(from_child_);
    if (line.rfind("held ", 0) != 0) {
        return WAIT_FAILED;
    }
    // Skips the five characters of "held " and parses the decimal result; for example, "held 128"
    // gives WAIT_ABANDONED.
    return static_cast<DWORD>(std::strtoul(line.c_str() + 5, nullptr, 10));
}

bool MutexHolder::Release() {
    if (pid_ <= 0) {
        return false;
    }
    ::close(to_child_);
    to_child_ = -1;
    // Closing the write end above ends the helper's input loop, so this read waits for its final
    // line.
    const bool released = ReadLine(from_child_) == "released";
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return released && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void MutexHolder::Kill() {
    if (pid_ <= 0) {
        return;
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

bool MutexHolder::Running() const {
    return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0;
}

}  // namespace kaldera::kernel::testing
