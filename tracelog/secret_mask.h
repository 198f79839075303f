// Secrets kept out of every log: the one masker of the system's logs. The plug-ins pass the texts
// they log that can carry a credential through it (the POP3 password item, notification modes,
// commands, a fetch's error text); the mail library passes every line of its diagnostic log and of
// the host's CTraceLogFile through it, and so do the POP3 client's failure lines in either build.
#pragma once

#include <string>
#include <string_view>

namespace kaldera::tracelog {

// What a logged secret shows in place of its value.
inline constexpr std::string_view kMaskedSecret = "****";

// A password as it is logged: empty stays empty (a missing password is worth seeing), anything else
// is kMaskedSecret, whatever its length.
std::string MaskPassword(std::string_view password);

// `text` with kMaskedSecret in place of
// - what follows a protocol keyword, up to the end of its line (CR or LF): the argument of a "PASS"
//   command (POP3), the credentials after "AUTH <mechanism>" (SMTP, POP3, IMAP) and the value after
//   "p_code = " (the POP3 client's name for a password). Keywords are matched as upper-case whole
//   words followed by a blank, as clients write them; a secret already shown as kMaskedSecret keeps
//   the rest of its line;
// - the password of a URL's user information ("scheme://user:password@host": the user stays);
// - the value of every name=value pair whose name speaks of a secret (holds "pass", "pwd", "secret",
//   "token", "key", "auth" or "credential", in any case; leading "-" or "/" of a command switch
//   ignored), up to the next blank, "&", ";" or "#", or within its quotes when it is quoted.
// Everything else is kept as written. Masking a masked text again changes nothing.
std::string MaskSecrets(std::string_view text);

}  // namespace kaldera::tracelog
