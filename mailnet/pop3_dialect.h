// The two builds of the POP3 client, from the same sources. In libQuillet.so the client sends "STAT \r\n"
// and "QUIT \r\n" and logs its failures to the library's diagnostic log; compiled into the POP3
// plug-in (QUILLET_PLUGIN_BUILD) it sends "STAT\r\n" and "QUIT\r\n" and logs to the plug-in's own trace
// log. Nothing else differs: in both, every line is written with its secrets masked by the trace log's
// masker (tracelog/secret_mask.h).
#pragma once

#if defined(QUILLET_PLUGIN_BUILD)
#include "tracelog/tracelog.h"
#else
#include "mailnet/library_log.h"
#endif

namespace quillet::pop3 {

#if defined(QUILLET_PLUGIN_BUILD)
inline constexpr const char kStatCommand[] = "STAT\r\n";
inline constexpr const char kQuitCommand[] = "QUIT\r\n";
inline void WriteLine(const char* line) {
    WriteTraceLog("%s", line);
}
#else
inline constexpr const char kStatCommand[] = "STAT \r\n";
inline constexpr const char kQuitCommand[] = "QUIT \r\n";
inline void WriteLine(const char* line) {
    WriteLibraryLog("%s", line);
}
#endif

}  // namespace quillet::pop3
