// kaldera-reg: its data parsers, its command line, and the real program against the library.
#include "platform/registry/regtool.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "platform/base/admin_group.h"
#include "platform/base/locations.h"
#include "tests/support/program_copy.h"
#include "tests/support/test_support.h"

namespace kaldera::reg::tool {
namespace {

using test::TempRoot;

struct Result {
    int status = -1;
    std::string out;
    std::string err;
};

// The program as built.
const std::string kProgram = std::string(KALDERA_PROGRAM_DIR) + "/kaldera-reg";

// A user to run the program as: ids and supplementary groups, and the copy of the program it runs
// (the build folder may be closed to it).
struct Account {
    uid_t uid;
    gid_t gid;
    std::vector<gid_t> groups;
    std::string program;
};

// Runs the real kaldera-reg program (it inherits KALDERA_ROOT), as `account` when given (needs root).
Result RunProgram(const std::vector<std::string>& args, const Account* account = nullptr) {
    const std::string& program = account != nullptr ? account->program : kProgram;
    char out_path[] = "/tmp/kaldera-reg-out-XXXXXX";
    char err_path[] = "/tmp/kaldera-reg-err-XXXXXX";
    const int out_fd = ::mkstemp(out_path);
    const int err_fd = ::mkstemp(err_path);
    Result result;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out_fd, 1);
        ::dup2(err_fd, 2);
        if (account != nullptr && (::setgroups(account->groups.size(), account->groups.data()) != 0 ||
                                   ::setgid(account->gid) != 0 || ::setuid(account->uid) != 0)) {
            ::_exit(126);
        }
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const std::string& arg : args) {
            argv.push_back(const_cast<char*>(arg.c_str()));
        }
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    int status = 0;
    if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
        result.status = WEXITSTATUS(status);
    }
    ::close(out_fd);
    ::close(err_fd);
    result.out = test::ReadFile(out_path);
    result.err = test::ReadFile(err_path);
    ::unlink(out_path);
    ::unlink(err_path);
    return result;
}

Result RunInProcess(const std::vector<std::string>& args) {
    std::ostringstream out, err;
    Result result;
    result.status = Run(args, out, err);
    result.out = out.str();
    result.err = err.str();
    return result;
}

TEST(RegToolParse, Dword) {
    struct Row {
        const char* text;
        bool ok;
        DWORD value;
    };
    const Row rows[] = {
        {"0", true, 0},
        {"3600", true, 3600},
        {"4294967295", true, 0xFFFFFFFF},
        {"0x1e", true, 0x1E},
        {"0XFFFFFFFF", true, 0xFFFFFFFF},
        {"4294967296", false, 0},
        {"0x100000000", false, 0},
        {"-1", false, 0},
        {"", false, 0},
        {"0x", false, 0},
        {"12a", false, 0},
        {" 1", false, 0},
        {"99999999999999999999999", false, 0},
    };
    for (const Row& row : rows) {
        DWORD value = 12345;
        EXPECT_EQ(ParseDword(row.text, value), row.ok) << row.text;
        if (row.ok) {
            EXPECT_EQ(value, row.value) << row.text;
        }
    }
}

TEST(RegToolParse, Hex) {
    struct Row {
        const char* text;
        bool ok;
        std::vector<BYTE> bytes;
    };
    const Row rows[] = {
        {"", true, {}},
        {"00ff10", true, {0x00, 0xFF, 0x10}},
        {"0A,1b,FF", true, {0x0A, 0x1B, 0xFF}},
        {"de:ad be ef", true, {0xDE, 0xAD, 0xBE, 0xEF}},
        {"abc", false, {}},
        {"a,b", false, {}},
        {"zz", false, {}},
    };
    for (const Row& row : rows) {
        std::vector<BYTE> bytes{9};
        EXPECT_EQ(ParseHex(row.text, bytes), row.ok) << row.text;
        if (row.ok) {
            EXPECT_EQ(bytes, row.bytes) << row.text;
        }
    }
}

