// The telephone channel: one data-modem call per DialTelePhone, placed through platform/tapi on an
// unjoined worker thread that lets it ring for a bounded time and hangs up. Progress goes as status
// texts to the debugger output (debug_output.h: syslog, daemon.debug, tag "Carrack"). Every dial has a dialer
// of its own, and the line application delivers its events to that dialer only, so overlapping calls are
// safe.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "platform/tapi/tapi.h"

namespace kaldera::notify {

// One call.
class TapiDialer {
public:
    TapiDialer() = default;
    virtual ~TapiDialer();  // stops the call, then shuts the line application down
    TapiDialer(const TapiDialer&) = delete;
    TapiDialer& operator=(const TapiDialer&) = delete;

    // -1 for an empty number or when no line opens; a TAPI error; else MakeCall's request id. Pumps
    // the line's events for 3 s after a successful dial.
    virtual LONG Dial(const std::string& number);
    virtual void StopCall();
    // Pumps the line's events for `duration` (the wait between the dial and the hang-up).
    void Pump(std::chrono::milliseconds duration);

    bool idle() const { return idle_; }
    void ClearIdle() { idle_ = false; }
    const std::string& status() const { return status_; }
    // Whether the call reached the connected state, and else the first thing that ended it ("" while
    // nothing has).
    bool connected() const { return connected_; }
    const std::string& failure() const { return failure_; }

protected:
    virtual void Dispatch(const tapi::LineEvent& event);
    virtual void OnCallState(const tapi::LineEvent& event);
    void Status(const std::string& text);
    // Keeps `text` as the failure of the call unless one is kept already.
    void NoteFailure(const std::string& text);

private:
    tapi::LineEvent last_;
    std::unique_ptr<tapi::LineApp> lineApp_;
    tapi::HCALL call_ = 0;
    tapi::HLINE line_ = 0;
    int comm_ = -1;
    DWORD deviceCount_ = 0;
    std::string status_;
    std::string failure_;
    bool idle_ = false;
    bool connected_ = false;
};

// The text of a disconnect reason.
const char* DisconnectText(std::uintptr_t reason);

// The worker's whole run for one number: dial, wait until the call is idle or 15 s have passed, stop
// the call; a call that never connected is recorded (failure_record.h) with what ended it, without the
// number. Runs on the calling thread.
void RunDial(const std::string& number);

// Starts RunDial on an unjoined worker thread with a copy of `number` (a null number starts a worker
// that ends at once), sleeps 300 ms and returns 1.
char DialTelePhone(const char* number);

}  // namespace kaldera::notify
