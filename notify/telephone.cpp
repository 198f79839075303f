/*
 * Places one data-modem call through the line application and reports its progress as status
 * texts. Dial creates the line application on first use and opens the first device that negotiates
 * a version and opens. It then makes the call. Events reach Dispatch and OnCallState through the
 * callback given at initialization, and these update call_, line_, comm_, idle_, connected_ and
 * failure_. StopCall releases the comm handle, the call and the line in that order, and it may run
 * nested, since every Status pumps events. RunDial owns a dialer for one whole run, and
 * DialTelePhone hands that run to a worker thread.
 */
#include "notify/telephone.h"

#include <unistd.h>

#include <optional>
#include <string>
#include <thread>

#include "notify/debug_output.h"
#include "notify/failure_record.h"
#include "notify/worker.h"

namespace kaldera::notify {

using namespace std::chrono_literals;
using namespace kaldera::tapi;

namespace {

// Each status text pumps for this long, so writing a text also lets queued events arrive.
constexpr auto kStatusPump = 400ms;
constexpr auto kDialPump = 3000ms;
// Upper bound on RunDial's wait for an idle call after a successful dial.
constexpr auto kRingBudget = 15000ms;
// Tries at getting the comm handle once connected, 100 ms apart after each failure.
constexpr int kCommAttempts = 5;

}  // namespace

// Each case is a single reason bit; a value with several bits set, such as 0x3, matches no case
// and gets the bad-reason text.
const char* DisconnectText(std::uintptr_t reason) {
    switch (reason) {
        case 0x1:
            return "Remote Party Disconnected";
        case 0x2:
            return "Disconnected: Unknown reason";
        case 0x4:
            return "Remote Party rejected call";
        case 0x8:
            return "Disconnected: Local phone picked up";
        case 0x10:
            return "Disconnected: Forwarded";
        case 0x20:
            return "Disconnected: Busy";
        case 0x40:
            return "Disconnected: No Answer";
        case 0x80:
            return "Disconnected: Bad Address";
        case 0x100:
            return "Disconnected: Unreachable";
        case 0x200:
            return "Disconnected: Congestion";
        case 0x400:
            return "Disconnected: Incompatible";
        case 0x800:
            return "Disconnected: Unavail";
        case 0x1000:
            return "Disconnected: No Dial Tone";
        default:
            return "Disconnected: LINECALLSTATE; Bad Reason";
    }
}

// The call is stopped while lineApp_ still exists to drop, deallocate and close it.
TapiDialer::~TapiDialer() {
    StopCall();
    lineApp_.reset();
}

// Without a line application there are no events to deliver, so the wait is a plain sleep of the
// same length.
void TapiDialer::Pump(std::chrono::milliseconds duration) {
    if (lineApp_) {
        lineApp_->Pump(duration);
    } else {
        std::this_thread::sleep_for(duration);
    }
}

void TapiDialer::Status(const std::string& text) {
    // At most 63 characters are kept as the current status, while the debugger output gets the
    // whole text.
    status_ = text.substr(0, 63);
    Pump(kStatusPump);
    // One debugger-output record per text: the record is the text's line.
    OutputDebugText(text);
}

// The first failure wins, so texts from the teardown that follows cannot replace what ended the
// call.
void TapiDialer::NoteFailure(const std::string& text) {
    if (failure_.empty()) {
        failure_ = text;
    }
}

LONG TapiDialer::Dial(const std::string& number) {
    if (number.empty()) {
        NoteFailure("no number");
        return -1;
    }
    // The line application is created once per dialer; its callback captures this, and the
    // destructor resets it before the dialer goes away.
    if (!lineApp_) {
        const LONG result =
            LineApp::Initialize([this](const LineEvent& event) { Dispatch(event); }, lineApp_, deviceCount_);
        if (result < 0) {
            NoteFailure("Tapi error...");
            Status("Tapi error...");
            StopCall();
            line_ = 0;
            return result;
        }
        Status("Tapi initialized...");
    }
    // An opened line is reused by later dials; a new scan starts at device 0 and passes this
    // dialer as the line's callback instance.
    if (line_ == 0) {
        for (DWORD device = 0; device < deviceCount_ && line_ == 0; ++device) {
            DWORD version = 0;
            HLINE line = 0;
            if (lineApp_->NegotiateApiVersion(device, kLowestApiVersion, kHighestApiVersion, version) == 0 &&
                lineApp_->Open(device, version, reinterpret_cast<std::uintptr_t>(this),
                               LINECALLPRIVILEGE_OWNER | LINECALLPRIVILEGE_MONITOR, LINEMEDIAMODE_DATAMODEM,
                               line) == 0) {
                line_ = line;
            }
        }
        // No device opened, so StopCall only writes its texts before -1 is returned.
        if (line_ == 0) {
            NoteFailure("no modem line opened");
            StopCall();
            return -1;
        }
    }
    // Data-modem media over a voice bearer, between 9600 and 28800 bit/s.
    CallParams params;
    params.bearer_mode = LINEBEARERMODE_VOICE;
    params.min_rate = 9600;
    params.max_rate = 28800;
    params.media_mode = LINEMEDIAMODE_DATAMODEM;
    const LONG result = lineApp_->MakeCall(line_, call_, number, params);
    if (result < 0) {
        NoteFailure("the call was not placed (error " + std::to_string(result) + ")");
        StopCall();
        line_ = 0;
    } else {
        // The call is out: idle_ is cleared so that RunDial waits for the idle state, and the 3 s
        // pump lets the first call-state events arrive.
        idle_ = false;
        Pump(kDialPump);
    }
    return result;
}

void TapiDialer::Dispatch(const LineEvent& event) {
    // Every event is kept so that StopCall can find a call handle that call_ no longer holds.
    last_ = event;
    switch (event.message) {
        case LINE_CALLSTATE:
            OnCallState(event);
            break;
        case LINE_CLOSE:
            Status("LINE_CLOSED...");
            break;
        case LINE_LINEDEVSTATE:
            if (event.param1 == LINEDEVSTATE_RINGING) {
                Status("LINEDEVSTATE_RINGING...");
            } else if (event.param1 == LINEDEVSTATE_REINIT) {
                Status("LINEDEVSTATE_REINIT...");
            }
            break;
        case LINE_REPLY:
            Status("Line Reply...");
            break;
        default:
            break;
    }
}

void TapiDialer::OnCallState(const LineEvent& event) {
    // Events for any other handle, including those arriving after StopCall zeroed call_, only get
    // a status text.
    if (event.device != call_) {
        Status("LINE_CALLSTATE: Unknown device ID ...");
        return;
    }
    switch (event.param1) {
        case LINECALLSTATE_IDLE:
            Status("Line is idle...");
            StopCall();
            idle_ = true;
            break;
        case LINECALLSTATE_OFFERING:
            Status("LINECALLSTATE_OFFERING...");
            break;
        case LINECALLSTATE_ACCEPTED:
        case LINECALLSTATE_PROCEEDING: {
            CallInfo info;
            if (lineApp_ && lineApp_->GetCallInfo(call_, info) == 0) {
                // Takes the line the call is actually on from its call info.
                line_ = info.line;
            }
            break;
        }
        case LINECALLSTATE_DIALTONE:
            Status("Dial Tone...");
            break;
        case LINECALLSTATE_DIALING:
            Status("Dialing...");
            break;
        case LINECALLSTATE_BUSY:
            NoteFailure("Line busy");
            Status("Line busy, shutting down...");
            StopCall();
            break;
        case LINECALLSTATE_SPECIALINFO:
            NoteFailure("Special Info, probably couldn't dial number");
            Status("Special Info, probably couldn't dial number...");
            StopCall();
            break;
        case LINECALLSTATE_CONNECTED: {
            connected_ = true;
            Status("Hey I am connected!");
            // The loop stops early once comm_ is valid or the call is gone; events pumped during
            // the 100 ms wait may stop the call.
            for (int attempt = 0; attempt < kCommAttempts && lineApp_ && call_ != 0 && comm_ < 0; ++attempt) {
                if (lineApp_->GetCommHandle(call_, comm_) != 0) {
                    comm_ = -1;
                    Pump(100ms);
                }
            }
            CallInfo info;
            if (lineApp_ && call_ != 0) {
                (void)lineApp_->GetCallInfo(call_, info);
            }
            break;
        }
        case LINECALLSTATE_DISCONNECTED:
            // A disconnect after the connected state is an ordinary hang-up and is not recorded as
            // a failure.
            if (!connected_) {
                NoteFailure(DisconnectText(event.param2));
            }
            Status(DisconnectText(event.param2));
            StopCall();
            break;
        default:
            break;
    }
}

void TapiDialer::StopCall() {
    Status("Stopping Call in progress...");
    // Each handle is taken before it is released: a status text pumps events, and a nested stop may
    // already have released what this one saw.
    if (comm_ >= 0) {
        ::close(comm_);
        comm_ = -1;
    }
    HCALL call = call_;
    call_ = 0;
    // With call_ already cleared, the last call-state event's handle is used, so a call known only
    // from that event is still dropped and deallocated.
    if (call == 0 && last_.message == LINE_CALLSTATE) {
        call = static_cast<HCALL>(last_.device);
    }
    if (lineApp_ && call != 0) {
        (void)lineApp_->Drop(call);
        CallInfo info;
        (void)lineApp_->GetCallInfo(call, info);
        (void)lineApp_->Deallocate(call);
    }
    Status("Call deallocated...");
    // line_ is zeroed before Close, so a nested stop skips it and the next Dial opens a fresh
    // line.
    if (lineApp_ && line_ != 0) {
        const HLINE line = line_;
        line_ = 0;
        (void)lineApp_->Close(line);
        Status("Line Closed...");
    }
    Status("Call stopped...");
}

void RunDial(const std::string& number) {
    TapiDialer dialer;
    dialer.ClearIdle();
    const LONG result = dialer.Dial(number);
    // A dial that failed has nothing to wait for; a placed call rings until idle or the budget ends.
    if (result >= 0) {
        const auto deadline = std::chrono::steady_clock::now() + kRingBudget;
        // Pumping in 10 ms steps lets OnCallState set idle_; the deadline ends the wait if it
        // never does.
        while (!dialer.idle() && std::chrono::steady_clock::now() < deadline) {
            dialer.Pump(10ms);
        }
    }
    // This runs even after an idle state; with nothing left to release, StopCall only writes its
    // texts.
    dialer.StopCall();
    if (!dialer.connected()) {
        // Uses the first failure kept, or a no-answer text when nothing ended the call before the
        // stop.
        RecordFailedNotification("Telephone call failed: " +
                                 (dialer.failure().empty()
                                      ? std::string("no answer before the call was ended")
                                      : dialer.failure()));
    }
}

char DialTelePhone(const char* number) {
    // The number is copied before the thread starts, so the caller's buffer may go away as soon as
    // this returns.
    std::optional<std::string> copy;
    if (number != nullptr) {
        copy = number;
    }
    // No thread means no call either; the caller is told 1 as for every call it cannot follow.
    (void)StartWorker([copy] {
        if (copy) {
            RunDial(*copy);
        }
    });
    // A fixed pause; the returned value never depends on the call.
    std::this_thread::sleep_for(300ms);
    return 1;
}

}  // namespace kaldera::notify
