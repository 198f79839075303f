// bench_tracelog [lines per thread] [threads]: lines per second written by WriteTraceLog from several
// threads at once, beside two floors measured in the same run on the same lines:
//   open-per-line: open(O_APPEND) + one write + close per line, no mutex (the file work alone);
//   bare append:   one shared O_APPEND descriptor, one write per line (the least any logger can do).
// Runs under a private KALDERA_ROOT in a temporary folder, so the named mutex is its own.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel/wait.h"
#include "tracelog/tracelog.h"
#include "tracelog/tracelog_internal.h"

namespace {

// Runs `write_line(thread, line)` for every line of every thread and gives lines per second.
double Measure(int threads, int lines, const std::function<void(int, int)>& write_line) {
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            for (int i = 0; i < lines; ++i) {
                write_line(t, i);
            }
        });
    }
    for (auto& worker : workers) {
        worker.join();
    }
    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
    return threads * static_cast<double>(lines) / seconds.count();
}

std::string Message(int thread, int line) {
    return "Monitor [bench-" + std::to_string(thread) + "]: Fail Times:[" + std::to_string(line) + "]\n";
}

std::string Line(int thread, int line) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return kaldera::tracelog::FormatTraceLine(kaldera::kernel::CurrentThreadId(), local,
                                              Message(thread, line));
}

}  // namespace

int main(int argc, char** argv) {
    const int lines = argc > 1 ? std::atoi(argv[1]) : 20000;
    const int threads = argc > 2 ? std::atoi(argv[2]) : 8;
    char folder_template[] = "/tmp/kaldera-bench-XXXXXX";
    const char* folder = mkdtemp(folder_template);
    if (folder == nullptr || lines <= 0 || threads <= 0) {
        std::fprintf(stderr, "usage: %s [lines per thread] [threads]\n", argv[0]);
        return 2;
    }
    setenv("KALDERA_ROOT", folder, 1);
    const std::string base = std::string(folder) + "/";

    const std::string trace_pattern = base + "Tallowin%d%m%y.log";
    SetTraceLogFileName(trace_pattern.c_str());
    const double trace =
        Measure(threads, lines, [](int t, int i) { WriteTraceLog("%s", Message(t, i).c_str()); });

    const std::string open_path = base + "open-per-line.log";
    const double open_per_line =
        Measure(threads, lines, [&](int t, int i) { kaldera::tracelog::AppendLine(open_path, Line(t, i)); });

    const std::string bare_path = base + "bare.log";
    const int fd = ::open(bare_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    const double bare = Measure(threads, lines, [&](int t, int i) {
        const std::string line = Line(t, i);
        (void)!::write(fd, line.data(), line.size());
    });
    ::close(fd);

    std::printf("threads %d, lines per thread %d\n", threads, lines);
    std::printf("%-28s %12.0f lines/s\n", "WriteTraceLog", trace);
    std::printf("%-28s %12.0f lines/s\n", "open+append+close per line", open_per_line);
    std::printf("%-28s %12.0f lines/s\n", "bare O_APPEND write (floor)", bare);
    std::filesystem::remove_all(folder);
    return 0;
}
