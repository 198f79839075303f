/*
 * Tests for LineApp run against a scripted modem reached through its slave terminal, inside a
 * temporary root that holds the device list. The fixture writes a one-device list, then calls
 * Initialize, NegotiateApiVersion and Open in that order, since each step needs the one before it.
 * Every event the application delivers is appended to events_ by the Initialize callback. Events
 * arrive only while the test calls Pump, so the tests pump and then inspect the recorded events.
 * Other tests cover device-list parsing, dial-string filtering, lock files, init failures,
 * misbehaving devices and rejected arguments.
 */
#include "platform/tapi/tapi.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "tests/support/hostile_text.h"
#include "tests/support/peers/scripted_modem.h"
#include "tests/support/test_support.h"

namespace kaldera::tapi {
namespace {

using namespace std::chrono_literals;

// A line application on one scripted modem, recording every event it delivers.
class TapiModemTest : public ::testing::Test {
protected:
    // Any extra lines land inside the [modem0] section, so a test can add keys such as init to the
    // single configured device.
    void Configure(const std::string& extra = "") {
        std::filesystem::create_directories(root_.Path("etc/kaldera"));
        test::WriteFile(DeviceListPath(), "[modem0]\ndevice = " + modem_.SlavePath() + "\n" + extra);
    }
    void InitializeAndOpen() {
        Configure();
        DWORD count = 0;
        // Exactly one device is expected because Configure writes only [modem0].
        ASSERT_EQ(LineApp::Initialize([this](const LineEvent& e) { events_.push_back(e); }, app_, count), 0);
        ASSERT_EQ(count, 1u);
        DWORD version = 0;
        ASSERT_EQ(app_->NegotiateApiVersion(0, kLowestApiVersion, kHighestApiVersion, version), 0);
        // The instance value 77 comes back as LineEvent::instance, which the result-code test
        // checks.
        ASSERT_EQ(app_->Open(0, version, 77, LINECALLPRIVILEGE_OWNER | LINECALLPRIVILEGE_MONITOR,
                             LINEMEDIAMODE_DATAMODEM, line_),
                  0);
    }
    // Pumps until an event with `message` and `param1` arrived (or 10 s passed).
    bool PumpUntil(DWORD message, std::uintptr_t param1) {
        // 200 rounds of 50 ms give the 10 s limit. Recorded events are checked before each pump,
        // so an event that has already arrived returns at once. An event left from an earlier case
        // would also match, which is why tests clear events_ per case.
        for (int i = 0; i < 200; ++i) {
            for (const auto& e : events_) {
                if (e.message == message && e.param1 == param1) {
                    return true;
                }
            }
            app_->Pump(50ms);
        }
        return false;
    }
    // For LINE_CALLSTATE, param1 carries the state; this collects the states in order of arrival.
    std::vector<DWORD> CallStates() const {
        std::vector<DWORD> states;
        for (const auto& e : events_) {
            if (e.message == LINE_CALLSTATE) {
                states.push_back(static_cast<DWORD>(e.param1));
            }
        }
        return states;
    }
    std::string LockPath() const {
        // For a slave path such as /dev/pts/3, this yields LockDirectory() + "/LCK..3".
        return LockDirectory() + "/LCK.." + std::filesystem::path(modem_.SlavePath()).filename().string();
    }