TEST(RegToolParse, KeyPath) {
    struct Row {
        const char* text;
        bool ok;
        Root root;
        const char* sub_key;
    };
    const Row rows[] = {
        {"HKLM", true, HKEY_LOCAL_MACHINE, ""},
        {"hklm\\SOFTWARE\\x", true, HKEY_LOCAL_MACHINE, "SOFTWARE\\x"},
        {"HKEY_LOCAL_MACHINE/SOFTWARE", true, HKEY_LOCAL_MACHINE, "SOFTWARE"},
        {"HKCR\\CLSID", true, HKEY_CLASSES_ROOT, "CLSID"},
        {"hkey_classes_root", true, HKEY_CLASSES_ROOT, ""},
        {"HKCU\\x", false, HKEY_LOCAL_MACHINE, ""},
        {"SOFTWARE\\x", false, HKEY_LOCAL_MACHINE, ""},
        {"", false, HKEY_LOCAL_MACHINE, ""},
    };
    for (const Row& row : rows) {
        Root root = HKEY_LOCAL_MACHINE;
        std::string sub_key;
        EXPECT_EQ(ParseKeyPath(row.text, root, sub_key), row.ok) << row.text;
        if (row.ok) {
            EXPECT_EQ(root, row.root) << row.text;
            EXPECT_EQ(sub_key, row.sub_key) << row.text;
        }
    }
}

// Command lines that are refused before the registry is touched, and registry refusals.
TEST(RegToolCommandLine, ExitCodes) {
    TempRoot root;
    struct Row {
        std::vector<std::string> args;
        int status;
    };
    const Row rows[] = {
        {{}, kExitUsage},
        {{"help"}, kExitOk},
        {{"/?"}, kExitOk},
        {{"frobnicate", "HKLM"}, kExitUsage},
        {{"query"}, kExitUsage},
        {{"query", "HKCU\\x"}, kExitUsage},
        {{"query", "HKLM", "/v"}, kExitUsage},
        {{"query", "HKLM", "/v", "a", "/ve"}, kExitUsage},
        {{"query", "HKLM", "/s", "/v", "a"}, kExitUsage},
        {{"query", "HKLM", "/t", "REG_SZ"}, kExitUsage},
        {{"add", "HKLM\\x", "/d", "data"}, kExitUsage},  // data without a value name
        {{"add", "HKLM\\x", "/v", "n", "/t", "REG_FOO"}, kExitUsage},
        {{"add", "HKLM\\x", "/v", "n", "/t", "REG_DWORD", "/d", "0x1FFFFFFFF"}, kExitUsage},
        {{"add", "HKLM\\x", "/v", "n", "/t", "REG_DWORD"}, kExitUsage},
        {{"add", "HKLM\\x", "/v", "n", "/t", "REG_BINARY", "/d", "abc"}, kExitUsage},
        {{"add", "HKLM\\x", "/v", "n", "/d", "a", "/d", "b"}, kExitUsage},
        {{"add", "HKLM\\x", "/v", "n", "/t", "REG_MULTI_SZ", "/d", "a\\0\\0b"}, kExitUsage},
        {{"delete", "HKLM"}, kExitUsage},
        {{"delete", "HKLM\\x", "/s"}, kExitUsage},
        {{"export", "HKLM", "a", "b"}, kExitUsage},
        {{"query", "HKLM\\Nothing"}, kExitFailed},
        {{"query", "HKLM\\SOFTWARE", "/v", "Nothing"}, kExitFailed},
        {{"delete", "HKLM\\Nothing"}, kExitFailed},
        {{"delete", "HKLM\\SOFTWARE", "/v", "Nothing"}, kExitFailed},
        {{"add", "HKLM\\a\\\\b"}, kExitFailed},
        {{"add", "HKLM\\x", "-v", "n", "-T", "reg_dword", "-d", "7"}, kExitOk},
        {{"query", "hklm/X", "/V", "N"}, kExitOk},
    };
    for (const Row& row : rows) {
        std::string line;
        for (const std::string& arg : row.args) {
            line += arg + " ";
        }
        const Result result = RunInProcess(row.args);
        EXPECT_EQ(result.status, row.status) << line << "\n" << result.err;
        EXPECT_EQ(result.err.empty(), row.status == kExitOk) << line;
    }
}

