/*
 * Writes Quillet's diagnostic lines. WriteLibraryLog formats a message, masks secrets in it and
 * hands it to the shared trace log writer, using a time from a replaceable clock. The clock is an
 * atomic function pointer, so tests can swap it without a lock.
 */
#include "mailnet/library_log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <new>

#include "platform/base/locations.h"
#include "tracelog/secret_mask.h"
#include "tracelog/tracelog_internal.h"

namespace quillet {

namespace {

constexpr size_t kMessageSize = 4096;

std::time_t SystemNow() {
    return std::time(nullptr);
}

std::atomic<LogClock> clock_function{&SystemNow};

}  // namespace

std::time_t LogNow() {
    return clock_function.load()();
}

void SetLogClockForTesting(LogClock clock) {
    // A null argument restores SystemNow, so LogNow never calls a null pointer.
    clock_function.store(clock ? clock : &SystemNow);
}

std::string LibraryLogPrefix() {
    return kaldera::TraceLogDirectory() + "/Quillet";
}

std::string LibraryLogFileName(const std::string& prefix, const std::tm& local) {
    char date[32];
    // tm_mon counts from 0 and tm_year from 1900, so tm_mon 2 and tm_mday 5 begin the name with
    // "0305".
    std::snprintf(date, sizeof date, "%02d%02d%04d.log", local.tm_mon + 1, local.tm_mday,
                  local.tm_year + 1900);
    return prefix + date;
}

}  // namespace quillet

void WriteLibraryLog(const char* format, ...) {
    char message[quillet::kMessageSize] = "";
    if (format != nullptr) {
        va_list arguments;
        va_start(arguments, format);
        // On a format error the message is left empty. A longer message is cut to 4095 characters
        // plus the terminator.
        if (std::vsnprintf(message, sizeof message, format, arguments) < 0) {
            message[0] = '\0';
        }
        va_end(arguments);
    }
    std::string line;
    try {
        line = kaldera::tracelog::MaskSecrets(message);
    } catch (const std::bad_alloc&) {
        return;  // out of memory: the line is lost
    }
    // One time reading names the file and heads the line.
    kaldera::tracelog::WriteLogLine(
        quillet::LogNow(),
        [](const std::tm& local) { return quillet::LibraryLogFileName(quillet::LibraryLogPrefix(), local); },
        line.c_str());
}