    // Members are destroyed in reverse order, so app_ goes away before the modem and the temporary
    // root it uses.
    test::TempRoot root_;
    test::ScriptedModem modem_;
    std::unique_ptr<LineApp> app_;
    std::vector<LineEvent> events_;
    HLINE line_ = 0;
};

// The temporary root holds no device list, so Initialize fails and leaves the out pointer null.
TEST(TapiTest, NoDeviceConfiguredMeansUnavailable) {
    test::TempRoot root;
    std::unique_ptr<LineApp> app;
    DWORD count = 0;
    EXPECT_EQ(LineApp::Initialize([](const LineEvent&) {}, app, count), LINEERR_OPERATIONUNAVAIL);
    EXPECT_EQ(app, nullptr);
}

// modem0 sets neither init nor speed and gets the defaults ATZ and 115200. modem1's init is split
// at '|' with the spaces around each command dropped.
TEST(TapiTest, DeviceListKeepsItsOrderAndDefaults) {
    test::TempRoot root;
    std::filesystem::create_directories(root.Path("etc/kaldera"));
    test::WriteFile(DeviceListPath(),
                    "[modem0]\ndevice=/dev/ttyS1\n[modem1]\ndevice = /dev/ttyUSB0\ninit = ATZ | AT+FCLASS=1\n"
                    "speed = 19200\n[modem3]\ndevice=/dev/ttyS9\n");
    const auto devices = LoadDevices();
    ASSERT_EQ(devices.size(), 2u);  // numbering stops at the missing [modem2]
    EXPECT_EQ(devices[0].path, "/dev/ttyS1");
    EXPECT_EQ(devices[0].init, std::vector<std::string>{"ATZ"});
    EXPECT_EQ(devices[0].speed, 115200u);
    EXPECT_EQ(devices[1].init, (std::vector<std::string>{"ATZ", "AT+FCLASS=1"}));
    EXPECT_EQ(devices[1].speed, 19200u);
}

// Spaces, parentheses, hyphens and letters are dropped, and the lowercase w comes out as W.
// Digits, ',', '+', '*' and '#' stay. Text with no dial characters gives an empty string.
TEST(TapiTest, DialStringKeepsDialCharactersOnly) {
    EXPECT_EQ(DialString("123, 456"), "123,456");
    EXPECT_EQ(DialString("+49 (30) 1234-5"), "+493012345");
    EXPECT_EQ(DialString("9w*31#"), "9W*31#");
    EXPECT_EQ(DialString("555\r\nATH;ATZ"), "555");
    EXPECT_EQ(DialString("abc"), "");
}

// Each modem result code is checked for the call-state sequence it produces and, on failure, for
// the disconnect reason in param2. NO CARRIER counts as NOANSWER and ERROR as UNKNOWN.
TEST_F(TapiModemTest, ResultCodesBecomeCallStatesAndReasons) {
    struct Case {
        std::string result;
        DWORD reason;  // 0: connected
    } cases[] = {
        {"BUSY", LINEDISCONNECTMODE_BUSY},
        {"NO ANSWER", LINEDISCONNECTMODE_NOANSWER},
        {"NO DIALTONE", LINEDISCONNECTMODE_NODIALTONE},
        {"NO DIAL TONE", LINEDISCONNECTMODE_NODIALTONE},
        {"NO CARRIER", LINEDISCONNECTMODE_NOANSWER},
        {"ERROR", LINEDISCONNECTMODE_UNKNOWN},
        {"CONNECT 9600", 0},
    };
    InitializeAndOpen();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result);
        events_.clear();
        modem_.SetReply("ATD", {c.result});
        HCALL call = 0;
        // MakeCall returns a positive request id; the call's progress then arrives only as events.
        ASSERT_GT(app_->MakeCall(line_, call, "123, 456;ATH", {}), 0);
        // A nonzero reason means the call must end DISCONNECTED; a zero reason means CONNECTED.
        const DWORD final = c.reason != 0 ? LINECALLSTATE_DISCONNECTED : LINECALLSTATE_CONNECTED;
        ASSERT_TRUE(PumpUntil(LINE_CALLSTATE, final));
        if (c.reason != 0) {
            ASSERT_TRUE(PumpUntil(LINE_CALLSTATE, LINECALLSTATE_IDLE));
            EXPECT_EQ(CallStates(), (std::vector<DWORD>{LINECALLSTATE_DIALING, LINECALLSTATE_PROCEEDING,
                                                        LINECALLSTATE_DISCONNECTED, LINECALLSTATE_IDLE}));
            for (const auto& e : events_) {
                if (e.message == LINE_CALLSTATE && e.param1 == LINECALLSTATE_DISCONNECTED) {
                    EXPECT_EQ(e.param2, c.reason);
                    EXPECT_EQ(e.device, call);
                    EXPECT_EQ(e.instance, 77u);
                }
            }
        } else {
            // A connected call exposes the modem's descriptor, which the test closes itself before
            // dropping the call.
            int fd = -1;
            ASSERT_EQ(app_->GetCommHandle(call, fd), 0);
            ::close(fd);
            ASSERT_EQ(app_->Drop(call), 0);
            ASSERT_TRUE(PumpUntil(LINE_CALLSTATE, LINECALLSTATE_IDLE));
            const auto commands = modem_.Commands();
            ASSERT_GE(commands.size(), 2u);
            // Dropping a connected call first sends "+++" to return the modem to command mode,
            // then hangs up with ATH0.
            EXPECT_EQ(commands[commands.size() - 2], "+++");
            EXPECT_EQ(commands.back(), "ATH0");
        }
        // Call info stays readable after the call is idle, until Deallocate.
        CallInfo info;
        ASSERT_EQ(app_->GetCallInfo(call, info), 0);
        EXPECT_EQ(info.number, "123,456");
        EXPECT_EQ(info.line, line_);
        ASSERT_EQ(app_->Deallocate(call), 0);
    }
    const auto commands = modem_.Commands();
    EXPECT_EQ(commands.front(), "ATZ");
    // ATZ is the default init command sent at Open. Each of the 7 cases dials once with the
    // filtered number, tone-dialled as ATDT.
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "ATDT123,456"), 7);
}

