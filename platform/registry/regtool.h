// kaldera-reg, the administrators' registry tool, as a library so that tests can run it in-process.
//
//   kaldera-reg query  KEY [/v NAME | /ve] [/s]
//   kaldera-reg add    KEY [/v NAME | /ve] [/t TYPE] [/d DATA]... [/f]
//   kaldera-reg delete KEY [/v NAME | /ve | /va] [/f]
//   kaldera-reg export KEY [FILE]
//
// Exit codes: kExitOk, kExitFailed (the registry refused: not found, access, corrupt database, ...; or
// what was to be printed or exported could not be written), kExitUsage (bad command line or data).
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/registry.h"

namespace kaldera::reg::tool {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

// Runs the tool with `args` (without the program name), writing results to `out` and messages to `err`.
int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// Command-line data forms, shared with the tests.
// Decimal, or hexadecimal after "0x"; at most 0xFFFFFFFF.
bool ParseDword(std::string_view text, DWORD& value);
// Pairs of hex digits, optionally separated by ' ', ',' or ':'.
bool ParseHex(std::string_view text, std::vector<BYTE>& bytes);
// A full key path "HKLM\..." / "HKEY_CLASSES_ROOT/..." into its root and the path below it.
bool ParseKeyPath(std::string_view text, Root& root, std::string& sub_key);

// The text form of `key` and everything under it, as `export` writes it.
LONG ExportText(const Key& key, std::ostream& out);

}  // namespace kaldera::reg::tool
