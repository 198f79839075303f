// The debugger output of the library, where the dialer's status texts go: syslog at daemon.debug
// under the tag "Carrack", on the installation's syslog socket ($KALDERA_ROOT/dev/log,
// platform/svc/event_log.h), one record per text. A service started on demand has no terminal, so
// standard error would lose them; syslog keeps them for the administrator (journalctl -t Carrack).
// A text that cannot be delivered (no syslog daemon) is dropped.
#pragma once

#include <string_view>

namespace kaldera::notify {

void OutputDebugText(std::string_view text);

}  // namespace kaldera::notify
