// kaldera_kernel_helper hold <name>: opens or creates the named mutex <name>, waits for it, prints
// "held <wait result>", then holds it until its standard input ends, releases it and prints "released".
// Tests use it as a second process; killing it while it holds leaves the mutex abandoned.
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/kernel/named_mutex.h"

int main(int argc, char** argv) {
    if (argc != 3 || std::strcmp(argv[1], "hold") != 0) {
        std::fprintf(stderr, "usage: %s hold <name>\n", argv[0]);
        return 2;
    }
    auto mutex = kaldera::kernel::NamedMutex::OpenOrCreate(argv[2]);
    if (!mutex) {
        std::printf("failed\n");
        return 1;
    }
    const DWORD result = mutex->Wait(INFINITE);
    std::printf("held %u\n", static_cast<unsigned>(result));
    std::fflush(stdout);
    char buffer[64];
    while (::read(0, buffer, sizeof buffer) > 0) {
    }
    const bool released = mutex->Release();
    std::printf(released ? "released\n" : "not released\n");
    return released ? 0 : 1;
}
