// One Hayes AT modem on a serial device, held under a UUCP lock file while open. Internal to
// kaldera_tapi.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "platform/tapi/tapi.h"

namespace kaldera::tapi {

class Modem {
public:
    Modem() = default;
    ~Modem();  // closes the device (which drops DTR: HUPCL) and removes the lock file
    Modem(const Modem&) = delete;
    Modem& operator=(const Modem&) = delete;

    // Locks and opens the device, sets raw mode and speed, raises DTR and sends each init command,
    // which must be answered by OK. 0 or a LINEERR_ code.
    [[nodiscard]] LONG Open(const DeviceSettings& settings);
    bool IsOpen() const { return fd_ >= 0; }
    int fd() const { return fd_; }

    // Sends `command` + CR and waits up to `timeout` for OK (true) or ERROR (false); lines of other
    // kinds are skipped.
    bool Command(const std::string& command, std::chrono::milliseconds timeout);
    bool Write(const std::string& text);
    void SetDtr(bool on);
    // Reads what is available now; complete, non-empty lines are appended to `lines` (without their line
    // ends; the echo of commands is left out). False when the device is gone (hang-up, error).
    bool ReadAvailable(std::vector<std::string>& lines);

private:
    bool Lock(const std::string& device);
    void Unlock();

    int fd_ = -1;
    std::string lock_path_;
    std::string partial_;
};

}  // namespace kaldera::tapi
