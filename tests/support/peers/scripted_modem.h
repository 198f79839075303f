// A scripted Hayes modem on a pty, for what the real modem pair (iaxmodem) cannot be made to do on
// demand: answer a dial with BUSY, ERROR or NO ANSWER, or vanish. The test opens SlavePath() as its
// serial device; a thread on the master side echoes each command line and answers it from the script.
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kaldera::test {

class ScriptedModem {
public:
    ScriptedModem();
    ~ScriptedModem();
    ScriptedModem(const ScriptedModem&) = delete;
    ScriptedModem& operator=(const ScriptedModem&) = delete;

    // The device to open.
    const std::string& SlavePath() const { return slave_path_; }
    // The reply to commands starting with `prefix` (the longest matching prefix wins): lines sent
    // each as CR LF + line + CR LF. A command without any match is answered "OK".
    void SetReply(const std::string& prefix, std::vector<std::string> lines);
    // Sends unsolicited lines (RING, NO CARRIER, ...) now.
    void Send(const std::string& line);
    // From now on sends `unit` again and again, `every` apart (0: as fast as the device takes it),
    // besides answering commands: a device that drips or babbles without end.
    void Babble(std::string unit, std::chrono::milliseconds every);
    // Every command line received so far (without CR), "+++" included when it came.
    std::vector<std::string> Commands() const;
    // Closes the master side: the device is gone for whoever has it open.
    void Vanish();

private:
    void Run();

    int master_ = -1;
    int slave_ = -1;
    std::string slave_path_;
    mutable std::mutex mutex_;
    std::map<std::string, std::vector<std::string>> replies_;
    std::vector<std::string> commands_;
    std::string babble_;
    std::chrono::milliseconds babbleEvery_{};
    std::chrono::steady_clock::time_point nextBabble_{};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace kaldera::test
