/*
 * Implements the line application over Modem objects: LoadDevices turns INI sections into
 * DeviceSettings, Open locks and initializes one Modem per line, and MakeCall writes the dial
 * command and records a Call. Lines and calls are kept in two maps keyed by handle; each Line
 * names its current call and each Call its line. Nothing calls the callback directly: SetCallState
 * and Post append to queue_, and only Pump hands events out through Deliver, then polls the open
 * modems and turns their result lines into call states through OnModemLine. Since the callback may
 * re-enter and close lines or calls, Pump looks each handle up again before using it.
 */
#include "platform/tapi/tapi.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "platform/base/locations.h"
#include "platform/mfc/profile.h"
#include "platform/tapi/modem.h"

namespace kaldera::tapi {

using namespace std::chrono_literals;

std::string DeviceListPath() {
    return RootedPath("/etc/kaldera/modems.conf");
}

std::string LockDirectory() {
    return RootedPath("/var/lock");
}

std::vector<DeviceSettings> LoadDevices() {
    std::vector<DeviceSettings> devices;
    const std::string path = DeviceListPath();
    // Sections are read from modem0 upward; the first missing or empty device key ends the list,
    // so a modem2 after a missing modem1 is never read.
    for (int index = 0;; ++index) {
        const std::string section = "modem" + std::to_string(index);
        std::optional<std::string> device = mfc::FindProfileValue(path, section, "device");
        if (!device || device->empty()) {
            break;
        }
        DeviceSettings settings;
        settings.path = *device;
        // A present init key replaces the default ATZ entirely; an empty value, or one of bars and
        // spaces only, leaves no init commands.
        if (std::optional<std::string> init = mfc::FindProfileValue(path, section, "init")) {
            settings.init.clear();
            size_t start = 0;
            // The <= takes the piece after the last bar too; e.g. "ATZ | ATE1||" gives "ATZ" and
            // "ATE1", the trailing empty pieces being dropped after trimming spaces.
            while (start <= init->size()) {
                size_t bar = init->find('|', start);
                if (bar == std::string::npos) {
                    bar = init->size();
                }
                std::string command = init->substr(start, bar - start);
                command.erase(0, command.find_first_not_of(' '));
                command.erase(command.find_last_not_of(' ') + 1);
                if (!command.empty()) {
                    settings.init.push_back(command);
                }
                start = bar + 1;
            }
        }
        const int speed = mfc::GetProfileInt(path, section, "speed", 115200);
        // Zero or negative speeds fall back to 115200; positive speeds the modem code does not
        // know also end up at 115200 when it sets the line.
        settings.speed = speed > 0 ? static_cast<unsigned>(speed) : 115200;
        devices.push_back(std::move(settings));
    }
    return devices;
}

std::string DialString(const std::string& number) {
    std::string dial;
    for (char c : number) {
        // e.g. "12-34 w5" becomes "1234W5".
        if ((c >= '0' && c <= '9') || c == '*' || c == '#' || c == '+' || c == ',') {
            dial += c;
        } else if (c == 'W' || c == 'w') {
            dial += 'W';
        }
    }
    return dial;
}

LineApp::LineApp(LineCallback callback, std::vector<DeviceSettings> devices)
    : callback_(std::move(callback)), devices_(std::move(devices)) {}

LineApp::~LineApp() {
    for (auto& [handle, call] : calls_) {
        // Only calls not yet idle are hung up, by dropping DTR and sending ATH0 with its answer
        // ignored; no events are posted or delivered, and the modems close as the maps are
        // destroyed.
        if (call.state != LINECALLSTATE_IDLE) {
            const auto line = lines_.find(call.line);
            if (line != lines_.end() && line->second.modem) {
                line->second.modem->SetDtr(false);
                (void)line->second.modem->Command("ATH0", 2s);
            }
        }
    }
}

LONG LineApp::Initialize(LineCallback callback, std::unique_ptr<LineApp>& app, DWORD& device_count) {
    std::vector<DeviceSettings> devices = LoadDevices();
    if (devices.empty()) {
        return LINEERR_OPERATIONUNAVAIL;
    }
    device_count = static_cast<DWORD>(devices.size());
    app.reset(new LineApp(std::move(callback), std::move(devices)));
    return 0;
}

LONG LineApp::NegotiateApiVersion(DWORD device, DWORD low, DWORD high, DWORD& version) const {
    if (device >= devices_.size()) {
        return LINEERR_BADDEVICEID;
    }
    // The requested range must overlap the supported one; e.g. low 0x00010004 and high 0x00030000
    // give 0x00020000.
    if (low > kHighestApiVersion || high < kLowestApiVersion || low > high) {
        return LINEERR_INCOMPATIBLEAPIVERSION;
    }
    version = std::min(high, kHighestApiVersion);
    return 0;
}

LONG LineApp::Open(DWORD device, DWORD version, std::uintptr_t instance, DWORD /*privileges*/,
                   DWORD media_modes, HLINE& line) {
    if (device >= devices_.size()) {
        return LINEERR_BADDEVICEID;
    }
    if (version < kLowestApiVersion || version > kHighestApiVersion) {
        return LINEERR_INCOMPATIBLEAPIVERSION;
    }
    if ((media_modes & LINEMEDIAMODE_DATAMODEM) == 0) {
        return LINEERR_OPERATIONUNAVAIL;  // a data modem carries data-modem calls only
    }
    auto modem = std::make_unique<Modem>();
    if (const LONG result = modem->Open(devices_[device]); result != 0) {
        return result;
    }
    // The handle is the device index plus one, keeping 0 for none; a second Open of the same
    // device fails earlier, at the modem's lock, because that lock's owner is this live process.
    line = device + 1;
    Line& entry = lines_[line];
    entry.modem = std::move(modem);
    entry.instance = instance;
    return 0;
}

LONG LineApp::MakeCall(HLINE line, HCALL& call, const std::string& number, const CallParams& /*params*/) {
    const auto found = lines_.find(line);
    if (found == lines_.end() || !found->second.modem) {
        return LINEERR_INVALLINEHANDLE;
    }
    if (found->second.call != 0) {
        return LINEERR_RESOURCEUNAVAIL;  // one call per modem
    }
    const std::string dial = DialString(number);
    if (dial.empty()) {
        return LINEERR_INVALADDRESS;
    }
    if (!found->second.modem->Write("ATDT" + dial + "\r")) {
        return LINEERR_OPERATIONFAILED;
    }
    // Call handles come from a counter starting at 1 and are not reused.
    call = next_call_++;
    calls_[call] = Call{line, LINECALLSTATE_DIALING, dial, false};
    found->second.call = call;
    // The returned request id is also param1 of the LINE_REPLY posted before the DIALING and
    // PROCEEDING states, so the reply is delivered first.
    const LONG request = next_request_++;
    Post({line, LINE_REPLY, found->second.instance, static_cast<std::uintptr_t>(request), 0, 0});
    SetCallState(call, LINECALLSTATE_DIALING, 0);
    SetCallState(call, LINECALLSTATE_PROCEEDING, 0);
    return request;
}

LONG LineApp::GetCallInfo(HCALL call, CallInfo& info) const {
    const auto found = calls_.find(call);
    if (found == calls_.end()) {
        return LINEERR_INVALCALLHANDLE;
    }
    info = {found->second.line, found->second.state, found->second.number};
    return 0;
}

LONG LineApp::GetCommHandle(HCALL call, int& fd) const {
    const auto found = calls_.find(call);
    if (found == calls_.end()) {
        return LINEERR_INVALCALLHANDLE;
    }
    const auto line = lines_.find(found->second.line);
    if (found->second.state != LINECALLSTATE_CONNECTED || line == lines_.end() || !line->second.modem) {
        return LINEERR_OPERATIONUNAVAIL;
    }
    // F_DUPFD_CLOEXEC gives the caller a descriptor of its own; closing it leaves the Modem's
    // descriptor open.
    fd = ::fcntl(line->second.modem->fd(), F_DUPFD_CLOEXEC, 0);
    return fd >= 0 ? 0 : LINEERR_RESOURCEUNAVAIL;
}

LONG LineApp::Drop(HCALL call) {
    const auto found = calls_.find(call);
    if (found == calls_.end()) {
        return LINEERR_INVALCALLHANDLE;
    }
    // Dropping an idle call posts nothing and does not touch the modem.
    if (found->second.state == LINECALLSTATE_IDLE) {
        return 0;
    }
    const auto line = lines_.find(found->second.line);
    if (line != lines_.end() && line->second.modem) {
        Modem& modem = *line->second.modem;
        // A modem set to &D2 hangs up when DTR drops; the escape and ATH0 cover the others (and ptys,
        // which have no DTR).
        modem.SetDtr(false);
        // DTR is low for 200 ms and raised again before the escape and ATH0 are sent.
        std::this_thread::sleep_for(200ms);
        modem.SetDtr(true);
        if (found->second.connected) {
            // The escape needs a silent guard time on both sides; 1.1 s on each side is more than
            // the usual one second.
            std::this_thread::sleep_for(1100ms);
            (void)modem.Write("+++");
            std::this_thread::sleep_for(1100ms);
        }
        (void)modem.Command("ATH0", 3s);
    }
    // The call goes idle even when the modem is gone or ATH0 got no OK.
    SetCallState(call, LINECALLSTATE_IDLE, 0);
    return 0;
}

LONG LineApp::Deallocate(HCALL call) {
    const auto found = calls_.find(call);
    if (found == calls_.end()) {
        return LINEERR_INVALCALLHANDLE;
    }
    const auto line = lines_.find(found->second.line);
    // The line's slot is cleared only while it still names this call, so a newer call on the line
    // is kept.
    if (line != lines_.end() && line->second.call == call) {
        line->second.call = 0;
    }
    calls_.erase(found);
    // A deallocated call reports nothing more.
    std::erase_if(queue_, [call](const LineEvent& event) {
        // Only this call's queued LINE_CALLSTATE events go; LINE_REPLY carries the line handle and
        // stays.
        return event.message == LINE_CALLSTATE && event.device == call;
    });
    return 0;
}

LONG LineApp::Close(HLINE line) {
    const auto found = lines_.find(line);
    if (found == lines_.end()) {
        return LINEERR_INVALLINEHANDLE;
    }
    // Drop then Deallocate, so the IDLE event that Drop queues is removed again before the line is
    // erased.
    if (found->second.call != 0) {
        (void)Drop(found->second.call);
        (void)Deallocate(found->second.call);
    }
    lines_.erase(found);
    return 0;
}

void LineApp::Post(const LineEvent& event) {
    queue_.push_back(event);
}

void LineApp::SetCallState(HCALL call, DWORD state, DWORD detail) {
    // at() throws on an unknown handle; each caller passes a handle it has just found in calls_.
    Call& entry = calls_.at(call);
    entry.state = state;
    // connected stays true once set: Drop then sends the escape, and a later NO CARRIER reports
    // NORMAL instead of NOANSWER.
    if (state == LINECALLSTATE_CONNECTED) {
        entry.connected = true;
    }
    const auto line = lines_.find(entry.line);
    // The instance is 0 once the call's line is no longer in lines_.
    Post({call, LINE_CALLSTATE, line != lines_.end() ? line->second.instance : 0, state, detail, 0});
}

void LineApp::OnModemLine(HLINE handle, const std::string& text) {
    Line& line = lines_.at(handle);
    if (text == "RING") {
        Post({handle, LINE_LINEDEVSTATE, line.instance, LINEDEVSTATE_RINGING, 0, 0});
        return;
    }
    const auto call = calls_.find(line.call);
    // Anything but RING is ignored without a live call, such as the OK or ERROR that answers ATH0
    // after a Drop.
    if (call == calls_.end() || call->second.state == LINECALLSTATE_IDLE) {
        return;
    }
    DWORD reason = 0;
    // A prefix match, so both "CONNECT" and "CONNECT 9600" connect the call.
    if (text.compare(0, 7, "CONNECT") == 0) {
        SetCallState(line.call, LINECALLSTATE_CONNECTED, 0);
        return;
    } else if (text == "BUSY") {
        reason = LINEDISCONNECTMODE_BUSY;
    } else if (text == "NO ANSWER") {
        reason = LINEDISCONNECTMODE_NOANSWER;
    } else if (text == "NO DIALTONE" || text == "NO DIAL TONE") {
        reason = LINEDISCONNECTMODE_NODIALTONE;
    } else if (text == "NO CARRIER") {
        reason = call->second.connected ? LINEDISCONNECTMODE_NORMAL : LINEDISCONNECTMODE_NOANSWER;
    } else if (text == "ERROR") {
        reason = LINEDISCONNECTMODE_UNKNOWN;
    } else {
        return;  // caller id, progress and other informational lines
    }
    // The modem is back on hook after each of these: the call is over.
    SetCallState(line.call, LINECALLSTATE_DISCONNECTED, reason);
    SetCallState(line.call, LINECALLSTATE_IDLE, 0);
}

void LineApp::Deliver() {
    while (!queue_.empty()) {
        // The event is copied and popped before the callback runs, since the callback may post
        // events or Deallocate, which edits the queue.
        const LineEvent event = queue_.front();
        queue_.pop_front();
        callback_(event);  // may call back into this object, Pump included
    }
}

void LineApp::Pump(std::chrono::milliseconds duration) {
    const auto deadline = std::chrono::steady_clock::now() + duration;
    for (;;) {
        // Due events go out first, so a zero duration still delivers those posted by MakeCall,
        // Drop or Close.
        Deliver();
        std::vector<HLINE> handles;
        std::vector<pollfd> fds;
        for (const auto& [handle, line] : lines_) {
            if (line.modem && line.modem->IsOpen()) {
                handles.push_back(handle);
                fds.push_back({line.modem->fd(), POLLIN, 0});
            }
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return;
        }
        // At most 50 ms per round, so lines opened and events posted by callbacks are picked up
        // soon.
        const int wait = static_cast<int>(std::min<long>(left.count(), 50));
        if (fds.empty()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(wait));
            continue;
        }
        // On a timeout or a poll error the loop starts over, delivering whatever was posted
        // meanwhile.
        if (::poll(fds.data(), fds.size(), wait) <= 0) {
            continue;
        }
        for (size_t i = 0; i < fds.size(); ++i) {
            // POLLHUP or POLLERR also lead to ReadAvailable, whose read then tells whether the
            // device is gone.
            if (fds[i].revents == 0) {
                continue;
            }
            const auto line = lines_.find(handles[i]);
            if (line == lines_.end() || !line->second.modem) {
                continue;  // closed by a callback meanwhile
            }
            std::vector<std::string> texts;
            if (!line->second.modem->ReadAvailable(texts)) {
                // The device is gone (unplugged, the modem program ended): the line closes.
                line->second.modem.reset();
                const auto call = calls_.find(line->second.call);
                if (call != calls_.end() && call->second.state != LINECALLSTATE_IDLE) {
                    SetCallState(call->first, LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_UNAVAIL);
                    SetCallState(call->first, LINECALLSTATE_IDLE, 0);
                }
                Post({handles[i], LINE_CLOSE, line->second.instance, 0, 0, 0});
            }
            for (const std::string& text : texts) {
                if (lines_.count(handles[i]) != 0) {
                    OnModemLine(handles[i], text);
                }
            }
        }
    }
}

}  // namespace kaldera::tapi
