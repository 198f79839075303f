// A program of a user of libCarrack.so, built on its installed header and linked with that library
// alone: it starts a command and sees it run, and sees each export report what could not happen (a
// missing program, an unknown notification scheme, a refused pager gateway, a service without a
// plug-in key).
//   carrack_user WORKFOLDER [SERVICE]   with SERVICE, that service's plug-in key must open
// Exit status 0 when every step gave what it must, 1 otherwise.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "notify/carrack.h"

namespace {

int failures = 0;

void Check(bool ok, const char* what) {
    std::printf("%s: %s\n", ok ? "ok" : "FAILED", what);
    failures += ok ? 0 : 1;
}

bool AppearsWithin(const std::string& path, int seconds) {
    struct stat info {};
    for (int i = 0; i < seconds * 20; ++i) {
        if (::stat(path.c_str(), &info) == 0) {
            return true;
        }
        ::usleep(50000);
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: carrack_user WORKFOLDER [SERVICE]\n");
        return 2;
    }
    const std::string work = argv[1];

    const std::string script = work + "/mark.cmd";
    const std::string mark = work + "/ran";
    std::ofstream(script) << "touch '" << mark << "'\n";
    std::string command = script;
    Check(ExecCmd(command.data()) >= 1 && AppearsWithin(mark, 30), "ExecCmd starts a command");
    std::string missing = work + "/no-such-program.exe";
    Check(ExecCmd(missing.data()) == -1, "ExecCmd reports a missing program");

    Check(SendNotify("gopher://", "someone", "message") == 0, "SendNotify refuses an unknown scheme");
    Check(SendPager("http://127.0.0.1:1/page") == 0, "SendPager reports a refused gateway");

    Check(CarrackTakeKey(GetServicePluginKey("NoSuchService")) == nullptr,
          "GetServicePluginKey finds no key for an unknown service");
    if (argc == 3) {
        Check(CarrackTakeKey(GetServicePluginKey(argv[2])) != nullptr,
              "GetServicePluginKey opens the registered service's plug-in key");
    }

    std::printf("%s\n", failures == 0 ? "carrack_user: every check passed" : "carrack_user: checks failed");
    return failures == 0 ? 0 : 1;
}
