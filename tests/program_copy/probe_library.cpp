/*
 * Defines the exported status the probe program exits with: always 0.
 */
#include "tests/program_copy/probe_library.h"

int ProbeStatus() {
    return 0;
}
