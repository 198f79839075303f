// Feeds names, descriptions and program paths to the unit writer: the text is either refused (empty)
// or consists of exactly the writer's own lines, each value quoted so that systemd reads it back as
// given.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "platform/svc/service_install.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Three fields separated by zero bytes: name, description, program.
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::string fields[3];
    std::size_t field = 0;
    for (const char c : input) {
        if (c == '\0' && field < 2) {
            ++field;
        } else {
            fields[field] += c;
        }
    }
    const std::string text = kaldera::svc::ServiceInstaller::UnitText({fields[0], fields[1], fields[2]});
    if (text.empty()) {
        return 0;
    }
    static const char* const kKeys[] = {"[Unit]",
                                        "Description=",
                                        "After=network-online.target",
                                        "Wants=network-online.target",
                                        "[Service]",
                                        "Type=notify",
                                        "ExecStart=\"",
                                        "User=root",
                                        "Restart=no",
                                        "Environment=",
                                        "[Install]",
                                        "WantedBy="};
    std::istringstream lines(text);
    std::string line;
    int exec_lines = 0;
    while (std::getline(lines, line)) {
        if (line.empty()) {
            continue;
        }
        bool known = false;
        for (const char* key : kKeys) {
            known = known || line.rfind(key, 0) == 0;
        }
        exec_lines += line.rfind("ExecStart=", 0) == 0;
        if (!known || line.find('\0') != std::string::npos) {
            std::abort();
        }
    }
    if (exec_lines != 1 || !kaldera::svc::ValidServiceName(fields[0])) {
        std::abort();
    }
    return 0;
}
