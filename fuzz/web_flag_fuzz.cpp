// The web check's judgement of a fetched page: the input is a flag line, a newline, then the page.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "plugins/web/web_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t newline = input.find('\n');
    const std::string_view flag = input.substr(0, newline);
    const std::string_view page =
        newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);
    (void)kaldera::plugins::web::JudgePage(page, flag);
    (void)kaldera::plugins::web::LeadingInt(flag);
    return 0;
}
