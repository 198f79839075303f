// A program that cannot start without its shared library: it exits 0 once the library is loaded.
#include "tests/program_copy/probe_library.h"

int main() {
    return ProbeStatus();
}
