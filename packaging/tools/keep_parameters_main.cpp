// keep-parameters COMMAND [ARGUMENT]...: runs COMMAND with the values of the service's Parameters key
// kept (see keep_parameters.h). The package's maintainer scripts wrap the service's registration and
// unregistration in it.
#include <cstdio>
#include <iostream>

#include "packaging/tools/keep_parameters.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "Usage: %s COMMAND [ARGUMENT]...\n", argv[0]);
        return 2;
    }
    return kaldera::packaging::RunKeepingParameters({argv + 1, argv + argc}, std::cerr);
}