// What kaldera-reg writes the library reads, type by type.
TEST(RegToolProgram, ValuesAddedByTheToolReadByTheLibrary) {
    TempRoot root;
    const std::string key = "HKLM\\SOFTWARE\\Brenholt\\KALDERA\\Services\\Tallowin\\Parameters";
    const std::vector<std::vector<std::string>> adds = {
        {"add", key, "/v", "BackupFile", "/d", "d:\\Tallowin.dat"},
        {"add", key, "/v", "WaitTime", "/t", "REG_DWORD", "/d", "5"},
        {"add", key, "/v", "ScanUserTime", "/t", "REG_DWORD", "/d", "0x1E"},
        {"add", key, "/v", "LogFile", "/t", "REG_EXPAND_SZ", "/d", "%ROOT%\\Tallowin%d%m%y.log"},
        {"add", key, "/v", "Blob", "/t", "REG_BINARY", "/d", "00,ff,7f"},
        {"add", key, "/v", "Names", "/t", "REG_MULTI_SZ", "/d", "one\\0two", "/d", "three"},
        {"add", key, "/ve", "/d", "Tallowin parameters"},
        {"add", "HKCR\\Inkhorn.Monitor"},
    };
    for (const auto& args : adds) {
        const Result result = RunProgram(args);
        ASSERT_EQ(result.status, kExitOk) << args[3] << ": " << result.err;
    }
    Key params;
    ASSERT_EQ(params.Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Brenholt\\KALDERA\\Services\\Tallowin\\Parameters"),
              ERROR_SUCCESS);
    EXPECT_EQ(params.StringOr("BackupFile", ""), "d:\\Tallowin.dat");
    EXPECT_EQ(params.DwordOr("WaitTime", 180), 5u);
    EXPECT_EQ(params.DwordOr("ScanUserTime", 0), 30u);
    Value value;
    ASSERT_EQ(params.QueryValue("LogFile", value), ERROR_SUCCESS);
    EXPECT_EQ(value.type, REG_EXPAND_SZ);
    EXPECT_EQ(params.StringOr("LogFile", ""), "%ROOT%\\Tallowin%d%m%y.log");
    std::vector<BYTE> blob;
    ASSERT_EQ(params.GetBinary("Blob", blob), ERROR_SUCCESS);
    EXPECT_EQ(blob, (std::vector<BYTE>{0x00, 0xFF, 0x7F}));
    std::vector<std::string> names;
    ASSERT_EQ(params.GetMultiString("Names", names), ERROR_SUCCESS);
    EXPECT_EQ(names, (std::vector<std::string>{"one", "two", "three"}));
    EXPECT_EQ(params.StringOr("", ""), "Tallowin parameters");
    Key classes;
    EXPECT_EQ(classes.Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Classes\\Inkhorn.Monitor"), ERROR_SUCCESS);

    // Deleting through the tool: a value, a key with subkeys only with /f.
    ASSERT_EQ(RunProgram({"delete", key, "/v", "blob"}).status, kExitOk);
    EXPECT_EQ(params.GetBinary("Blob", blob), ERROR_FILE_NOT_FOUND);
    const Result refused = RunProgram({"delete", "HKLM\\SOFTWARE\\Brenholt"});
    EXPECT_EQ(refused.status, kExitFailed);
    EXPECT_NE(refused.err.find("/f"), std::string::npos) << refused.err;
    ASSERT_EQ(RunProgram({"delete", "HKLM\\SOFTWARE\\Brenholt", "/f"}).status, kExitOk);
    EXPECT_EQ(params.DwordOr("WaitTime", 180), 180u);  // the key is gone
}

// What the library writes kaldera-reg shows, in query and in export.
TEST(RegToolProgram, ValuesSetByTheLibraryShownByTheTool) {
    TempRoot root;
    {
        Key key, sub;
        ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Brenholt\\Plugin"), ERROR_SUCCESS);
        ASSERT_EQ(key.SetString("", "Monitor interface"), ERROR_SUCCESS);
        ASSERT_EQ(key.SetString("PluginName", "Web \"check\"\\1"), ERROR_SUCCESS);
        ASSERT_EQ(key.SetDword("Count", 30), ERROR_SUCCESS);
        ASSERT_EQ(key.SetBinary("Raw", "\x01\xAB", 2), ERROR_SUCCESS);
        ASSERT_EQ(key.SetMultiString("List", {"a", "b"}), ERROR_SUCCESS);
        ASSERT_EQ(key.SetString("Path", "%HOME%", REG_EXPAND_SZ), ERROR_SUCCESS);
        ASSERT_EQ(sub.Create(key, "gablet"), ERROR_SUCCESS);
        ASSERT_EQ(sub.SetString("", "User"), ERROR_SUCCESS);
    }
    const Result one = RunProgram({"query", "HKLM\\software\\brenholt\\plugin", "/v", "COUNT"});
    ASSERT_EQ(one.status, kExitOk) << one.err;
    EXPECT_EQ(one.out, "HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenholt\\Plugin\n    Count    REG_DWORD    0x1e\n");

    const Result tree = RunProgram({"query", "HKLM\\SOFTWARE\\Brenholt", "/s"});
    ASSERT_EQ(tree.status, kExitOk) << tree.err;
    EXPECT_EQ(tree.out,
              "HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenholt\n"
              "\n"
              "HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenholt\\Plugin\n"
              "    (Default)    REG_SZ    Monitor interface\n"
              "    Count    REG_DWORD    0x1e\n"
              "    List    REG_MULTI_SZ    a\\0b\n"
              "    Path    REG_EXPAND_SZ    %HOME%\n"
              "    PluginName    REG_SZ    Web \"check\"\\1\n"
              "    Raw    REG_BINARY    01AB\n"
              "\n"
              "HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenholt\\Plugin\\gablet\n"
              "    (Default)    REG_SZ    User\n");

    const std::string file = root.Path("export.txt");
    const Result exported = RunProgram({"export", "HKLM\\SOFTWARE\\Brenholt", file});
    ASSERT_EQ(exported.status, kExitOk) << exported.err;
    EXPECT_EQ(test::ReadFile(file),
              "Kaldera Registry Export 1\n"
              "\n"
              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenholt]\n"
              "\n"
              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenholt\\Plugin]\n"
              "@=\"Monitor interface\"\n"
              "\"Count\"=dword:0000001e\n"
              "\"List\"=multi:\"a\",\"b\"\n"
              "\"Path\"=expand:\"%HOME%\"\n"
              "\"PluginName\"=\"Web \\\"check\\\"\\\\1\"\n"
              "\"Raw\"=hex:01,ab\n"
              "\n"
              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenholt\\Plugin\\gablet]\n"
              "@=\"User\"\n");
    const Result to_stdout = RunProgram({"export", "HKLM\\SOFTWARE\\Brenholt"});
    EXPECT_EQ(to_stdout.out, test::ReadFile(file));
    EXPECT_EQ(RunProgram({"export", "HKLM\\SOFTWARE\\Brenholt", root.Path("no/such/dir/x")}).status,
              kExitFailed);

    // /va clears the values and keeps the subkeys.
    ASSERT_EQ(RunProgram({"delete", "HKLM\\SOFTWARE\\Brenholt\\Plugin", "/va"}).status, kExitOk);
    const Result cleared = RunProgram({"query", "HKLM\\SOFTWARE\\Brenholt\\Plugin"});
    EXPECT_EQ(cleared.out,
              "HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenholt\\Plugin\n"
              "\n"
              "HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenholt\\Plugin\\gablet\n");
}

