/*
 * Runs MessageThread through its life: start, suspended start, quit from inside and from outside,
 * failing InitInstance, an escaping exception, deletion before resumption and self-deletion.
 * RecordingThread turns auto-delete off so the test owns the object and reads what the hooks
 * recorded after WaitForExit returns. ProbeThread keeps auto-delete on and reports through events
 * that the test owns, because the object may already be deleted when the test checks.
 */
#include "platform/kernel/message_thread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

namespace kaldera::kernel {
namespace {

constexpr UINT kWork = WM_USER + 258;  // 0x502
constexpr UINT kQuit = WM_USER + 259;  // 0x503

// Records what reaches each hook; the messages are read only after the thread has ended.
class RecordingThread : public MessageThread {
public:
    // With auto-delete off the test owns the object, and its destructor waits until the thread has
    // ended.
    explicit RecordingThread(bool init_result = true) : init_result_(init_result) { set_auto_delete(false); }
    ~RecordingThread() override = default;

    // Written only on the thread. It is safe to read after WaitForExit, because ended_ is set only
    // after Run has returned.
    std::vector<ThreadMessage> messages;
    bool ran_init = false;
    bool ran_exit = false;

protected:
    bool InitInstance() override {
        ran_init = true;
        return init_result_;
    }
    int ExitInstance() override {
        ran_exit = true;
        return MessageThread::ExitInstance();
    }
    void OnThreadMessage(UINT message, WPARAM wparam, LPARAM lparam) override {
        messages.push_back({message, wparam, lparam});
        if (message == kQuit) {
            // WM_QUIT goes behind any messages already queued, and its wparam becomes the exit
            // code: kQuit with 7 gives exit_code() 7.
            PostQuitMessage(static_cast<int>(wparam));
        } else if (message == 0x666) {
            // The exception leaves Run, and ThreadMain catches it and stores -1 as the exit code.
            throw std::runtime_error("handler failure");
        }
    }

private:
    bool init_result_;
};

TEST(MessageThreadTest, HandlesMessagesInOrderUntilQuit) {
    RecordingThread thread;
    ASSERT_TRUE(thread.CreateThread());
    EXPECT_NE(thread.thread_id(), 0u);
    EXPECT_FALSE(thread.CreateThread()) << "a second start is refused";
    ASSERT_TRUE(thread.PostThreadMessage(kWork, 1, -1));
    // Posting by id finds the same queue through the thread id registry.
    ASSERT_TRUE(PostThreadMessage(thread.thread_id(), kWork, 2, -2));
    ASSERT_TRUE(thread.PostThreadMessage(kQuit, 7));
    ASSERT_EQ(thread.WaitForExit(60000), WAIT_OBJECT_0);
    EXPECT_EQ(thread.exit_code(), 7);
    EXPECT_TRUE(thread.ran_init);
    EXPECT_TRUE(thread.ran_exit);
    ASSERT_EQ(thread.messages.size(), 3u);
    EXPECT_EQ(thread.messages[0].wparam, 1u);
    EXPECT_EQ(thread.messages[0].lparam, -1);
    EXPECT_EQ(thread.messages[1].wparam, 2u);
    EXPECT_EQ(thread.messages[1].lparam, -2);
    EXPECT_EQ(thread.messages[2].message, kQuit);
    // ThreadMain closes the queue before it sets ended_, so once WaitForExit returns, every post
    // fails.
    EXPECT_FALSE(thread.PostThreadMessage(kWork)) << "the queue closes with the thread";
    EXPECT_FALSE(PostThreadMessage(thread.thread_id(), kWork));
}

TEST(MessageThreadTest, WmQuitFromOutsideEndsTheLoopWithItsCode) {
    RecordingThread thread;
    ASSERT_TRUE(thread.CreateThread());
    // -3 travels as a WPARAM, and GetMessage casts it back through LPARAM to int, which gives -3
    // again.
    ASSERT_TRUE(thread.PostThreadMessage(WM_QUIT, static_cast<WPARAM>(-3)));
    ASSERT_EQ(thread.WaitForExit(60000), WAIT_OBJECT_0);
    EXPECT_EQ(thread.exit_code(), -3);
    EXPECT_TRUE(thread.messages.empty());
}

TEST(MessageThreadTest, SuspendedThreadRunsNothingUntilResumed) {
    RecordingThread thread;
    ASSERT_TRUE(thread.CreateThread(MessageThread::Start::kSuspended));
    ASSERT_TRUE(thread.PostThreadMessage(kWork, 5));
    ASSERT_TRUE(thread.PostThreadMessage(kQuit, 0));
    // The posts are queued, but the thread waits for resumption, so the short wait times out.
    EXPECT_EQ(thread.WaitForExit(100), WAIT_TIMEOUT);
    thread.ResumeThread();
    ASSERT_EQ(thread.WaitForExit(60000), WAIT_OBJECT_0);
    // kWork and kQuit are recorded. WM_QUIT is not, because GetMessage returns false for it.
    ASSERT_EQ(thread.messages.size(), 2u);
    EXPECT_EQ(thread.messages[0].wparam, 5u);
}

TEST(MessageThreadTest, FailedInitInstanceSkipsTheLoop) {
    RecordingThread thread(false);
    ASSERT_TRUE(thread.CreateThread());
    (void)thread.PostThreadMessage(kWork);
    ASSERT_EQ(thread.WaitForExit(60000), WAIT_OBJECT_0);
    EXPECT_TRUE(thread.ran_init);
    EXPECT_TRUE(thread.ran_exit);
    EXPECT_TRUE(thread.messages.empty());
}

TEST(MessageThreadTest, EscapingExceptionEndsTheThreadWithMinusOne) {
    RecordingThread thread;
    ASSERT_TRUE(thread.CreateThread());
    ASSERT_TRUE(thread.PostThreadMessage(0x666));
    ASSERT_EQ(thread.WaitForExit(60000), WAIT_OBJECT_0);
    EXPECT_EQ(thread.exit_code(), -1);
}

TEST(MessageThreadTest, DeletingANeverResumedThreadRunsNoHook) {
    auto* thread = new RecordingThread;
    ASSERT_TRUE(thread->CreateThread(MessageThread::Start::kSuspended));
    const DWORD id = thread->thread_id();
    // The destructor marks the queue cancelled and resumed, then waits for ended_. ThreadMain
    // erases the id before it sets ended_, so the post below fails.
    delete thread;
    EXPECT_FALSE(PostThreadMessage(id, kWork));
}

// The shape of a probe thread: created suspended, it posts itself the work message from Run, signals
// a done event, waits for the quit message and then deletes itself. The creator keeps only the id.
class ProbeThread : public MessageThread {
public:
    ProbeThread(Event& done, Event& destroyed) : done_(done), destroyed_(destroyed) {}
    ~ProbeThread() override { destroyed_.Set(); }
    int result = 0;

protected:
    int Run() override {
        (void)PostThreadMessage(kWork);
        return MessageThread::Run();
    }
    void OnThreadMessage(UINT message, WPARAM, LPARAM) override {
        if (message == kWork) {
            result = 42;
            done_.Set();
        } else if (message == kQuit) {
            PostQuitMessage(0);
        }
    }

private:
    Event& done_;
    Event& destroyed_;
};

TEST(MessageThreadTest, AutoDeleteObjectDeletesItselfAtItsEnd) {
    Event done(ResetMode::kManual, false);
    Event destroyed(ResetMode::kManual, false);
    auto* probe = new ProbeThread(done, destroyed);
    ASSERT_TRUE(probe->auto_delete());
    ASSERT_TRUE(probe->CreateThread(MessageThread::Start::kSuspended));
    const DWORD id = probe->thread_id();
    probe->ResumeThread();
    ASSERT_EQ(done.Wait(60000), WAIT_OBJECT_0);
    // Reading the object is valid here only because the thread is still waiting for kQuit.
    EXPECT_EQ(probe->result, 42);  // still alive: it waits for the quit message
    EXPECT_EQ(destroyed.Wait(0), WAIT_TIMEOUT);
    ASSERT_TRUE(PostThreadMessage(id, kQuit));
    ASSERT_EQ(destroyed.Wait(60000), WAIT_OBJECT_0);
    // Posting to an ended thread by id fails instead of touching the deleted object.
    for (int i = 0; i < 1000 && PostThreadMessage(id, kQuit); ++i) {
        // ThreadMain erases the id and closes the queue before it deletes the object, so the first
        // post should already fail. The loop only bounds the retries.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(PostThreadMessage(id, kQuit));
}

TEST(MessageThreadTest, PostQuitMessageOutsideAMessageThreadDoesNothing) {
    PostQuitMessage(1);
    // This thread has no queue, so PostQuitMessage finds no thread_local queue and posts nothing.
    EXPECT_FALSE(PostThreadMessage(CurrentThreadId(), kWork));
}

}  // namespace
}  // namespace kaldera::kernel
