// /proc/<pid>/stat lines carry a name any user can choose (blanks, parentheses, digits).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/process/processes.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto fields =
        kaldera::process::ParseStatLine(std::string_view(reinterpret_cast<const char*>(data), size));
    if (fields && fields->pid <= 0) {
        __builtin_trap();
    }
    return 0;
}