// A user outside the administrators' group meets the registry's permissions wherever they close it
// (the folder as the package leaves it, the database file, its journal, a read-only database, a
// folder the database cannot be made in): every command that is refused says "permission denied: join"
// and the group, never that a key does not exist or that the database could not be read or written. A
// member of the group gets through the same permissions.
TEST(RegToolProgram, PermissionFailuresNameTheGroupToJoin) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "acting as other users needs root";
    }
    // "users" (gid 100 on Debian) stands for the administrators' group; "nobody" for any other user.
    const test::ScopedEnv admins("KALDERA_ADMIN_GROUP", "users");
    ASSERT_TRUE(AdminGroup());
    const gid_t group = *AdminGroup();
    std::unique_ptr<test::ProgramCopy> copy;
    KALDERA_REQUIRE_PROGRAM_COPY(copy, kProgram);
    const Account outsider{65534, 65534, {}, copy->path()};
    const Account member{65534, 65534, {group}, copy->path()};
    const std::string key = "HKLM\\SOFTWARE\\Brenholt\\KALDERA\\Services\\Tallowin\\Parameters";
    // What a command does: reads, changes what is there, or makes a key or value.
    enum Kind { kReads, kChanges, kMakes };
    struct Command {
        std::vector<std::string> args;
        Kind kind;
    };
    const Command commands[] = {
        {{"query", key}, kReads},
        {{"query", key, "/v", "ControlPass"}, kReads},
        {{"query", "HKLM", "/s"}, kReads},
        {{"export", key}, kReads},
        {{"add", key, "/v", "WaitTime", "/t", "REG_DWORD", "/d", "9"}, kMakes},
        {{"add", "HKLM\\SOFTWARE\\New"}, kMakes},
        {{"delete", key, "/v", "ControlPass"}, kChanges},
        {{"delete", key, "/va"}, kChanges},
        {{"delete", key, "/f"}, kChanges},
    };
    struct Layout {
        const char* what;
        mode_t folder;
        mode_t database;  // 0: no database
        mode_t journal;   // the -wal and -shm files
        bool reads_refused;
        bool member_writes;
    };
    const Layout layouts[] = {
        {"as installed: the folder closed to others", 02770, 0660, 0660, true, true},
        {"the folder open, the database closed", 02775, 0660, 0660, true, true},
        {"the database open, its journal closed", 02775, 0664, 0660, true, true},
        {"the database read-only to others", 02775, 0664, 0664, false, true},
        {"no database, the folder closed to writes", 02755, 0, 0, false, false},
    };
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.what);
        TempRoot root;
        for (const char* folder : {"", "var", "var/lib"}) {
            ASSERT_TRUE(MakeDirectories(root.Path(folder)));
            ASSERT_EQ(::chmod(root.Path(folder).c_str(), 0755), 0);
        }
        ASSERT_TRUE(MakeDirectories(root.Path("var/lib/kaldera")));
        std::optional<Key> open;  // keeps the journal files there while the program runs
        if (layout.database != 0) {
            open.emplace();
            ASSERT_EQ(open->Create(HKEY_LOCAL_MACHINE, key.substr(5)), ERROR_SUCCESS);
            ASSERT_EQ(open->SetString("ControlPass", "secret"), ERROR_SUCCESS);
            for (const char* suffix : {"", "-wal", "-shm"}) {
                const std::string file = RegistryDatabasePath() + suffix;
                ASSERT_EQ(::chown(file.c_str(), 0, group), 0) << file;
                ASSERT_EQ(::chmod(file.c_str(), *suffix ? layout.journal : layout.database), 0) << file;
            }
        }
        ASSERT_EQ(::chown(root.Path("var/lib/kaldera").c_str(), 0, group), 0);
        ASSERT_EQ(::chmod(root.Path("var/lib/kaldera").c_str(), layout.folder), 0);

        for (const Command& command : commands) {
            SCOPED_TRACE(command.args[0] + " " + command.args[1] +
                         (command.args.size() > 2 ? " " + command.args[2] : ""));
            const Result result = RunProgram(command.args, &outsider);
            ASSERT_NE(result.status, 126) << "could not act as nobody";
            // Without a database there is nothing to read or change ("does not exist" is the truth);
            // making one is what permissions refuse.
            const bool refused = layout.database == 0 ? command.kind == kMakes
                                                      : command.kind != kReads || layout.reads_refused;
            if (refused) {
                EXPECT_EQ(result.status, kExitFailed);
                EXPECT_NE(result.err.find("permission denied: join users (sudo adduser nobody users,"),
                          std::string::npos)
                    << result.err;
            }
            for (const char* misleading : {"could not be read", "could not be written", "corrupt"}) {
                EXPECT_EQ(result.err.find(misleading), std::string::npos) << result.err;
            }
            if (layout.database != 0) {
                EXPECT_EQ(result.err.find("does not exist"), std::string::npos) << result.err;
                if (!refused) {
                    EXPECT_EQ(result.status, kExitOk) << result.err;
                }
            }
        }
        if (!layout.member_writes) {
            continue;
        }
        for (const Command& command : commands) {
            const Result result = RunProgram(command.args, &member);
            EXPECT_EQ(result.status, kExitOk)
                << command.args[0] << " " << command.args[1] << ": " << result.err;
        }
    }
}

