// What the benchmarks read of their own process.
#pragma once

#include <cstdlib>
#include <fstream>
#include <string>

namespace kaldera::bench {

// A numeric field of /proc/self/status ("VmRSS", "VmHWM" in KiB, "Threads"), or -1 when absent.
inline long StatusField(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string head = std::string(field) + ":";
    while (std::getline(status, line)) {
        if (line.compare(0, head.size(), head) == 0) {
            return std::atol(line.c_str() + head.size());
        }
    }
    return -1;
}

}  // namespace kaldera::bench
