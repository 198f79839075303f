#include "platform/rpc/thread_pool.h"

#include <chrono>
#include <thread>

namespace kaldera::rpc {

ThreadPool& ThreadPool::Calls() {
    // Never destroyed: detached pool threads may still run while static destructors do.
    static auto* pool = new ThreadPool();
    return *pool;
}

ThreadPool::ThreadPool(std::size_t resident, std::size_t cap) : resident_(resident), cap_(cap) {}

void ThreadPool::Post(std::function<void()> task) {
    bool spawn = false;
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
        // Every queued task needs an idle thread of its own: a busy one may be blocked on a reply.
        if (idle_ < tasks_.size() && threads_ < cap_) {
            ++threads_;
            ++idle_;  // counted idle until it takes its first task
            spawn = true;
        }
    }
    if (spawn) {
        std::thread([this] { Work(); }).detach();
    } else {
        wake_.notify_one();
    }
}

void ThreadPool::Work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (tasks_.empty()) {
            const bool woken =
                wake_.wait_for(lock, std::chrono::seconds(30), [this] { return !tasks_.empty(); });
            if (!woken && threads_ > resident_) {
                --idle_;
                --threads_;
                return;
            }
            continue;
        }
        auto task = std::move(tasks_.front());
        tasks_.pop_front();
        --idle_;
        lock.unlock();
        task();
        task = nullptr;  // destroy captured state outside the lock
        lock.lock();
        ++idle_;
    }
}

}  // namespace kaldera::rpc
