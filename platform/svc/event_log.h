// The event log: messages of a service, sent to syslog (facility daemon; level info for events,
// warning for failures that a caller is not told of, debug for the debugger output of the service and
// the libraries) under the source's name as the tag, with
// the process id.
//
// The syslog socket is a runtime location: $KALDERA_ROOT/dev/log (the machine's /dev/log when
// KALDERA_ROOT is unset), so a test or a demo with a root of its own reads its own messages. A
// message that cannot be delivered (no syslog daemon) is dropped, as syslog(3) drops it.
#pragma once

#include <string>
#include <string_view>

namespace kaldera::svc {

// The syslog socket of this installation.
std::string SyslogSocketPath();

enum class EventLevel { kInformation, kDebug, kWarning };

// Reports `message` under `source`; true when the datagram was delivered to the socket.
bool ReportEvent(std::string_view source, std::string_view message,
                 EventLevel level = EventLevel::kInformation);

}  // namespace kaldera::svc
