/*
 * Implements the trace log: one process-wide CTraceLogFile, configured by SetLogConfiguration from
 * an INI file and written by TRACE_LOG. Each write formats the message first, then under the lock
 * builds the head from the flagged local-time parts, masks secrets and cuts the line to 512
 * characters including CR LF. It then names the file from the current time and reopens only when
 * that name differs from the open one. SetTraceLogParameters closes the file under the same lock,
 * so the next write opens the file the new settings name.
 */
#include "mailnet/trace_log_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <string>

#include "mailnet/library_folder.h"
#include "mailnet/library_log.h"
#include "platform/mfc/profile.h"
#include "tracelog/secret_mask.h"
#include "tracelog/tracelog_internal.h"

namespace {

// vsnprintf truncates the message to 2047 characters plus the NUL.
constexpr size_t kMessageSize = 2048;
// Counts the CR LF as well.
constexpr int kLongestLine = 512;
constexpr std::string_view kLineEnd = "\r\n";
// A writer that cannot take the lock within this time returns 0 rather than blocking.
constexpr DWORD kLockWaitMs = 5000;
// A new log file is readable by its owner and group only.
constexpr mode_t kLogFileMode = 0640;

// localtime_r fills a local tm instead of a shared static one, so concurrent writers do not
// overwrite each other's time.
std::tm LocalNow() {
    std::tm local{};
    const std::time_t now = quillet::LogNow();
    ::localtime_r(&now, &local);
    return local;
}

// The process-wide instance: made when the library is loaded, destroyed when it is unloaded.
CTraceLogFile processLog;

}  // namespace

// Until SetTraceLogParameters runs, path and extension are empty, so a write goes to ".log" in the
// current folder with no head.
CTraceLogFile::CTraceLogFile()
    : yearInFileName(0),
      monthInFileName(0),
      dateInFileName(0),
      hourInFileName(0),
      file(-1),
      yearInLogFile(0),
      monthInLogFile(0),
      dateInLogFile(0),
      hourInLogFile(0),
      minuteInLogFile(0),
      secondInLogFile(0) {}

CTraceLogFile::~CTraceLogFile() {
    CloseFile();
}

void CTraceLogFile::CloseFile() {
    if (file >= 0) {
        ::close(file);
        file = -1;
    }
    // Emptying the name means the next CreateLogFile cannot match it and always opens afresh.
    fileName.Empty();
}

int CTraceLogFile::SetTraceLogParameters(const char* pathArg, const char* ext, int yearFN, int monthFN,
                                         int dateFN, int hourFN, int yearLF, int monthLF, int dateLF,
                                         int hourLF, int minuteLF, int secondLF) {
    // The lock keeps a writer from using the file while it is closed here.
    kaldera::kernel::SingleLock guard(lock);
    CloseFile();
    path = pathArg;
    extension = ext;
    yearInFileName = yearFN;
    monthInFileName = monthFN;
    dateInFileName = dateFN;
    hourInFileName = hourFN;
    yearInLogFile = yearLF;
    monthInLogFile = monthLF;
    dateInLogFile = dateLF;
    hourInLogFile = hourLF;
    minuteInLogFile = minuteLF;
    secondInLogFile = secondLF;
    return 1;
}

// Example: path "p" with month and date flags at 2000-12-31 14:03:05 gives "p1231.log"; an empty
// extension falls back to "log".
int CTraceLogFile::BuildTraceLogFileName(CString* name) {
    const std::tm local = LocalNow();
    CString text = path;
    char part[16];
    if (yearInFileName) {
        std::snprintf(part, sizeof part, "%04d", local.tm_year + 1900);
        text += part;
    }
    if (monthInFileName) {
        std::snprintf(part, sizeof part, "%02d", local.tm_mon + 1);
        text += part;
    }
    if (dateInFileName) {
        std::snprintf(part, sizeof part, "%02d", local.tm_mday);
        text += part;
    }
    if (hourInFileName) {
        std::snprintf(part, sizeof part, "%02d", local.tm_hour);
        text += part;
    }
    text += '.';
    text += extension.IsEmpty() ? CString("log") : extension;
    *name = text;
    return 1;
}

// Example: date and hour flags alone give "31  " and "14:", then two blanks, so "31  14:  "; with
// no flag set the head is empty and has no blanks.
int CTraceLogFile::BuildErrorMessageheader(CString* header) {
    const std::tm local = LocalNow();
    CString text;
    char part[16];
    if (yearInLogFile) {
        std::snprintf(part, sizeof part, "%04d", local.tm_year + 1900);
        text += part;
    }
    if (monthInLogFile) {
        std::snprintf(part, sizeof part, "%02d", local.tm_mon + 1);
        text += part;
    }
    if (dateInLogFile) {
        std::snprintf(part, sizeof part, "%02d  ", local.tm_mday);
        text += part;
    }
    if (hourInLogFile) {
        std::snprintf(part, sizeof part, "%02d:", local.tm_hour);
        text += part;
    }
    if (minuteInLogFile) {
        std::snprintf(part, sizeof part, "%02d:", local.tm_min);
        text += part;
    }
    if (secondInLogFile) {
        std::snprintf(part, sizeof part, "%02d", local.tm_sec);
        text += part;
    }
    if (!text.IsEmpty()) {
        text += "  ";
    }
    *header = text;
    return 1;
}

