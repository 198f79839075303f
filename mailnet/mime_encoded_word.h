// Internal (not exported): text of a header in other charsets, turned into UTF-8, the library's own.
// - RFC 2047 encoded words (`=?charset?Q?...?=`, `=?charset?B?...?=`, a language after '*' in the
//   charset ignored), as mail programs write them in file names, inside quoted strings too: each is
//   decoded; white space between two encoded words goes, text around them stays. Adjacent words in
//   one charset are converted together, so a character split between two of them is whole. A text
//   that only looks like one (no closing "?=", white space inside, an encoding other than Q or B)
//   stays as written.
// - Bytes of a named charset converted with iconv. A charset iconv does not know leaves the bytes as
//   they are; a byte sequence invalid in its charset becomes U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace quillet::mime {

std::string DecodeEncodedWords(std::string_view text);

// `text` with every `marker` followed by two hex digits (either case) turned into that byte; a
// marker without them stays as written. With `underscoreBlank`, '_' is a blank (the Q encoding).
std::string DecodeHexEscapes(std::string_view text, char marker, bool underscoreBlank = false);

std::string ConvertToUtf8(std::string_view bytes, std::string_view charset);

}  // namespace quillet::mime
