// kaldera-regsvr: registers or unregisters in-process COM servers (shared objects exporting
// DllRegisterServer / DllUnregisterServer) in the registry of $KALDERA_ROOT.
//
//   kaldera-regsvr [-u] [-s] module.so...
//     -u  unregister (DllUnregisterServer) instead of register
//     -s  silent: no message on success (errors still go to stderr)
// Exit status: 0 when every module succeeded, 1 when any failed, 2 for a usage error.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/com/module.h"

namespace {

void Usage() {
    std::fprintf(stderr, "usage: kaldera-regsvr [-u] [-s] module.so...\n");
}

}  // namespace

int main(int argc, char** argv) {
    bool unregister = false;
    bool silent = false;
    std::vector<std::string> modules;
    bool options_done = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (!options_done && arg == "--") {
            options_done = true;
        } else if (!options_done && (arg == "-u" || arg == "/u")) {
            unregister = true;
        } else if (!options_done && (arg == "-s" || arg == "/s")) {
            silent = true;
        } else if (!options_done && (arg == "-h" || arg == "--help")) {
            Usage();
            return 0;
        } else if (!options_done && arg.size() > 1 && arg[0] == '-') {
            Usage();
            return 2;
        } else {
            modules.push_back(arg);
        }
    }
    if (modules.empty()) {
        Usage();
        return 2;
    }
    const char* entry = unregister ? "DllUnregisterServer" : "DllRegisterServer";
    int status = 0;
    for (const std::string& module : modules) {
        std::string error;
        const HRESULT hr = kaldera::com::RegisterServerModule(module, unregister, &error);
        if (SUCCEEDED(hr)) {
            if (!silent) {
                std::printf("%s in %s succeeded.\n", entry, module.c_str());
            }
            continue;
        }
        status = 1;
        if (error.empty()) {
            std::fprintf(stderr, "%s in %s failed.\nReturn code was: 0x%08x\n", entry, module.c_str(),
                         static_cast<unsigned>(hr));
        } else {
            std::fprintf(stderr, "%s in %s failed: %s\nReturn code was: 0x%08x\n", entry, module.c_str(),
                         error.c_str(), static_cast<unsigned>(hr));
        }
    }
    return status;
}
