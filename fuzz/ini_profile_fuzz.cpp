// The INI reader behind every configuration file (the library's log settings, the MX checker's
// servers, modems.conf, the console's config.ini). The input's first line names the section and
// key to look up ("section/key"); the rest is the file.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/mfc/profile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const int file = ::memfd_create("ini", MFD_CLOEXEC);
    if (file < 0) {
        return 0;
    }
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t newline = input.find('\n');
    const std::string_view query = input.substr(0, newline);
    const std::string_view body =
        newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);
    const std::size_t slash = query.find('/');
    const std::string section(query.substr(0, slash));
    const std::string key(slash == std::string_view::npos ? std::string_view() : query.substr(slash + 1));
    if (::ftruncate(file, 0) != 0 ||
        ::pwrite(file, body.data(), body.size(), 0) != static_cast<ssize_t>(body.size())) {
        return 0;
    }
    const std::string path = "/proc/self/fd/" + std::to_string(file);
    (void)kaldera::mfc::FindProfileValue(path, section, key);
    (void)kaldera::mfc::GetProfileString(path, section, key, "default", 299);
    (void)kaldera::mfc::GetProfileInt(path, section, key, -1);
    return 0;
}
