#include "platform/rpc/thread_pool.h"

#include <chrono>
#include <utility>

#include "platform/rpc/spin.h"

namespace kaldera::rpc {

namespace {
constexpr auto kIdleThreadLifetime = std::chrono::seconds(30);
thread_local bool t_task_was_idle = false;
}  // namespace

void ThreadPool::TaskWasIdle() {
    t_task_was_idle = true;
}

ThreadPool& ThreadPool::Calls() {
    // Never destroyed: detached pool threads may still run while static destructors do.
    static auto* pool = new ThreadPool();
    return *pool;
}

ThreadPool::ThreadPool(std::size_t resident, std::size_t cap) : resident_(resident), cap_(cap) {}

void ThreadPool::Post(std::function<void()> task) {
    bool spawn = false;
    bool notify = false;
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
        queued_.store(tasks_.size(), std::memory_order_release);
        // Every queued task needs an idle thread of its own: a busy one may be blocked on a reply.
        if (idle_ < tasks_.size() && threads_ < cap_) {
            ++threads_;
            ++idle_;  // counted idle until it takes its first task
            spawn = true;
        } else {
            // Spinning threads take queued tasks by themselves; wake a sleeper for the rest.
            notify = sleeping_ > 0 && spinning_ < tasks_.size();
        }
    }
    if (spawn && !StartDetachedThread([this] { Work(); })) {
        std::lock_guard lock(mutex_);
        --threads_;
        --idle_;
        notify = sleeping_ > 0;
    }
    if (notify) {
        wake_.notify_one();
    }
}

void ThreadPool::Work() {
    std::unique_lock lock(mutex_);
    bool spin = true;
    for (;;) {
        if (!tasks_.empty()) {
            auto task = std::move(tasks_.front());
            tasks_.pop_front();
            queued_.store(tasks_.size(), std::memory_order_release);
            --idle_;
            lock.unlock();
            task();
            task = nullptr;  // destroy captured state outside the lock
            lock.lock();
            ++idle_;
            spin = !std::exchange(t_task_was_idle, false);
            continue;
        }
        if (spin) {
            ++spinning_;
            lock.unlock();
            SpinUntil([this] { return queued_.load(std::memory_order_acquire) > 0; });
            lock.lock();
            --spinning_;
            if (!tasks_.empty()) {
                continue;
            }
        }
        ++sleeping_;
        const bool woken = wake_.wait_for(lock, kIdleThreadLifetime, [this] { return !tasks_.empty(); });
        --sleeping_;
        if (!woken && threads_ > resident_) {
            --idle_;
            --threads_;
            return;
        }
    }
}

}  // namespace kaldera::rpc
