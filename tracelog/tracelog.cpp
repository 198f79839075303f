#include "tracelog/tracelog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>

#include "platform/base/admin_group.h"
#include "platform/kernel/named_mutex.h"
#include "platform/svc/event_log.h"
#include "tracelog/tracelog_internal.h"

namespace kaldera::tracelog {

namespace {

constexpr std::size_t kPatternSize = 1024;   // the pattern buffer, terminating zero included
constexpr std::size_t kMessageSize = 4096;   // a formatted message, terminating zero included
constexpr std::size_t kDebugSize = 4100;     // a debugger message behind "%1", terminating zero included
constexpr std::size_t kFileNameSize = 4096;  // PATH_MAX
constexpr DWORD kMutexWaitMs = 200;
constexpr const char* kMutexName = "LogFileMetux";
// A new log file: its writers and the administrators' group read it (see README.md).
constexpr mode_t kTraceLogMode = 0640;

// Writers copy the pattern under this lock, so a concurrent SetTraceLogFileName gives them either the
// old or the new pattern, never a mixture.
std::mutex pattern_mutex;
char pattern_buffer[kPatternSize] = "";

}  // namespace

std::string CurrentPattern() {
    std::lock_guard lock(pattern_mutex);
    return pattern_buffer;
}

std::string FormatTraceLine(DWORD thread_id, const std::tm& local, std::string_view message) {
    char prefix[64];
    const int length = std::snprintf(prefix, sizeof prefix, "T%d %02d:%02d:%02d   ",
                                     static_cast<int>(thread_id), local.tm_hour, local.tm_min, local.tm_sec);
    std::string line;
    line.reserve(static_cast<std::size_t>(length) + message.size() + 2);
    line.append(prefix, static_cast<std::size_t>(length));
    line.append(message);
    line.append("\r\n");
    return line;
}

std::string ExpandPattern(const std::string& pattern, const std::tm& local) {
    if (pattern.empty()) {
        return {};
    }
    char name[kFileNameSize];
    const std::size_t length = std::strftime(name, sizeof name, pattern.c_str(), &local);
    return std::string(name, length);
}

bool AppendRecord(int fd, std::string_view record) {
    ssize_t written = 0;
    do {
        written = ::write(fd, record.data(), record.size());
    } while (written < 0 && errno == EINTR);
    if (written == static_cast<ssize_t>(record.size())) {
        return true;
    }
    if (written > 0) {
        // With O_APPEND the write began at the end of the file and left the offset after its last byte.
        const off_t end = ::lseek(fd, 0, SEEK_CUR);
        struct stat info {};
        if (end >= written && ::fstat(fd, &info) == 0 && info.st_size == end) {
            (void)!::ftruncate(fd, end - written);
        }
    }
    return false;
}

void AppendLine(const std::string& path, std::string_view line) {
    if (path.empty()) {
        return;
    }
    // The file is opened as it is, and only a missing one is made (with its mode and group); one made
    // by another writer in between is opened as it is. A name that stays neither openable nor
    // creatable (a dangling symbolic link) loses the line after a few tries.
    constexpr int kFlags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 4; ++attempt) {
        fd = ::open(path.c_str(), kFlags);
        if (fd < 0 && errno == ENOENT) {
            fd = CreateSharedFile(path, kFlags, kTraceLogMode);
        }
        if (fd < 0 && errno != EINTR && errno != EEXIST) {
            return;
        }
    }
    if (fd < 0) {
        return;
    }
    (void)AppendRecord(fd, line);
    ::close(fd);
}

void WriteLogLine(std::time_t now, std::string (*file_name)(const std::tm& local), const char* message) {
    try {
        std::tm local{};
        ::localtime_r(&now, &local);
        const std::string path = file_name(local);
        const std::string line = FormatTraceLine(kernel::CurrentThreadId(), local, message);
        std::optional<kernel::NamedMutex> mutex = kernel::NamedMutex::OpenOrCreate(kMutexName);
        if (!mutex) {
            return;
        }
        const DWORD wait = mutex->Wait(kMutexWaitMs);
        AppendLine(path, line);
        if (wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED) {
            (void)mutex->Release();
        }
    } catch (...) {
        // Out of memory: the line is lost, as with any other failure.
    }
}

}  // namespace kaldera::tracelog

namespace tracelog = kaldera::tracelog;

int SetTraceLogFileName(const char* pattern) {
    if (pattern == nullptr) {
        return 0;
    }
    const std::size_t length = ::strnlen(pattern, tracelog::kPatternSize);
    if (length >= tracelog::kPatternSize) {
        return 0;  // refused rather than cut: a cut pattern would name some other file
    }
    std::lock_guard lock(tracelog::pattern_mutex);
    std::memcpy(tracelog::pattern_buffer, pattern, length + 1);
    return static_cast<int>(length + 1);
}

void WriteTraceLog(const char* format, ...) {
    char message[tracelog::kMessageSize] = "";
    if (format != nullptr) {
        va_list arguments;
        va_start(arguments, format);
        if (std::vsnprintf(message, sizeof message, format, arguments) < 0) {
            message[0] = '\0';
        }
        va_end(arguments);
    }
    tracelog::WriteLogLine(
        std::time(nullptr),
        [](const std::tm& local) { return tracelog::ExpandPattern(tracelog::CurrentPattern(), local); },
        message);
}

int TraceDebugString(const char* format, ...) {
    char text[2 + tracelog::kDebugSize] = "%1";
    if (format != nullptr) {
        va_list arguments;
        va_start(arguments, format);
        if (std::vsnprintf(text + 2, tracelog::kDebugSize, format, arguments) < 0) {
            text[2] = '\0';
        }
        va_end(arguments);
    }
    // The debugger output of every module of the system: the installation's syslog socket at level
    // debug, under the program's name (the tag syslog(3) would give it).
    if (!kaldera::svc::ReportEvent(program_invocation_short_name, text, kaldera::svc::EventLevel::kDebug)) {
        return 0;
    }
    return static_cast<int>(std::strlen(text));
}

int TraceSystemError(DWORD code) {
    // strerrordesc_np knows no "Unknown error N" texts: it gives null for a code without a text.
    const char* text = ::strerrordesc_np(static_cast<int>(code));
    if (text == nullptr) {
        return 0;
    }
    return TraceDebugString("%s", text) == 0 ? 0 : static_cast<int>(std::strlen(text));
}
