// Secrets never reach a log line of Quillet. Every line the library writes (its diagnostic log, the
// host's CTraceLogFile, the POP3 client's failure lines in either build) passes through MaskSecrets
// before it is written. Internal to the library and to the plug-ins' copy of the clients.
#pragma once

#include <string>
#include <string_view>

namespace quillet {

// What stands in a line for a secret.
inline constexpr std::string_view kMaskedSecret = "****";

// `line` with every secret a protocol line can carry replaced by kMaskedSecret, up to the end of its
// line (CR or LF): the argument of a "PASS" command (POP3), the credentials after "AUTH <mechanism>"
// (SMTP, POP3, IMAP), and the value after "p_code = " (the POP3 client's name for a password).
// Commands are matched as upper-case whole words, as clients write them.
std::string MaskSecrets(std::string_view line);

}  // namespace quillet
