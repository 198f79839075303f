// CQueryDNSTrd: the worker thread of one MX check (internal to the library). It asks its server for the
// MX records of its domain on its own DNS client and sets its done event, whatever the outcome; then it
// waits for WM_QUIT_QUERY, ends and deletes itself.
//
// Ownership of the client: the checker takes it (TakeClient) after a finished, successful attempt;
// otherwise it marks the worker abandoned before posting WM_QUIT_QUERY and the worker's destructor
// deletes the client. The checker touches the worker only before it posts WM_QUIT_QUERY, and the thread
// cannot end before that message, so the object is alive whenever the checker uses it.
#pragma once

#include <atomic>
#include <chrono>

#include "mailnet/dns_client.h"
#include "platform/kernel/event.h"
#include "platform/kernel/message_thread.h"
#include "platform/mfc/cstring.h"

inline constexpr UINT WM_QUERY_DNS = WM_USER + 258;   // 0x502
inline constexpr UINT WM_QUIT_QUERY = WM_USER + 259;  // 0x503

class CQueryDNSTrd : public kaldera::kernel::MessageThread {
public:
    CQueryDNSTrd();
    ~CQueryDNSTrd() override;

    bool SetQueryTarget(CString server, CString domain);
    // No network wait of the worker lasts past `deadline`: past it the checker no longer listens.
    void SetDeadline(CClientWS::Clock::time_point deadline) { deadline_ = deadline; }

    virtual void OnQueryDNS();
    virtual void OnQuitQuery();

    // Read by the checker only after the done event is set.
    kaldera::kernel::Event& done() { return done_; }
    bool failed() const { return failed_ != 0; }
    int count() const { return count_; }
    CClientDNS* TakeClient();
    void Abandon() { abandoned_.store(1); }

    // Workers whose thread has not ended yet (tests wait for abandoned ones).
    static int LiveWorkers();

protected:
    bool InitInstance() override;
    int Run() override;
    int ExitInstance() override;
    void OnThreadMessage(UINT message, WPARAM wparam, LPARAM lparam) override;

private:
    kaldera::kernel::Event done_{kaldera::kernel::ResetMode::kManual, false};
    CClientDNS* client_ = nullptr;
    std::atomic<int> abandoned_{0};
    CString server_;
    CString domain_;
    int count_ = 0;
    int failed_ = 0;
    CClientWS::Clock::time_point deadline_{};
};