int CTraceLogFile::CreateLogFile(const char* name) {
    // WriteToLogFile calls this while already holding the lock; the re-entrant mutex lets the same
    // thread take it again.
    kaldera::kernel::SingleLock guard(lock, kLockWaitMs);
    if (!guard.IsLocked()) {
        return 0;
    }
    // An unchanged name keeps the descriptor, so writing a line does not reopen the file.
    if (file >= 0 && fileName == name) {
        return 1;
    }
    CloseFile();
    int fd;
    do {
        // Retried while interrupted; the mode applies only when the file is created, and the umask
        // can still remove bits from it.
        fd = ::open(name, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY, kLogFileMode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return 0;
    }
    file = fd;
    fileName = name;
    return 1;
}

int CTraceLogFile::WriteToLogFile(int level, const char* fmt, ...) {
    try {
        char message[kMessageSize] = "";
        if (fmt != nullptr) {
            va_list arguments;
            va_start(arguments, fmt);
            // A negative result means a formatting error; the message is then left empty.
            if (std::vsnprintf(message, sizeof message, fmt, arguments) < 0) {
                message[0] = '\0';
            }
            va_end(arguments);
        }
        // Level 0 returns after formatting, without touching the lock or the file.
        if (level == 0) {
            return 1;
        }
        // One lock across head, name, open and write: a concurrent writer or a change of settings
        // cannot close or replace the file between this thread's open and its write.
        kaldera::kernel::SingleLock guard(lock, kLockWaitMs);
        if (!guard.IsLocked()) {
            return 0;
        }
        CString line;
        BuildErrorMessageheader(&line);
        line += kaldera::tracelog::MaskSecrets(message);
        // Example: head "14:03:05  " (10 characters) plus 600 characters, plus 2 for CR LF,
        // exceeds 512, so the line is cut to 510 characters (the head and 500 x) and ends at 512
        // with CR LF.
        if (line.GetLength() + kLineEnd.size() > kLongestLine) {
            // A cut line keeps its line end: without it the next line would run on from this one.
            line = line.Left(kLongestLine - static_cast<int>(kLineEnd.size()));
        }
        line += kLineEnd.data();
        CString name;
        BuildTraceLogFileName(&name);
        // Failing to open leaves file at -1 and fileName empty, so the next write tries again.
        if (!CreateLogFile(name)) {
            return 0;
        }
        // O_APPEND: each record lands at the end, whole or not at all (a full disk), whoever else
        // appends to the file.
        return kaldera::tracelog::AppendRecord(
                   file, std::string_view(line.GetString(), static_cast<std::size_t>(line.GetLength())))
                   ? 1
                   : 0;
    } catch (...) {
        return 0;  // out of memory: the line is lost, the caller goes on
    }
}

extern "C" int SetLogConfiguration(const char* iniName) {
    try {
        // A null name is treated as an empty one.
        std::string name = iniName ? iniName : "";
        // A bare name is looked up beside the library itself, as its other data files are.
        std::string ini = (!name.empty() && name.front() == '/') ? name : quillet::LibraryDataPath(name);
        using kaldera::mfc::GetProfileInt;
        using kaldera::mfc::GetProfileString;
        const char* section = "AccessLogSec";
        // Without the INI file the defaults give a name like "Quillet1231.log" in the current
        // folder and a head like "14:03:05  ".
        std::string logPath = GetProfileString(ini, section, "LogFilePath", "Quillet", 1023);
        std::string logExt = GetProfileString(ini, section, "LogFileExt", "log", 511);
        // Passes on SetTraceLogParameters' result, which is always 1.
        return processLog.SetTraceLogParameters(
            logPath.c_str(), logExt.c_str(), GetProfileInt(ini, section, "YearInFileName", 0),
            GetProfileInt(ini, section, "MonthInFileName", 1),
            GetProfileInt(ini, section, "DateInFileName", 1),
            GetProfileInt(ini, section, "HourInFileName", 0), GetProfileInt(ini, section, "YearInLogFile", 0),
            GetProfileInt(ini, section, "MonthInLogFile", 0), GetProfileInt(ini, section, "DateInLogFile", 0),
            GetProfileInt(ini, section, "HourInLogFile", 1),
            GetProfileInt(ini, section, "MinuteInLogFile", 1),
            GetProfileInt(ini, section, "SecondInLogFile", 1));
    } catch (...) {
        return 0;
    }
}

extern "C" int TRACE_LOG(int level, const char* fmt, ...) {
    char message[kMessageSize] = "";
    if (fmt != nullptr) {
        va_list arguments;
        va_start(arguments, fmt);
        if (std::vsnprintf(message, sizeof message, fmt, arguments) < 0) {
            message[0] = '\0';
        }
        va_end(arguments);
    }
    // The message is already formatted, so it goes through "%s" and a '%' inside it is not read as
    // a format directive again.
    return processLog.WriteToLogFile(level, "%s", message);
}
