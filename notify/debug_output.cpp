#include "notify/debug_output.h"

#include <unistd.h>

#include <mutex>

namespace kaldera::notify {
namespace {

// Never destroyed: detached worker threads may still write while the process exits.
std::mutex& SinkMutex() {
    static auto* mutex = new std::mutex;
    return *mutex;
}

DebugSink& Sink() {
    static auto* sink = new DebugSink;
    return *sink;
}

}  // namespace

void OutputDebugText(std::string_view text) {
    std::lock_guard lock(SinkMutex());
    if (Sink()) {
        Sink()(text);
    }
    (void)::write(STDERR_FILENO, text.data(), text.size());
}

void SetDebugSink(DebugSink sink) {
    std::lock_guard lock(SinkMutex());
    Sink() = std::move(sink);
}

}  // namespace kaldera::notify
