// keep-parameters: whatever the command does to the service's Parameters key, every value it held
// comes back byte for byte with its type, and no value's data reaches the messages.
#include "packaging/tools/keep_parameters.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "platform/base/locations.h"
#include "platform/registry/registry.h"
#include "tests/support/test_support.h"

namespace kaldera::packaging {
namespace {

using test::TempRoot;

// The registry command-line tool in the program directory, which the test commands use to change
// the key.
const std::string kRegTool = std::string(KALDERA_PROGRAM_DIR) + "/kaldera-reg";

// Builds a value from raw bytes. Explicit-length strings below keep embedded zero bytes.
reg::Value Bytes(DWORD type, std::string_view bytes) {
    return {type, std::vector<BYTE>(bytes.begin(), bytes.end())};
}

// Values of every shape the registry holds, secrets among them: data that a text round trip through
// kaldera-reg's output and a shell would change (blanks at either end, line breaks, a trailing line
// break, the tool's own column separator, "\0" in a multi-string, zero bytes, types it cannot write).
std::vector<reg::NamedValue> Sample() {
    // Each name is unique, so Find() at the check below matches exactly one sample value. The list
    // includes the empty name (the default value) and a non-ASCII name.
    return {
        {"ControlPass", Bytes(reg::REG_SZ, " kept  secret ")},
        {"RunPass", Bytes(reg::REG_SZ, "line one\nline two\n")},
        {"RunUser", Bytes(reg::REG_SZ, "user    REG_SZ    odd")},
        {"LogFile", Bytes(reg::REG_EXPAND_SZ, "%TEMP%\\Tallowin%d%m%y.log")},
        {"WaitTime", Bytes(reg::REG_DWORD, std::string("\x09\x00\x00\x00", 4))},
        {"Raw", Bytes(reg::REG_BINARY, std::string("\x00\x01\xff\x00", 4))},
        {"List", Bytes(reg::REG_MULTI_SZ, std::string("a\\0b\0c\0\0", 8))},
        {"Big", Bytes(reg::REG_QWORD, std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8))},
        {"Odd type", Bytes(0x1234, "xyz")},
        {"Empty", Bytes(reg::REG_SZ, "")},
        {"", Bytes(reg::REG_SZ, "the default value")},
        {"Näme mit Umlaut", Bytes(reg::REG_SZ, "ü")},
    };
}

// A failed ASSERT returns from Write only. gtest still records the failure.
void Write(const std::vector<reg::NamedValue>& values) {
    reg::Key key;
    ASSERT_EQ(key.Create(reg::HKEY_LOCAL_MACHINE, ServiceParametersPath()), reg::ERROR_SUCCESS);
    for (const auto& value : values) {
        ASSERT_EQ(key.SetValue(value.name, value.value), reg::ERROR_SUCCESS) << value.name;
    }
}

// A missing key reads as no values, so a lost key fails every check of the sample values.
std::vector<reg::NamedValue> Read() {
    std::vector<reg::NamedValue> values;
    reg::Key key;
    if (key.Open(reg::HKEY_LOCAL_MACHINE, ServiceParametersPath()) == reg::ERROR_SUCCESS) {
        EXPECT_EQ(key.Values(values), reg::ERROR_SUCCESS);
    }
    return values;
}

// Returns the first value with this name. nullopt never equals a value, so a missing value fails
// the comparison.
std::optional<reg::Value> Find(const std::vector<reg::NamedValue>& values, const std::string& name) {
    for (const auto& value : values) {
        if (value.name == name) {
            return value.value;
        }
    }
    return std::nullopt;
}

TEST(KeepParameters, EveryValueComesBackWhateverTheCommandDid) {
    // The service key is the Parameters path minus its last component. Deleting it removes
    // Parameters as well.
    const std::string service =
        "HKLM\\" + ServiceParametersPath().substr(0, ServiceParametersPath().rfind('\\'));
    const std::string parameters = "HKLM\\" + ServiceParametersPath();
    struct Case {
        const char* what;
        std::vector<std::string> command;
        // The status RunKeepingParameters must return: the command's exit code, or 1 after a
        // signal or a failed start.
        int status;
    } cases[] = {
        {"unregistration: the service key goes", {kRegTool, "delete", service, "/f"}, 0},
        {"registration: defaults over the values, a new value added",
         {"/bin/sh", "-c",
          "\"$0\" add \"$1\" /v ControlPass /d default && \"$0\" add \"$1\" /v WaitTime /t REG_DWORD /d 5 && "
          "\"$0\" delete \"$1\" /v Raw && \"$0\" add \"$1\" /v Added /d new",
          kRegTool, parameters},
         0},
        {"a command that fails after deleting",
         {"/bin/sh", "-c", "\"$0\" delete \"$1\" /f; exit 3", kRegTool, service},
         3},
        {"a command ended by a signal",
         {"/bin/sh", "-c", "\"$0\" delete \"$1\" /f; kill -9 $$", kRegTool, service},
         1},
        {"a command that cannot be started", {"/nonexistent/keep-parameters-command"}, 1},
    };
    // Each case gets its own TempRoot and freshly written sample values, so no case sees what an
    // earlier one changed.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempRoot root;
        Write(Sample());
        std::ostringstream err;
        // The messages are printed only when the status differs.
        EXPECT_EQ(RunKeepingParameters(c.command, err), c.status) << err.str();
        const auto after = Read();
        for (const auto& value : Sample()) {
            EXPECT_EQ(Find(after, value.name), value.value) << "\"" << value.name << "\"";
        }
        // Only the registration case adds "Added". The unregistration case starts with the tool,
        // not /bin/sh.
        if (c.status == 0 && c.command.front() == "/bin/sh") {
            EXPECT_TRUE(Find(after, "Added")) << "a value the command added stays";
        }
        for (const auto& value : Sample()) {
            // Data of 3 bytes or fewer is skipped. For example, the empty value would always be
            // found at position 0.
            if (value.value.data.size() > 3) {
                EXPECT_EQ(err.str().find(std::string(value.value.data.begin(), value.value.data.end())),
                          std::string::npos);
            }
        }
    }
}

