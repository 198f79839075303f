// Threads with a message queue, modelled on the application framework's worker thread: create it
// running or suspended, post (message, wparam, lparam) to it, and it hands each message to its
// OnThreadMessage until WM_QUIT ends its loop. With auto-delete on (the default) the object deletes
// itself when its thread ends, so a creator that hands work to such a thread never deletes it.
//
// Life of the thread: InitInstance(); when that gives true, Run() (the message loop, which gives
// ExitInstance()'s result); when it gives false, ExitInstance() directly. Then the queue closes (later
// posts fail), the exit code is stored, waiters of WaitForExit wake up, and an auto-delete object is
// deleted. An exception that escapes these hooks ends the thread with exit code -1.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/base/wintypes.h"
#include "platform/kernel/event.h"

using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;

inline constexpr UINT WM_QUIT = 0x0012;
inline constexpr UINT WM_USER = 0x0400;

namespace kaldera::kernel {

struct ThreadMessage {
    UINT message = 0;
    WPARAM wparam = 0;
    LPARAM lparam = 0;
};

namespace detail {
struct MessageQueue;
}

class MessageThread {
public:
    enum class Start { kRunning, kSuspended };

    MessageThread();
    // Called on the thread itself for an auto-delete object. For an object without auto-delete the
    // owner deletes it; the destructor then waits until the thread has ended (tell it to quit first).
    virtual ~MessageThread();
    MessageThread(const MessageThread&) = delete;
    MessageThread& operator=(const MessageThread&) = delete;

    // Starts the thread. With kSuspended the thread exists (thread_id() is valid and posts are queued)
    // but runs nothing until ResumeThread. False when the thread could not be started (errno tells why:
    // EAGAIN when the process or the machine is out of threads) or already was.
    [[nodiscard]] bool CreateThread(Start start = Start::kRunning);
    // Lets a suspended thread run; does nothing otherwise.
    void ResumeThread();

    // Queues a message for the thread. False when the thread has not been created or has ended.
    [[nodiscard]] bool PostThreadMessage(UINT message, WPARAM wparam = 0, LPARAM lparam = 0);

    // Linux thread id of the thread (0 before CreateThread).
    [[nodiscard]] DWORD thread_id() const { return thread_id_; }

    // Whether the object deletes itself when its thread ends (default true). Change it before the
    // thread runs: before CreateThread, or between a suspended CreateThread and ResumeThread.
    void set_auto_delete(bool auto_delete) { auto_delete_ = auto_delete; }
    [[nodiscard]] bool auto_delete() const { return auto_delete_; }

    // For an object without auto-delete: waits for the thread to end. WAIT_OBJECT_0 or WAIT_TIMEOUT.
    [[nodiscard]] DWORD WaitForExit(DWORD timeout_ms);
    // The thread's exit code, valid once it has ended.
    [[nodiscard]] int exit_code() const { return exit_code_; }

protected:
    // Runs first on the thread; false ends the thread after ExitInstance. Default: true.
    virtual bool InitInstance();
    // The message loop: takes messages in order and passes each to OnThreadMessage until WM_QUIT, then
    // gives ExitInstance(). An override usually posts itself a first message and calls this.
    virtual int Run();
    // Runs last on the thread; its result is the exit code. Default: the code passed with WM_QUIT.
    virtual int ExitInstance();
    // The message map: one call per message other than WM_QUIT. Default: ignores it.
    virtual void OnThreadMessage(UINT message, WPARAM wparam, LPARAM lparam);

    // Blocks until a message arrives. False for WM_QUIT (its code is then what ExitInstance gives).
    [[nodiscard]] bool GetMessage(ThreadMessage* message);

private:
    static void ThreadMain(MessageThread* self);

    std::shared_ptr<detail::MessageQueue> queue_;
    DWORD thread_id_ = 0;
    int quit_code_ = 0;
    int exit_code_ = 0;
    bool created_ = false;
    bool auto_delete_ = true;
    Event ended_{ResetMode::kManual, false};
};

// Posts to the message thread with id `thread_id`; false when there is none (never was, or ended).
// Safe when the thread's object may have deleted itself already.
[[nodiscard]] bool PostThreadMessage(DWORD thread_id, UINT message, WPARAM wparam = 0, LPARAM lparam = 0);

// Posts WM_QUIT with `exit_code` to the calling thread's own queue (a message thread's handler uses it
// to end the thread once the current message is handled). Does nothing on other threads.
void PostQuitMessage(int exit_code);

}  // namespace kaldera::kernel
