// The telephony layer: TAPI-style line devices over Hayes-compatible AT modems on serial devices.
//
// Devices: an ordered list read from the INI file DeviceListPath()
// ($KALDERA_ROOT/etc/kaldera/modems.conf) at every Initialize. Sections [modem0], [modem1], ... are
// devices 0, 1, ... in that order (numbering stops at the first missing section); keys:
//   device = /dev/ttyUSB0    serial device (or a pty); required
//   init   = ATZ             command(s) sent when the line opens, separated by '|', each answered
//                            by OK (default "ATZ")
//   speed  = 115200          line speed (default 115200)
// With no device configured the line functions are unavailable: Initialize gives
// LINEERR_OPERATIONUNAVAIL, as on a machine without telephony.
//
// A device is guarded while open by a UUCP lock file LockDirectory()/LCK..<device file name> holding
// the owner's pid in the HDB format (10 characters and a newline); a lock whose owner is gone, or one
// left empty for more than 10 s (its owner died before writing it), is taken over.
//
// Calls: MakeCall sends ATDT<number>. The modem's result codes become call states and disconnect
// reasons:
//   CONNECT [...]          LINECALLSTATE_CONNECTED
//   BUSY                   DISCONNECTED, LINEDISCONNECTMODE_BUSY
//   NO ANSWER              DISCONNECTED, LINEDISCONNECTMODE_NOANSWER
//   NO DIALTONE/DIAL TONE  DISCONNECTED, LINEDISCONNECTMODE_NODIALTONE
//   NO CARRIER             before CONNECT: DISCONNECTED, NOANSWER (the far end never answered with a
//                          carrier); after CONNECT: DISCONNECTED, NORMAL (the far end hung up)
//   ERROR                  DISCONNECTED, LINEDISCONNECTMODE_UNKNOWN (the modem refused the dial)
//   RING                   LINE_LINEDEVSTATE, LINEDEVSTATE_RINGING
// A modem is back on hook after every result code that ends a call, so each DISCONNECTED state is
// followed by LINECALLSTATE_IDLE.
// Drop hangs up: DTR is dropped for a moment (a modem set to &D2 hangs up on it), the escape "+++" is
// sent when the call was connected, then ATH0; the call then reports LINECALLSTATE_IDLE.
//
// Events reach the application's callback only inside Pump, on the thread that calls it (like
// callbacks delivered through a hidden window's message queue), so a caller that owns one LineApp per
// thread needs no locks. A LineApp is not thread-safe; use one per thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/wintypes.h"