// Every kind of line break, and modem commands of their own, after a number: the dial command holds
// the number's digits and nothing else, so the modem is never handed a command of the text's.
TEST_F(TapiModemTest, HostileNumbersAddNoModemCommand) {
    // Every suffix is dialled with a BUSY reply, so each call ends and can be deallocated before
    // the next one.
    std::vector<test::HostileSuffix> suffixes = test::HostileLineSuffixes();
    const std::string marker(test::kInjectedMarker);
    suffixes.push_back({"semicolon", ";ATH;" + marker});
    suffixes.push_back({"AT text", " AT&F " + marker});
    suffixes.push_back({"escape", "+++ATH0\r" + marker});
    InitializeAndOpen();
    modem_.SetReply("ATD", {"BUSY"});
    for (const auto& suffix : suffixes) {
        SCOPED_TRACE(suffix.name);
        events_.clear();
        HCALL call = 0;
        ASSERT_GT(app_->MakeCall(line_, call, "555" + suffix.text, {}), 0);
        ASSERT_TRUE(PumpUntil(LINE_CALLSTATE, LINECALLSTATE_IDLE));
        ASSERT_EQ(app_->Deallocate(call), 0);
    }
    const auto commands = modem_.Commands();
    size_t dials = 0;
    for (const std::string& command : commands) {
        // The marker must not appear in any command the modem received, dial or otherwise.
        EXPECT_EQ(command.find(marker), std::string::npos) << command;
        if (command.starts_with("ATD")) {
            // "+++" and "#" are dial characters: the escape's plus signs stay in the number.
            EXPECT_TRUE(command == "ATDT555" || command == "ATDT555+++0") << command;
            ++dials;
        }
    }
    // One dial command per suffix shows that no suffix split its number into a second dial.
    EXPECT_EQ(dials, suffixes.size());
}

// With no reply to ATD the call is still dialling, so the modem is still in command mode. Drop
// must hang up with ATH0 alone and send no "+++".
TEST_F(TapiModemTest, DroppingADialledCallHangsUpWithoutEscape) {
    InitializeAndOpen();
    modem_.SetReply("ATD", {});  // still ringing
    HCALL call = 0;
    ASSERT_GT(app_->MakeCall(line_, call, "5551234", {}), 0);
    app_->Pump(200ms);
    ASSERT_EQ(app_->Drop(call), 0);
    ASSERT_TRUE(PumpUntil(LINE_CALLSTATE, LINECALLSTATE_IDLE));
    const auto commands = modem_.Commands();
    EXPECT_EQ(commands.back(), "ATH0");
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "+++"), 0);
}

