// kaldera_tracelog_helper write <pattern> <threads> <lines> <tag>: sets the trace-log pattern, then
// <threads> threads each write <lines> lines "<tag>-<thread>-<line>". Tests run several of these at
// once beside their own writers.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tracelog/tracelog.h"

int main(int argc, char** argv) {
    if (argc != 6 || std::strcmp(argv[1], "write") != 0) {
        std::fprintf(stderr, "usage: %s write <pattern> <threads> <lines> <tag>\n", argv[0]);
        return 2;
    }
    SetTraceLogFileName(argv[2]);
    const int threads = std::atoi(argv[3]);
    const int lines = std::atoi(argv[4]);
    const std::string tag = argv[5];
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t) {
        writers.emplace_back([&, t] {
            for (int i = 0; i < lines; ++i) {
                WriteTraceLog("%s-%d-%d", tag.c_str(), t, i);
            }
        });
    }
    for (auto& writer : writers) {
        writer.join();
    }
    return 0;
}
