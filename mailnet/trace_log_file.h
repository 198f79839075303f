// Quillet's configurable trace log for its host program: the exported class CTraceLogFile, one
// process-wide instance of it, SetLogConfiguration (reads the instance's settings from an INI file)
// and TRACE_LOG (writes one line through it).
//
// The file name is <path>[YYYY][MM][DD][HH].<ext> (".log" when ext is empty), each date part only when
// its flag is set, in local time; the line is <head><message>\r\n, where the head holds the flagged
// parts of "YYYYMMDD  HH:MM:SS" followed by two blanks. Lines longer than 512 characters are cut to
// 510 followed by the line end, so the next line never runs on from a cut one. The file stays open between writes and is replaced when the name
// changes. One lock (5000 ms at most) covers naming, opening and writing, so threads never race on the
// open file. A line is in the file whole or not at all: a write that a full disk cuts short is undone
// (tracelog_internal.h, AppendRecord).
#pragma once

#include "mailnet/quillet_export.h"
#include "platform/kernel/mutex.h"
#include "platform/mfc/cstring.h"

class QUILLET_API CTraceLogFile {
public:
    CTraceLogFile();
    virtual ~CTraceLogFile();
    CTraceLogFile(const CTraceLogFile&) = delete;
    CTraceLogFile& operator=(const CTraceLogFile&) = delete;

    // Closes the open file (the next write opens the one the new settings name) and keeps the values; 1.
    int SetTraceLogParameters(const char* path, const char* ext, int yearInFileName, int monthInFileName,
                              int dateInFileName, int hourInFileName, int yearInLogFile, int monthInLogFile,
                              int dateInLogFile, int hourInLogFile, int minuteInLogFile, int secondInLogFile);
    // 1 when written or when `level` is 0 (nothing written); 0 when the lock or the file failed, or
    // the line could not be written whole (a full disk: then none of it stays in the file).
    int WriteToLogFile(int level, const char* fmt, ...) __attribute__((format(printf, 3, 4)));

private:
    int BuildTraceLogFileName(CString* name);
    int BuildErrorMessageheader(CString* header);
    int CreateLogFile(const char* name);
    void CloseFile();

    CString path;
    CString extension;
    int yearInFileName;
    int monthInFileName;
    int dateInFileName;
    int hourInFileName;
    kaldera::kernel::Mutex lock;  // re-entrant, process-local
    int file;                     // descriptor of the open log file, -1 when none
    CString fileName;
    int yearInLogFile;
    int monthInLogFile;
    int dateInLogFile;
    int hourInLogFile;
    int minuteInLogFile;
    int secondInLogFile;
};

extern "C" {
// Reads section "AccessLogSec" of the INI file `iniName` (a name in the library's own folder, or an
// absolute path) into the process-wide log; missing keys take their defaults. Gives 1.
QUILLET_API int SetLogConfiguration(const char* iniName);
// printf-style message (at most 2047 characters) written through the process-wide log.
QUILLET_API int TRACE_LOG(int level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
}
