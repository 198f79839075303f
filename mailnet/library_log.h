// Quillet's diagnostic log: the failure lines of its clients (POP3, DNS, MX checker, location lookup,
// country table). Same line as the system's trace log ("T<thread id> HH:MM:SS   <message>\r\n") and the
// same cross-process mutex "LogFileMetux" (waited for at most 200 ms, then written anyway), but the file
// is named by the date alone: <prefix>MMDDYYYY.log, the prefix being
// $KALDERA_ROOT/var/log/tallowin/Quillet. No folder is created; any file error drops the line.
// Internal to the library (not exported).
#pragma once

#include <ctime>
#include <string>

// Formats the message printf-style (at most 4095 characters) and appends one line.
void WriteLibraryLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

namespace quillet {

// The file prefix in force: the folder of the default trace logs under the current $KALDERA_ROOT,
// followed by "Quillet".
std::string LibraryLogPrefix();

// <prefix>MMDDYYYY.log for the local date of `local`.
std::string LibraryLogFileName(const std::string& prefix, const std::tm& local);

// The clock of the library's logs; tests replace it to write on chosen dates.
using LogClock = std::time_t (*)();
std::time_t LogNow();
void SetLogClockForTesting(LogClock clock);  // nullptr: the system clock

}  // namespace quillet