// An export file holds whatever the keys hold, passwords too: it is its owner's only, whether it is
// new or replaces a file that others could read. A file that cannot be written says why.
TEST(RegToolProgram, ExportFilesAreTheOwnersAndFailuresSayWhy) {
    TempRoot root;
    Key key;
    ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Brenholt"), ERROR_SUCCESS);
    ASSERT_EQ(key.SetString("ControlPass", "secret"), ERROR_SUCCESS);
    const mode_t umask = ::umask(0);
    // The mode of the file there before the export; none: no file.
    for (const char* before : {"none", "0644", "0666", "0640"}) {
        SCOPED_TRACE(before);
        const std::string file = root.Path(std::string("export-") + before + ".reg");
        if (before != std::string_view("none")) {
            test::WriteFile(file, "an older and longer export that is replaced whole\n");
            ASSERT_EQ(::chmod(file.c_str(), std::stoul(before, nullptr, 8)), 0);
        }
        const Result made = RunProgram({"export", "HKLM\\SOFTWARE\\Brenholt", file});
        ASSERT_EQ(made.status, kExitOk) << made.err;
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        const std::string text = test::ReadFile(file);
        EXPECT_NE(text.find("\"ControlPass\"=\"secret\""), std::string::npos) << text;
        EXPECT_EQ(text.find("older"), std::string::npos) << text;
    }
    ::umask(umask);

    const Result missing = RunProgram({"export", "HKLM\\SOFTWARE\\Brenholt", root.Path("no/such/dir/x")});
    EXPECT_EQ(missing.status, kExitFailed);
    EXPECT_NE(missing.err.find("No such file or directory"), std::string::npos) << missing.err;
    if (::geteuid() == 0) {
        std::unique_ptr<test::ProgramCopy> copy;
        KALDERA_REQUIRE_PROGRAM_COPY(copy, kProgram);
        // A registry anybody may read, a folder only root may write in.
        for (const char* folder : {"", "var", "var/lib", "var/lib/kaldera"}) {
            ASSERT_EQ(::chmod(root.Path(folder).c_str(), 0755), 0);
        }
        for (const char* suffix : {"", "-wal", "-shm"}) {
            ASSERT_EQ(::chmod((RegistryDatabasePath() + suffix).c_str(), 0644), 0) << suffix;
        }
        const Account other{65534, 65534, {}, copy->path()};
        const Result refused =
            RunProgram({"export", "HKLM\\SOFTWARE\\Brenholt", root.Path("theirs.reg")}, &other);
        EXPECT_EQ(refused.status, kExitFailed);
        EXPECT_NE(refused.err.find("cannot write \"" + root.Path("theirs.reg") + "\": Permission denied"),
                  std::string::npos)
            << refused.err;
        // A file that user may write, in a folder where it may not put the new file that replaces it:
        // refused, and left as it was.
        const std::string shared = root.Path("shared.reg");
        test::WriteFile(shared, "kept\n", 0666);
        ASSERT_EQ(::chmod(shared.c_str(), 0666), 0);
        const Result kept = RunProgram({"export", "HKLM\\SOFTWARE\\Brenholt", shared}, &other);
        EXPECT_EQ(kept.status, kExitFailed);
        EXPECT_NE(kept.err.find("the file belongs to another user"), std::string::npos) << kept.err;
        EXPECT_EQ(test::ReadFile(shared), "kept\n");

        // Root writes no export into a file of another user, who would read it whatever its mode:
        // neither one put under the name, nor one a link there leads to. The file stays as it was.
        const std::string planted = root.Path("planted.reg");
        const std::string link = root.Path("link.reg");
        test::WriteFile(planted, "theirs\n", 0666);
        ASSERT_EQ(::chown(planted.c_str(), other.uid, other.gid), 0);
        ASSERT_EQ(::symlink(planted.c_str(), link.c_str()), 0);
        for (const std::string& name : {planted, link}) {
            SCOPED_TRACE(name);
            const Result theirs = RunProgram({"export", "HKLM\\SOFTWARE\\Brenholt", name});
            EXPECT_EQ(theirs.status, kExitFailed);
            EXPECT_NE(theirs.err.find("cannot write \"" + name + "\": the file belongs to another user"),
                      std::string::npos)
                << theirs.err;
            EXPECT_EQ(test::ReadFile(planted), "theirs\n");
        }
    }
}

