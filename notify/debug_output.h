// The debugger-output channel of the library (where the dialer's status texts go): standard error,
// and, while set, a sink (tests capture the texts through it).
#pragma once

#include <functional>
#include <string_view>

namespace kaldera::notify {

void OutputDebugText(std::string_view text);

using DebugSink = std::function<void(std::string_view)>;
// Replaces the sink (an empty function removes it). Thread-safe.
void SetDebugSink(DebugSink sink);

}  // namespace kaldera::notify
