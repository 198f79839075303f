// Secrets kept out of the trace log. The plug-ins pass every logged text that can carry a credential
// through these: the POP3 password item, and the free texts an administrator writes (notification
// modes, commands) or that come back from a fetch (the URL in an error text).
#pragma once

#include <string>
#include <string_view>

namespace kaldera::plugins {

// What a logged secret shows in place of its value.
inline constexpr std::string_view kMaskedSecret = "****";

// A password as it is logged: empty stays empty (a missing password is worth seeing), anything else
// is kMaskedSecret, whatever its length.
std::string MaskPassword(std::string_view password);

// `text` with kMaskedSecret in place of
// - the password of a URL's user information ("scheme://user:password@host": the user stays);
// - the value of every name=value pair whose name speaks of a secret (holds "pass", "pwd", "secret",
//   "token", "key", "auth" or "credential", in any case; leading "-" or "/" of a command switch
//   ignored), up to the next blank, "&", ";" or "#", or within its quotes when it is quoted.
// Everything else is kept as written.
std::string MaskSecrets(std::string_view text);

}  // namespace kaldera::plugins
