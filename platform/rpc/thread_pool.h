// The pool of threads that run incoming calls.
//
// A call that arrives while every pool thread is busy gets a new thread at once (up to a large cap),
// because a busy thread may be waiting for the reply to a nested call (a callback into the caller's
// process), and queueing behind it could deadlock. An idle thread spins briefly (spin.h) before it
// sleeps, so a call arriving soon after the last one starts without a wake-up; threads that stay
// idle for a while end, down to a small resident set. The threads are detached: the pool lives for
// the whole process.
//
// The transport's detached threads start through StartDetachedThread: when the process or the
// machine is out of threads, the work that needed one is refused (a connection closed, a task left
// queued, a watch tried again later), and the process goes on.
#pragma once

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace kaldera::rpc {

// Runs `body` on a detached thread of its own. False when no thread can start (errno says why: EAGAIN
// when the process or the machine is out of threads); `body` is then dropped without running.
template <class Body>
[[nodiscard]] bool StartDetachedThread(Body&& body) {
    try {
        std::thread(std::forward<Body>(body)).detach();
        return true;
    } catch (const std::system_error& error) {
        errno = error.code().value();
        return false;
    }
}

class ThreadPool {
public:
    // The process-wide pool for incoming calls.
    static ThreadPool& Calls();

    explicit ThreadPool(std::size_t resident = 4, std::size_t cap = 512);
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // Runs `task` on a pool thread soon. Tasks must not throw. When a thread it needs cannot start,
    // the task waits for a pool thread to free, or for a later Post that starts one.
    void Post(std::function<void()> task);
    // Called by a task that found nothing to do: its thread then sleeps at once instead of spinning
    // for the next task (the work it was woken for went elsewhere).
    static void TaskWasIdle();

private:
    void Work();

    const std::size_t resident_;
    const std::size_t cap_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    std::atomic<std::size_t> queued_{0};  // tasks_.size(), readable without the lock by spinners
    std::size_t threads_ = 0;
    std::size_t idle_ = 0;      // threads not running a task (spinning, sleeping or starting)
    std::size_t spinning_ = 0;  // idle threads awake and watching queued_
    std::size_t sleeping_ = 0;  // idle threads waiting on wake_
};

}  // namespace kaldera::rpc
