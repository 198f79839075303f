// Where the library records a notification that did not go out: the event log (syslog, under
// "Carrack", at warning level; platform/svc/event_log.h), beside the dialer's debugger output. Its
// callers keep their results as they are (a pager or telephone call is reported as started, a mail
// list by its last recipient), so this record is the one trace of a failure they never learn of. The
// text names the peer (gateway, mail server) and the error, never the message or the recipient, and
// passes the secret masker (a password in a URL).
#pragma once

#include <string_view>

namespace kaldera::notify {

void RecordFailedNotification(std::string_view text);

}  // namespace kaldera::notify
