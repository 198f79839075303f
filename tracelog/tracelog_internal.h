// Building blocks of the trace log, shared with logs that keep its line format and append rule (the
// mail library's diagnostic log), and with its tests and benchmark. Ordinary callers use tracelog.h.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

#include "platform/base/wintypes.h"

namespace kaldera::tracelog {

// "T<thread id> HH:MM:SS   " + message + "\r\n", the time taken from `local`.
std::string FormatTraceLine(DWORD thread_id, const std::tm& local, std::string_view message);

// The pattern expanded with strftime for `local`; empty when it expands to nothing or too long a name.
std::string ExpandPattern(const std::string& pattern, const std::tm& local);

// Appends `record` to the file open for appending at `fd` with one write, so that writers of any
// process appending to the same file never tear each other's records. A write that the file system
// cuts short (a full disk, a file size limit) is undone: the file is cut back to where the record
// began, so a record is in the file whole or not at all, and the next one starts a line of its own
// once there is room again. (It stays cut only when another writer appended after it in between: one
// that gave up waiting for the lock the callers hold.) True when the record was written whole.
bool AppendRecord(int fd, std::string_view record);

// Appends `line` to `path` with AppendRecord on a file opened for appending (created when missing,
// mode 0640 and the administrators' group, never truncated). Errors are ignored.
void AppendLine(const std::string& path, std::string_view line);

// The current pattern (a copy: SetTraceLogFileName may change it at any time).
std::string CurrentPattern();

// Writes `message` as one line of the format above, headed by the local time of `now`, to the file
// `file_name` names for that same time, holding the cross-process log mutex while it appends: the
// mutex is waited for 200 ms, and the line is written whatever the wait gives (owned, abandoned,
// timed out). Any failure, out of memory included, loses the line; nothing is thrown.
void WriteLogLine(std::time_t now, std::string (*file_name)(const std::tm& local), const char* message);

}  // namespace kaldera::tracelog