// An export or a listing that cannot be written fails and says why, and what was in the place of the
// file stays whole: the export goes to a new file that replaces the old one only when written. Each
// target is set up in a private mount namespace (a 64 KiB tmpfs filled up, a read-only bind mount);
// the shell there runs the real program and copies out what it left.
TEST(RegToolProgram, UnwritableTargetsFailAndKeepWhatWasThere) {
    KALDERA_REQUIRE_PRIVATE_MOUNTS();
    TempRoot root;
    Key key;
    ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Brenholt"), ERROR_SUCCESS);
    ASSERT_EQ(key.SetString("ControlPass", "secret"), ERROR_SUCCESS);
    // More than the page that emptying the old file would free on the full disk.
    ASSERT_EQ(key.SetString("Notes", std::string(10000, 'n')), ERROR_SUCCESS);
    const Result expected = RunInProcess({"export", "HKLM\\SOFTWARE\\Brenholt"});
    ASSERT_EQ(expected.status, kExitOk) << expected.err;

    constexpr const char* kFull =
        "mount -t tmpfs -o size=64k kaldera-full \"$1\" || exit 99; echo previous >\"$1/export.reg\"; "
        "head -c 1048576 /dev/zero >\"$1/.filler\" 2>/dev/null; ";
    constexpr const char* kReadOnly =
        "echo previous >\"$1/export.reg\"; mount --bind \"$1\" \"$1\" && mount -o remount,bind,ro \"$1\" || "
        "exit 99; ";
    struct Case {
        const char* name;
        const char* setup;   // shell lines run before the program
        const char* target;  // what follows "export KEY" on the program's command line
        int status;
        const char* says;     // in the messages
        const char* left;     // the file export.reg afterwards; nullptr: none
        const char* listing;  // the folder's names afterwards, .filler aside
    };
    const Case cases[] = {
        {"a full disk", kFull, "\"$1/export.reg\"", kExitFailed,
         "cannot write \"TARGET/export.reg\": No space left on device", "previous\n", "export.reg\n"},
        {"standard output on a full disk", kFull, ">\"$1/listing.txt\"", kExitFailed,
         "cannot write the output: No space left on device", "previous\n", "export.reg\nlisting.txt\n"},
        {"standard output on /dev/full", "", ">/dev/full", kExitFailed,
         "cannot write the output: No space left on device", nullptr, ""},
        {"a read-only folder", kReadOnly, "\"$1/export.reg\"", kExitFailed,
         "cannot write \"TARGET/export.reg\": Read-only file system", "previous\n", "export.reg\n"},
        {"a missing folder", "", "\"$1/no/such/export.reg\"", kExitFailed,
         "cannot write \"TARGET/no/such/export.reg\": No such file or directory", nullptr, ""},
        {"a folder in the file's place", "mkdir \"$1/export.reg\"; ", "\"$1/export.reg\"", kExitFailed,
         "cannot write \"TARGET/export.reg\": Is a directory", nullptr, "export.reg\n"},
        // A FIFO holds nothing to lose: the export goes through it to its reader, and it stays a FIFO.
        {"a FIFO with a reader", "mkfifo \"$1/export.reg\"; cat \"$1/export.reg\" >\"$4/read\" & ",
         "\"$1/export.reg\"", kExitOk, "", nullptr, "export.reg\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string target = root.Path(std::string("target-") + std::to_string(&c - cases));
        const std::string results = target + ".results";
        ASSERT_TRUE(MakeDirectories(target) && MakeDirectories(results));
        const std::string script =
            std::string(c.setup) + "\"$2\" export \"$3\" " + c.target +
            " 2>\"$4/err\"; echo $? >\"$4/status\"; wait; " +
            "ls -A \"$1\" | grep -vx .filler >\"$4/listing\"; "
            "if [ -f \"$1/export.reg\" ]; then cat \"$1/export.reg\" >\"$4/left\"; fi; "
            "if [ -p \"$1/export.reg\" ]; then echo >\"$4/fifo\"; fi; exit 0";
        ASSERT_EQ(test::RunWithPrivateMounts(script, {target, kProgram, "HKLM\\SOFTWARE\\Brenholt", results}),
                  0)
            << script;
        EXPECT_EQ(test::ReadFile(results + "/status"), std::to_string(c.status) + "\n");
        std::string says = c.says;
        if (const std::size_t at = says.find("TARGET"); at != std::string::npos) {
            says.replace(at, 6, target);
        }
        const std::string err = test::ReadFile(results + "/err");
        EXPECT_NE(err.find(says), std::string::npos) << err;
        EXPECT_EQ(test::ReadFile(results + "/listing"), c.listing);
        EXPECT_EQ(::access((results + "/left").c_str(), F_OK) == 0, c.left != nullptr);
        if (c.left != nullptr) {
            EXPECT_EQ(test::ReadFile(results + "/left"), c.left);
        }
        if (c.status == kExitOk) {
            EXPECT_EQ(test::ReadFile(results + "/read"), expected.out);
            EXPECT_EQ(::access((results + "/fifo").c_str(), F_OK), 0) << "no longer a FIFO";
        }
    }
}

TEST(RegToolProgram, BadDatabaseFailsCleanly) {
    TempRoot root;
    ASSERT_TRUE(MakeDirectories(root.Path("var/lib/kaldera")));
    test::WriteFile(RegistryDatabasePath(), "not a registry");
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"query", "HKLM", "/s"}, {"add", "HKLM\\x", "/v", "a", "/d", "b"}, {"export", "HKLM"}}) {
        const Result result = RunProgram(args);
        EXPECT_EQ(result.status, kExitFailed) << args[0];
        EXPECT_NE(result.err.find("corrupt"), std::string::npos) << result.err;
    }
}

}  // namespace
}  // namespace kaldera::reg::tool
