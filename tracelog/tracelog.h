// The trace log: the system's one diagnostic channel. Each call of WriteTraceLog appends one line
//     "T<thread id> HH:MM:SS   <message>\r\n"
// to the file named by the process's strftime pattern expanded with the current local time, so a new
// file begins each day (or whatever the pattern says). Writers of every process serialise on the named
// mutex "LogFileMetux" for at most 200 ms each, then write anyway. Nothing here ever reports a failure:
// a line that cannot be written is dropped.
#pragma once

#include "platform/base/wintypes.h"

// Sets the process-wide file-name pattern (strftime codes, local time) and gives its length plus one.
// A pattern of 1024 characters or more, or a null one, is refused: the result is 0 and the previous
// pattern stays. Until the first successful call the pattern is empty and every line is dropped.
int SetTraceLogFileName(const char* pattern);

// Formats the message printf-style (at most 4095 characters; longer ones are cut) and appends one
// line to the current file. No directory is created; any file error drops the line silently.
void WriteTraceLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Sends the system's text for the errno-style `code` to TraceDebugString. Gives 0 and sends nothing
// when the code has no text; else the length of the text sent, or 0 when it could not be delivered.
int TraceSystemError(DWORD code);

// Formats the message printf-style (at most 4099 characters) behind "%1" and sends the whole to the
// debugger output: one syslog record at daemon.debug, tagged with the program's name, on the
// installation's syslog socket ($KALDERA_ROOT/dev/log, platform/svc/event_log.h), the route of the
// libraries' debugger output too. Gives the number of characters sent, 0 when no syslog socket took
// the record.
int TraceDebugString(const char* format, ...) __attribute__((format(printf, 1, 2)));
