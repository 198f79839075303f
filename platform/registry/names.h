// Name handling of the registry: the case-folded form that keys and values are compared and ordered
// by, and the splitting of key paths into their parts.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/base/wintypes.h"

namespace kaldera::reg::detail {

// Deepest key path accepted (parts below a root).
inline constexpr std::size_t kMaxKeyDepth = 512;
// Longest value name in bytes.
inline constexpr std::size_t kMaxValueNameLength = 16383;

// The comparison form of a name: every letter of ASCII, Latin-1, Latin Extended-A, Greek and Cyrillic
// mapped to its upper case; everything else (other letters, bytes that are not valid UTF-8) kept as
// is. The mapping is fixed in code, not taken from a locale, so every process folds alike.
std::string FoldName(std::string_view name);

// Splits a key path at '\' and '/' into `parts` (appended). One leading and one trailing separator
// are ignored. ERROR_INVALID_PARAMETER for an empty part, a part longer than kMaxKeyNameLength or a
// path deeper than kMaxKeyDepth; else ERROR_SUCCESS.
LONG SplitKeyPath(std::string_view path, std::vector<std::string_view>& parts);

}  // namespace kaldera::reg::detail
