// The notification library's text handling of untrusted bytes: SMTP replies, modem dial strings,
// notification modes and recipient lists, pager URLs, mail bodies and command texts. The first byte
// picks the parser; the rest is its input.
#include <cstddef>
#include <cstdint>
#include <string>

#include "notify/exec_cmd.h"
#include "notify/mailer.h"
#include "notify/notify.h"
#include "platform/tapi/tapi.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 6) {
        case 0:
            (void)kaldera::notify::ReplyComplete(text);
            break;
        case 1:
            (void)kaldera::tapi::DialString(text);
            break;
        case 2: {
            const auto tokens = kaldera::notify::SplitTokens(text.c_str());
            (void)kaldera::notify::SchemeOf(text);
            (void)kaldera::notify::FillPagerUrl(text, text, tokens.empty() ? text : tokens.front());
            break;
        }
        case 3:
            (void)kaldera::notify::NormaliseBody(text);
            break;
        case 4:
            (void)kaldera::notify::SplitArguments(text);
            break;
        default:
            (void)kaldera::notify::CommandArgv(text, "/nonexistent-folder");
            break;
    }
    return 0;
}
