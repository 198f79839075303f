// kaldera-unit-text NAME PROGRAM: writes to standard output the systemd unit that `PROGRAM -Service`
// installs for the service NAME, as it is on a machine of its own (no KALDERA_ROOT): the unit the
// Debian package ships, made by the same code as the one a hand installation writes.
#include <cstdio>
#include <cstdlib>

#include "platform/svc/service_install.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "Usage: kaldera-unit-text NAME PROGRAM\n");
        return 2;
    }
    ::unsetenv("KALDERA_ROOT");
    const std::string text = kaldera::svc::ServiceInstaller::UnitText({argv[1], argv[1], argv[2]});
    if (text.empty()) {
        std::fprintf(stderr,
                     "kaldera-unit-text: no unit can name the service \"%s\" and the program \"%s\"\n",
                     argv[1], argv[2]);
        return 1;
    }
    return std::fputs(text.c_str(), stdout) < 0 || std::fflush(stdout) != 0 ? 1 : 0;
}
