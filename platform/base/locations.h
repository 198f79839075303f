// Runtime locations of the system. Every path is prefixed with $KALDERA_ROOT (empty when unset), so
// a demo or a test sets KALDERA_ROOT to a folder of its own and needs no root.
#pragma once

#include <string>
#include <string_view>

namespace kaldera {

// The value of KALDERA_ROOT without a trailing '/', or "" when unset.
std::string RootPrefix();

// RootPrefix() + absolute, e.g. RootedPath("/var/lib/kaldera/registry.db").
std::string RootedPath(std::string_view absolute);

// The fixed locations of the system.
std::string RegistryDatabasePath();  // $KALDERA_ROOT/var/lib/kaldera/registry.db
std::string RunDirectory();          // $KALDERA_ROOT/run/kaldera
std::string TraceLogDirectory();     // $KALDERA_ROOT/var/log/tallowin
std::string DefaultDataFilePath();   // $KALDERA_ROOT/var/lib/tallowin/Tallowin.dat

// Creates `path` and its parents with `mode` (like mkdir -p); true when it exists afterwards.
bool MakeDirectories(const std::string& path, unsigned mode = 0755);

}  // namespace kaldera
