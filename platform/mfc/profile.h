// Reading INI files with the semantics of the private-profile calls the system's code was written
// against: [section] headers and key=value lines, section and key names compared without regard to
// ASCII case, blanks around names and values ignored, one pair of matching quotes around a value
// removed, lines starting with ';' are comments, the first matching section and key win. The file is
// read afresh on every call, so a change made by an administrator is seen at once.
#pragma once

#include <optional>
#include <string>

namespace kaldera::mfc {

// The value of `key` in `section` of the INI file `path`, or nullopt when the file, the section or the
// key is missing.
std::optional<std::string> FindProfileValue(const std::string& path, const std::string& section,
                                            const std::string& key);

// GetPrivateProfileString: the value, or `defaultValue` when the key is missing; at most
// `maxLength` characters are kept (the caller's buffer size less its NUL).
std::string GetProfileString(const std::string& path, const std::string& section, const std::string& key,
                             const std::string& defaultValue, size_t maxLength = 4095);

// GetPrivateProfileInt: `defaultValue` when the key is missing or its value is empty; otherwise the
// leading decimal number of the value (optional sign; 0 when it does not start with one; values beyond
// the int range are clamped).
int GetProfileInt(const std::string& path, const std::string& section, const std::string& key,
                  int defaultValue);

}  // namespace kaldera::mfc
