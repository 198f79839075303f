// web_floor: the floor of a web check, for bench/web_checks.sh. One thread does ENTRIES checks back to
// back every INTERVAL seconds, each a bare connect, GET, read to the end, close on a blocking socket;
// nothing else (no time-out machinery, no threads, no item reads). It runs until killed and prints the
// checks made and those whose answer was not a 200 holding the expected text.
//
//   web_floor HOST PORT PATH ENTRIES INTERVAL EXPECTED_TEXT
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

volatile sig_atomic_t g_stop = 0;

void Stop(int) {
    g_stop = 1;
}

// One check; true when the answer was a 200 holding `expected`.
bool Check(const sockaddr_in& address, const std::string& request, const char* expected) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    bool ok = false;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        char answer[8192];
        std::size_t used = 0;
        for (;;) {
            const ssize_t got = ::read(fd, answer + used, sizeof answer - 1 - used);
            if (got <= 0) {
                break;
            }
            used += static_cast<std::size_t>(got);
            if (used == sizeof answer - 1) {
                used = 0;  // a longer page than this floor expects: keep reading, judge nothing
            }
        }
        answer[used] = '\0';
        ok = std::strncmp(answer, "HTTP/1.1 200", 12) == 0 && std::strstr(answer, expected) != nullptr;
    }
    ::close(fd);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 7) {
        std::fprintf(stderr, "usage: web_floor HOST PORT PATH ENTRIES INTERVAL EXPECTED_TEXT\n");
        return 2;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(std::atoi(argv[2])));
    if (::inet_pton(AF_INET, argv[1], &address.sin_addr) != 1) {
        std::fprintf(stderr, "HOST must be an IPv4 address\n");
        return 2;
    }
    const std::string request = std::string("GET ") + argv[3] + " HTTP/1.1\r\nHost: " + argv[1] +
                                "\r\nUser-Agent: floor\r\nConnection: close\r\n\r\n";
    const long entries = std::max(1L, std::atol(argv[4]));
    const long interval_ns = std::max(1L, std::atol(argv[5])) * 1000000000L;
    const char* expected = argv[6];
    ::signal(SIGTERM, Stop);
    ::signal(SIGINT, Stop);

    long checks = 0, failed = 0;
    timespec next{};
    ::clock_gettime(CLOCK_MONOTONIC, &next);
    while (g_stop == 0) {
        for (long i = 0; i < entries && g_stop == 0; ++i) {
            ++checks;
            if (!Check(address, request, expected)) {
                ++failed;
            }
        }
        next.tv_sec += interval_ns / 1000000000L;
        while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) == EINTR && g_stop == 0) {
        }
    }
    std::printf("checks %ld, failed %ld\n", checks, failed);
    return 0;
}