TEST_F(TapiModemTest, RingIsReportedAsLineDeviceState) {
    InitializeAndOpen();
    // An unsolicited RING arrives as a line device state, not a call event.
    modem_.Send("RING");
    EXPECT_TRUE(PumpUntil(LINE_LINEDEVSTATE, LINEDEVSTATE_RINGING));
}

TEST_F(TapiModemTest, LockFileGuardsTheDeviceWhileOpen) {
    InitializeAndOpen();
    const std::string text = test::ReadFile(LockPath());
    // The lock holds the pid in 11 characters, padded like "   9999999\n" (three spaces, seven
    // digits, newline). atoi skips the leading spaces.
    EXPECT_EQ(text.size(), 11u);
    EXPECT_EQ(std::atoi(text.c_str()), ::getpid());
    // A second opener (another line application here; another program alike) finds it locked.
    std::unique_ptr<LineApp> other;
    DWORD count = 0;
    // A second application in the same process must still be refused, so the lock is checked by
    // its file and not by in-process state.
    ASSERT_EQ(LineApp::Initialize([](const LineEvent&) {}, other, count), 0);
    HLINE line = 0;
    EXPECT_EQ(other->Open(0, kHighestApiVersion, 0, LINECALLPRIVILEGE_OWNER, LINEMEDIAMODE_DATAMODEM, line),
              LINEERR_RESOURCEUNAVAIL);
    ASSERT_EQ(app_->Close(line_), 0);
    EXPECT_FALSE(std::filesystem::exists(LockPath()));
}