TEST(KeepParameters, NoKeyKeepsNothingAndMakesNone) {
    TempRoot root;
    std::ostringstream err;
    // With no key, the command runs and its status comes back. The Open below proves no key was
    // made.
    EXPECT_EQ(RunKeepingParameters({"/bin/true"}, err), 0) << err.str();
    reg::Key key;
    EXPECT_EQ(key.Open(reg::HKEY_LOCAL_MACHINE, ServiceParametersPath()), reg::ERROR_FILE_NOT_FOUND);
}

// Values that cannot be read would be lost by the command: it does not run.
TEST(KeepParameters, AnUnreadableRegistryRunsNothing) {
    TempRoot root;
    // A file that is not a registry database makes reading fail with an error other than not
    // found.
    ASSERT_TRUE(MakeDirectories(root.Path("var/lib/kaldera")));
    test::WriteFile(root.Path("var/lib/kaldera/registry.db"), "not a registry database\n");
    const std::string marker = root.Path("ran");
    std::ostringstream err;
    EXPECT_EQ(RunKeepingParameters({"/bin/sh", "-c", "touch \"$0\"", marker}, err), 1);
    // The marker file is absent, so the command never ran.
    EXPECT_NE(::access(marker.c_str(), F_OK), 0);
    EXPECT_NE(err.str().find("cannot be read, so nothing was run"), std::string::npos) << err.str();
}

// The key cannot be written back (the database turned read-only meanwhile): the loss is an error.
TEST(KeepParameters, ValuesThatCannotBeWrittenBackAreAnError) {
    TempRoot root;
    Write(Sample());
    const std::string database = root.Path("var/lib/kaldera/registry.db");
    std::ostringstream err;
    // The command deletes the key and then makes the database read-only, so creating the key again
    // fails and RunKeepingParameters must return 1.
    EXPECT_EQ(RunKeepingParameters({"/bin/sh", "-c", "\"$0\" delete \"$1\" /f && chmod 0444 \"$2\"", kRegTool,
                                    "HKLM\\" + ServiceParametersPath(), database},
                                   err),
              1);
    EXPECT_NE(err.str().find("cannot be written"), std::string::npos) << err.str();
    // The failure message names the path and the count of values, never their data, such as the
    // password's text.
    EXPECT_EQ(err.str().find("kept  secret"), std::string::npos);
}

}  // namespace
}  // namespace kaldera::packaging
