// kaldera-reg: query, add, delete and export registry keys and values (see regtool.h).
#include <iostream>

#include "platform/registry/regtool.h"

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    return kaldera::reg::tool::Run(args, std::cout, std::cerr);
}