// Each case writes a lock file with a given age and checks whether Open takes it over.
TEST_F(TapiModemTest, StaleLockIsTakenOver) {
    Configure();
    std::filesystem::create_directories(LockDirectory());
    struct Case {
        const char* name;
        std::string text;
        bool old;  // written a minute ago
        LONG open;
    } cases[] = {
        // A pid that cannot be running: above the kernel's pid_max.
        {"dead owner", "   9999999\n", false, 0},
        {"live owner", std::to_string(::getppid()) + "\n", true, LINEERR_RESOURCEUNAVAIL},
        {"empty, being written", "", false, LINEERR_RESOURCEUNAVAIL},
        {"empty for long: owner died before writing", "", true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::WriteFile(LockPath(), c.text);
        if (c.old) {
            std::filesystem::last_write_time(LockPath(), std::filesystem::file_time_type::clock::now() - 60s);
        }
        DWORD count = 0;
        // Initialize replaces app_ in each case; the reset at the end of the loop releases it
        // before the next case writes its lock.
        ASSERT_EQ(LineApp::Initialize([](const LineEvent&) {}, app_, count), 0);
        ASSERT_EQ(
            app_->Open(0, kHighestApiVersion, 0, LINECALLPRIVILEGE_OWNER, LINEMEDIAMODE_DATAMODEM, line_),
            c.open);
        if (c.open == 0) {
            // A taken-over lock is rewritten with this process's pid.
            EXPECT_EQ(std::atoi(test::ReadFile(LockPath()).c_str()), ::getpid());
            ASSERT_EQ(app_->Close(line_), 0);
        } else {
            EXPECT_EQ(test::ReadFile(LockPath()), c.text);  // left to its owner
        }
        app_.reset();
    }
}

// The second init command gets ERROR, so Open fails and must leave no lock file behind.
TEST_F(TapiModemTest, InitFailureKeepsTheLineClosed) {
    Configure("init = ATZ|AT+BOGUS\n");
    modem_.SetReply("AT+BOGUS", {"ERROR"});
    DWORD count = 0;
    ASSERT_EQ(LineApp::Initialize([](const LineEvent&) {}, app_, count), 0);
    EXPECT_EQ(app_->Open(0, kHighestApiVersion, 0, LINECALLPRIVILEGE_OWNER, LINEMEDIAMODE_DATAMODEM, line_),
              LINEERR_OPERATIONFAILED);
    EXPECT_FALSE(std::filesystem::exists(LockPath()));
}

// A device that never answers the init command properly: silent, dripping a byte a second, sending a
// line without end, or result lines without end. Opening the line fails within a generous bound of the
// init command's 5 s wait (the bound tells a hang, it is not a speed goal).
TEST(TapiHostileDevice, OpenEndsWithinTheInitWait) {
    // 512 copies of "RING\r\n" make a 3072-byte unit of complete, unsolicited result lines.
    std::string rings;
    for (int i = 0; i < 512; ++i) {
        rings += "RING\r\n";
    }
    const struct {
        const char* kind;
        std::string unit;
        std::chrono::milliseconds every;
    } rows[] = {
        {"silent", "", 0ms},
        {"drip", "x", 1000ms},
        {"endless line", std::string(4096, 'x'), 0ms},
        {"endless result lines", rings, 0ms},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.kind);
        test::TempRoot root;
        test::ScriptedModem modem;
        std::filesystem::create_directories(root.Path("etc/kaldera"));
        test::WriteFile(DeviceListPath(), "[modem0]\ndevice = " + modem.SlavePath() + "\n");
        // ATZ gets no reply, so only the babble, if any, reaches the line application.
        modem.SetReply("ATZ", {});
        if (!row.unit.empty()) {
            modem.Babble(row.unit, row.every);
        }
        std::unique_ptr<LineApp> app;
        DWORD count = 0;
        ASSERT_EQ(LineApp::Initialize([](const LineEvent&) {}, app, count), 0);
        HLINE line = 0;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(app->Open(0, kHighestApiVersion, 0, LINECALLPRIVILEGE_OWNER, LINEMEDIAMODE_DATAMODEM, line),
                  LINEERR_OPERATIONFAILED);
        // The bound is 3 × 5 + 2 = 17 s.
        EXPECT_LE(std::chrono::steady_clock::now() - start, std::chrono::seconds(3 * 5 + 2));
    }
}

// The device disappears mid-dial. The line must report LINE_CLOSE, and the pending call must still
// reach IDLE.
TEST_F(TapiModemTest, VanishedDeviceClosesTheLineAndEndsTheCall) {
    InitializeAndOpen();
    modem_.SetReply("ATD", {});
    HCALL call = 0;
    ASSERT_GT(app_->MakeCall(line_, call, "5551234", {}), 0);
    app_->Pump(100ms);
    modem_.Vanish();
    ASSERT_TRUE(PumpUntil(LINE_CLOSE, 0));
    EXPECT_TRUE(PumpUntil(LINE_CALLSTATE, LINECALLSTATE_IDLE));
}

TEST_F(TapiModemTest, BadArgumentsAreRefused) {
    InitializeAndOpen();
    DWORD version = 0;
    // Only device 0 is configured, so id 1 is out of range.
    EXPECT_EQ(app_->NegotiateApiVersion(1, kLowestApiVersion, kHighestApiVersion, version),
              LINEERR_BADDEVICEID);
    // This range does not overlap the supported versions.
    EXPECT_EQ(app_->NegotiateApiVersion(0, 0x00030000, 0x00040000, version), LINEERR_INCOMPATIBLEAPIVERSION);
    HCALL call = 0;
    EXPECT_EQ(app_->MakeCall(line_, call, "no digits", {}), LINEERR_INVALADDRESS);
    // line_ + 5 and 999 are handles the application never issued.
    EXPECT_EQ(app_->MakeCall(line_ + 5, call, "123", {}), LINEERR_INVALLINEHANDLE);
    EXPECT_EQ(app_->Drop(999), LINEERR_INVALCALLHANDLE);
}

}  // namespace
}  // namespace kaldera::tapi