namespace kaldera::tapi {

// Result codes (Windows values).
inline constexpr LONG LINEERR_BADDEVICEID = static_cast<LONG>(0x80000002);
inline constexpr LONG LINEERR_INVALCALLHANDLE = static_cast<LONG>(0x80000018);
inline constexpr LONG LINEERR_INVALLINEHANDLE = static_cast<LONG>(0x8000002B);
inline constexpr LONG LINEERR_INVALADDRESS = static_cast<LONG>(0x80000015);
inline constexpr LONG LINEERR_INCOMPATIBLEAPIVERSION = static_cast<LONG>(0x8000000C);
inline constexpr LONG LINEERR_NODEVICE = static_cast<LONG>(0x80000035);
inline constexpr LONG LINEERR_OPERATIONFAILED = static_cast<LONG>(0x80000048);
inline constexpr LONG LINEERR_OPERATIONUNAVAIL = static_cast<LONG>(0x80000049);
inline constexpr LONG LINEERR_RESOURCEUNAVAIL = static_cast<LONG>(0x80000047);
inline constexpr LONG LINEERR_STRUCTURETOOSMALL = static_cast<LONG>(0x8000004D);

// Messages.
inline constexpr DWORD LINE_CALLSTATE = 2;
inline constexpr DWORD LINE_CLOSE = 3;
inline constexpr DWORD LINE_LINEDEVSTATE = 8;
inline constexpr DWORD LINE_REPLY = 12;

// Call states.
inline constexpr DWORD LINECALLSTATE_IDLE = 0x1;
inline constexpr DWORD LINECALLSTATE_OFFERING = 0x2;
inline constexpr DWORD LINECALLSTATE_ACCEPTED = 0x4;
inline constexpr DWORD LINECALLSTATE_DIALTONE = 0x8;
inline constexpr DWORD LINECALLSTATE_DIALING = 0x10;
inline constexpr DWORD LINECALLSTATE_BUSY = 0x40;
inline constexpr DWORD LINECALLSTATE_SPECIALINFO = 0x80;
inline constexpr DWORD LINECALLSTATE_CONNECTED = 0x100;
inline constexpr DWORD LINECALLSTATE_PROCEEDING = 0x200;
inline constexpr DWORD LINECALLSTATE_DISCONNECTED = 0x4000;

// Disconnect reasons (parameter 2 of a DISCONNECTED state).
inline constexpr DWORD LINEDISCONNECTMODE_NORMAL = 0x1;
inline constexpr DWORD LINEDISCONNECTMODE_UNKNOWN = 0x2;
inline constexpr DWORD LINEDISCONNECTMODE_REJECT = 0x4;
inline constexpr DWORD LINEDISCONNECTMODE_BUSY = 0x20;
inline constexpr DWORD LINEDISCONNECTMODE_NOANSWER = 0x40;
inline constexpr DWORD LINEDISCONNECTMODE_BADADDRESS = 0x80;
inline constexpr DWORD LINEDISCONNECTMODE_UNAVAIL = 0x800;
inline constexpr DWORD LINEDISCONNECTMODE_NODIALTONE = 0x1000;

// Line device states (parameter 1 of LINE_LINEDEVSTATE).
inline constexpr DWORD LINEDEVSTATE_RINGING = 0x2;
inline constexpr DWORD LINEDEVSTATE_REINIT = 0x40000;

// Privileges and media modes.
inline constexpr DWORD LINECALLPRIVILEGE_MONITOR = 0x2;
inline constexpr DWORD LINECALLPRIVILEGE_OWNER = 0x4;
inline constexpr DWORD LINEMEDIAMODE_DATAMODEM = 0x10;
inline constexpr DWORD LINEBEARERMODE_VOICE = 0x1;

// API versions this layer speaks.
inline constexpr DWORD kLowestApiVersion = 0x00010003;
inline constexpr DWORD kHighestApiVersion = 0x00020000;

using HLINE = std::uint32_t;  // 0: none
using HCALL = std::uint32_t;  // 0: none

// One callback, with the values a TAPI line callback receives.
struct LineEvent {
    std::uintptr_t device = 0;  // the call (call messages) or line handle
    DWORD message = 0;
    std::uintptr_t instance = 0;  // the callback instance given to Open
    std::uintptr_t param1 = 0;
    std::uintptr_t param2 = 0;
    std::uintptr_t param3 = 0;
};
using LineCallback = std::function<void(const LineEvent&)>;

struct CallParams {
    DWORD bearer_mode = LINEBEARERMODE_VOICE;
    DWORD min_rate = 0;
    DWORD max_rate = 0;
    DWORD media_mode = LINEMEDIAMODE_DATAMODEM;
};

struct CallInfo {
    HLINE line = 0;
    DWORD state = 0;
    std::string number;  // as dialled
};

// One configured device.
struct DeviceSettings {
    std::string path;
    std::vector<std::string> init{"ATZ"};
    unsigned speed = 115200;
};

// $KALDERA_ROOT/etc/kaldera/modems.conf
std::string DeviceListPath();
// $KALDERA_ROOT/var/lock
std::string LockDirectory();
// The devices of DeviceListPath() in order; empty when none is configured.
std::vector<DeviceSettings> LoadDevices();

class Modem;

// One line application: the devices it sees, the lines it opened, their calls.
class LineApp {
public:
    // lineInitializeEx: reads the device list. LINEERR_OPERATIONUNAVAIL when no device is configured.
    [[nodiscard]] static LONG Initialize(LineCallback callback, std::unique_ptr<LineApp>& app,
                                         DWORD& device_count);
    ~LineApp();  // lineShutdown: every call dropped, every line closed
    LineApp(const LineApp&) = delete;
    LineApp& operator=(const LineApp&) = delete;

    [[nodiscard]] LONG NegotiateApiVersion(DWORD device, DWORD low, DWORD high, DWORD& version) const;
    // Opens the device (lock file, line settings, DTR up, init commands answered by OK).
    [[nodiscard]] LONG Open(DWORD device, DWORD version, std::uintptr_t instance, DWORD privileges,
                            DWORD media_modes, HLINE& line);
    // Dials DialString(number); returns a positive request id or an error (LINEERR_INVALADDRESS when no
    // dial character is left). The progress arrives as LINE_REPLY and LINE_CALLSTATE events during Pump.
    [[nodiscard]] LONG MakeCall(HLINE line, HCALL& call, const std::string& number, const CallParams& params);
    [[nodiscard]] LONG GetCallInfo(HCALL call, CallInfo& info) const;
    // The serial descriptor of a connected data call ("comm/datamodem"), duplicated: the caller
    // closes it. LINEERR_OPERATIONUNAVAIL until the call is connected.
    [[nodiscard]] LONG GetCommHandle(HCALL call, int& fd) const;
    [[nodiscard]] LONG Drop(HCALL call);
    [[nodiscard]] LONG Deallocate(HCALL call);
    [[nodiscard]] LONG Close(HLINE line);

    // Reads the modems and delivers the events that are due, for `duration`, on this thread.
    void Pump(std::chrono::milliseconds duration);

private:
    struct Call {
        HLINE line = 0;
        DWORD state = 0;
        std::string number;
        bool connected = false;
    };
    struct Line {
        std::unique_ptr<Modem> modem;
        std::uintptr_t instance = 0;
        HCALL call = 0;  // the call in progress on it
    };

    explicit LineApp(LineCallback callback, std::vector<DeviceSettings> devices);
    void Post(const LineEvent& event);
    void SetCallState(HCALL call, DWORD state, DWORD detail);
    void OnModemLine(HLINE line, const std::string& text);
    void Deliver();

    LineCallback callback_;
    std::vector<DeviceSettings> devices_;
    std::map<HLINE, Line> lines_;
    std::map<HCALL, Call> calls_;
    std::deque<LineEvent> queue_;
    HCALL next_call_ = 1;
    LONG next_request_ = 1;
};

// Keeps only the dial characters of `number`: digits, '*', '#', '+', ',' (pause) and 'W' (wait for
// dial tone, either case). Nothing else reaches the modem, so a number cannot end the dial command or
// carry another one.
std::string DialString(const std::string& number);

}  // namespace kaldera::tapi
