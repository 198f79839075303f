#include "platform/kernel/message_thread.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "platform/kernel/futex.h"

namespace kaldera::kernel {

namespace detail {

// The queue of one message thread, shared by its object, the thread id registry and the thread itself,
// so a post never reaches freed memory even when the object has deleted itself.
//
// Every wait on the queue (the thread for a message or for its resumption, the creator for the
// thread's id) sleeps on one futex word instead of a condition variable: the lock is held only to
// change the queue, never while sleeping, so neither side takes a contended lock after a wake-up, and
// a change wakes a sleeper only when one has said it sleeps.
struct MessageQueue {
    std::mutex mutex;  // guards everything below
    ChangeWord word;
    std::deque<ThreadMessage> messages;
    bool open = true;
    // Start-up handshake: the thread publishes its id, then waits until it is resumed.
    DWORD thread_id = 0;
    bool resumed = false;
    bool cancelled = false;  // the object went away before the thread ever ran

    // With `lock` held on `mutex`: returns once `ready()` holds, sleeping on the word meanwhile.
    template <class Ready>
    void WaitUntil(std::unique_lock<std::mutex>& lock, Ready ready) {
        while (!ready()) {
            const std::uint32_t marked = word.MarkSleeper();
            lock.unlock();
            word.Sleep(marked);
            lock.lock();
        }
    }

    // A change of the start-up state; every waiter looks again (there are at most two).
    template <class Change>
    void ChangeState(Change change) {
        bool wake;
        {
            std::lock_guard lock(mutex);
            change();
            wake = word.Changed();
        }
        if (wake) {
            word.Wake(INT_MAX);
        }
    }

    // The caller holds a reference to the queue for the whole call: the wake-up comes after the lock
    // is released (so the woken thread does not at once block on it), and by then the thread may
    // have taken the message and ended. Only the queue's own thread takes messages, so one wake-up
    // is enough.
    bool Post(const ThreadMessage& message) {
        bool wake;
        {
            std::lock_guard lock(mutex);
            if (!open) {
                return false;
            }
            messages.push_back(message);
            wake = word.Changed();
        }
        if (wake) {
            word.Wake(1);
        }
        return true;
    }

    ThreadMessage Take() {
        std::unique_lock lock(mutex);
        WaitUntil(lock, [this] { return !messages.empty(); });
        ThreadMessage message = messages.front();
        messages.pop_front();
        return message;
    }

    void Close() {
        std::lock_guard lock(mutex);
        open = false;
        messages.clear();
    }
};

}  // namespace detail

namespace {

// The thread-id registry and its lock are never destroyed: a detached worker that outlives main()
// (an abandoned MX look-up, say) still unregisters itself while static destructors run.
std::mutex& RegistryMutex() {
    static auto* mutex = new std::mutex;
    return *mutex;
}
std::unordered_map<DWORD, std::weak_ptr<detail::MessageQueue>>& Registry() {
    static auto* registry = new std::unordered_map<DWORD, std::weak_ptr<detail::MessageQueue>>;
    return *registry;
}

thread_local detail::MessageQueue* this_thread_queue = nullptr;

}  // namespace

MessageThread::MessageThread() = default;

MessageThread::~MessageThread() {
    if (!queue_ || CurrentThreadId() == thread_id_) {
        return;  // never started, or deleting itself at its thread's end
    }
    queue_->ChangeState([this] {
        if (!queue_->resumed) {
            queue_->cancelled = true;
            queue_->resumed = true;
        }
    });
    (void)ended_.Wait(INFINITE);
}

bool MessageThread::CreateThread(Start start) {
    if (created_) {
        return false;
    }
    queue_ = std::make_shared<detail::MessageQueue>();
    try {
        std::thread(&MessageThread::ThreadMain, this).detach();
    } catch (const std::system_error& error) {
        queue_.reset();
        errno = error.code().value();
        return false;
    }
    created_ = true;
    {
        std::unique_lock lock(queue_->mutex);
        queue_->WaitUntil(lock, [this] { return queue_->thread_id != 0; });
    }
    if (start == Start::kRunning) {
        ResumeThread();
    }
    return true;
}

void MessageThread::ResumeThread() {
    if (!queue_) {
        return;
    }
    queue_->ChangeState([this] { queue_->resumed = true; });
}

bool MessageThread::PostThreadMessage(UINT message, WPARAM wparam, LPARAM lparam) {
    const std::shared_ptr<detail::MessageQueue> queue = queue_;  // the thread may delete this object
    return queue && queue->Post({message, wparam, lparam});
}

DWORD MessageThread::WaitForExit(DWORD timeout_ms) {
    return ended_.Wait(timeout_ms);
}

bool MessageThread::InitInstance() {
    return true;
}

int MessageThread::Run() {
    ThreadMessage message;
    while (GetMessage(&message)) {
        OnThreadMessage(message.message, message.wparam, message.lparam);
    }
    return ExitInstance();
}

int MessageThread::ExitInstance() {
    return quit_code_;
}

void MessageThread::OnThreadMessage(UINT /*message*/, WPARAM /*wparam*/, LPARAM /*lparam*/) {}

bool MessageThread::GetMessage(ThreadMessage* message) {
    *message = queue_->Take();
    if (message->message == WM_QUIT) {
        quit_code_ = static_cast<int>(static_cast<LPARAM>(message->wparam));
        return false;
    }
    return true;
}

void MessageThread::ThreadMain(MessageThread* self) {
    const std::shared_ptr<detail::MessageQueue> queue = self->queue_;
    const DWORD id = CurrentThreadId();
    this_thread_queue = queue.get();
    {
        std::lock_guard lock(RegistryMutex());
        Registry()[id] = queue;
    }
    queue->ChangeState([&] {
        self->thread_id_ = id;
        queue->thread_id = id;
    });
    bool cancelled;
    {
        std::unique_lock lock(queue->mutex);
        queue->WaitUntil(lock, [&] { return queue->resumed; });
        cancelled = queue->cancelled;
    }
    int code = 0;
    if (!cancelled) {
        try {
            code = self->InitInstance() ? self->Run() : self->ExitInstance();
        } catch (...) {
            code = -1;
        }
    }
    {
        std::lock_guard lock(RegistryMutex());
        Registry().erase(id);
    }
    queue->Close();
    this_thread_queue = nullptr;
    if (cancelled) {
        self->ended_.Set();  // the destructor waits for this; it deletes nothing more of ours
        return;
    }
    self->exit_code_ = code;
    if (self->auto_delete_) {
        delete self;
    } else {
        self->ended_.Set();
    }
}

bool PostThreadMessage(DWORD thread_id, UINT message, WPARAM wparam, LPARAM lparam) {
    std::shared_ptr<detail::MessageQueue> queue;
    {
        std::lock_guard lock(RegistryMutex());
        auto found = Registry().find(thread_id);
        if (found == Registry().end()) {
            return false;
        }
        queue = found->second.lock();
    }
    return queue && queue->Post({message, wparam, lparam});
}

void PostQuitMessage(int exit_code) {
    if (this_thread_queue != nullptr) {
        (void)this_thread_queue->Post({WM_QUIT, static_cast<WPARAM>(static_cast<LPARAM>(exit_code)), 0});
    }
}

}  // namespace kaldera::kernel
