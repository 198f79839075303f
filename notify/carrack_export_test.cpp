// libCarrack.so as the plug-ins see it: the six C exports by name, nothing else of the library.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <set>

#include "notify/carrack.h"
#include "tests/support/test_support.h"

namespace {

// Path of the built library in the program directory.
const std::string kLibrary = std::string(KALDERA_PROGRAM_DIR) + "/libCarrack.so";

TEST(CarrackExportTest, ExportsExactlyTheSixFunctions) {
    void* handle = ::dlopen(kLibrary.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << ::dlerror();
    for (const char* name :
         {"SendNotify", "SendPager", "SendTextMail", "DialTelePhone", "ExecCmd", "GetServicePluginKey"}) {
        // Each export must resolve by its plain C name, without C++ name mangling.
        EXPECT_NE(::dlsym(handle, name), nullptr) << name;
    }
    ::dlclose(handle);

    std::set<std::string> defined;
    // nm -D --defined-only lists the dynamic symbols the library defines; types T, D and B are
    // code, initialised data and uninitialised data, so the set gathers every exported function or
    // variable.
    if (FILE* pipe = ::popen(("nm -D --defined-only " + kLibrary).c_str(), "r")) {
        char line[512];
        while (std::fgets(line, sizeof line, pipe) != nullptr) {
            char type = 0;
            char name[400] = {};
            // The format skips the address column and reads the type letter and the name.
            if (std::sscanf(line, "%*s %c %399s", &type, name) == 2 &&
                (type == 'T' || type == 'D' || type == 'B')) {
                defined.insert(name);
            }
        }
        ::pclose(pipe);
    }
    EXPECT_EQ(defined, (std::set<std::string>{"SendNotify", "SendPager", "SendTextMail", "DialTelePhone",
                                              "ExecCmd", "GetServicePluginKey"}));
}

TEST(CarrackExportTest, BareProgramNameComesFromTheLibraryFolder) {
    kaldera::test::TempRoot root;
    const std::string out = root.Path("ran.txt");
    const std::string name = "carrack-probe-" + std::to_string(::getpid());
    const std::string program = std::string(KALDERA_PROGRAM_DIR) + "/" + name;
    kaldera::test::WriteFile(program, "#!/bin/sh\necho \"$0 $*\" > " + out + "\n", 0755);
    // The program exists only without an extension; CommandArgv matches ".EXE" regardless of case
    // and drops it because only the bare file exists.
    std::string command = name + ".EXE Arg";  // the extension is found in any case; the name is kept
    std::string upper = command;
    // ExecCmd takes a writable char*, so it gets a modifiable copy.
    const int pid = ExecCmd(upper.data());
    std::filesystem::remove(program + ".EXE");
    EXPECT_GE(pid, 1);
    // The shell's redirection makes the file before echo writes it: wait for the line, not the file.
    EXPECT_TRUE(kaldera::test::PollUntil([&] { return !kaldera::test::ReadFile(out).empty(); }));
    std::filesystem::remove(program);
    // $0 shows the path that ran: the program directory joined with the bare name, without ".EXE".
    EXPECT_EQ(kaldera::test::ReadFile(out), program + " Arg\n");
}

TEST(CarrackExportTest, PluginKeyHandleIsOwnedByTheCaller) {
    kaldera::test::TempRoot root;
    kaldera::reg::Key key;
    ASSERT_EQ(key.Create(kaldera::reg::HKEY_LOCAL_MACHINE,
                         "SOFTWARE\\Brenholt\\KALDERA\\Services\\Tallowin\\Plugin"),
              0);
    HCARRACKKEY handle = GetServicePluginKey("Tallowin");
    ASSERT_NE(handle, nullptr);
    auto plugin = CarrackTakeKey(handle);
    EXPECT_TRUE(plugin->IsOpen());
    // An unknown service yields no key, and an unknown scheme or a null URL fails with 0.
    EXPECT_EQ(GetServicePluginKey("Nope"), nullptr);
    EXPECT_EQ(SendNotify("ftp://x", "12345", "m"), 0);
    EXPECT_EQ(SendPager(nullptr), 0);
}

}  // namespace
