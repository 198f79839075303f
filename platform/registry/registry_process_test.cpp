// The registry shared by several processes, and a database that is missing, read-only or corrupt.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "platform/base/admin_group.h"
#include "platform/base/locations.h"
#include "platform/registry/registry.h"
#include "tests/support/test_support.h"

namespace kaldera::reg {
namespace {

using test::TempRoot;

constexpr int kWorkers = 8;
constexpr int kValuesPerWorker = 60;

// One writer process: makes its own key under a shared tree, sets values in its own key and in the
// shared key, and after each write enumerates the shared key and checks that every value it wrote so
// far is there. Returns the number of failures (the child's exit status).
int Worker(int index) {
    int failures = 0;
    Key shared, own;
    // Every worker meets a new database and creates the same path at once.
    failures += shared.Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Stress\\Shared") != ERROR_SUCCESS;
    failures +=
        own.Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Stress\\Worker" + std::to_string(index)) != ERROR_SUCCESS;
    if (failures != 0) {
        return failures;
    }
    const std::string prefix = "w" + std::to_string(index) + "_";
    for (int i = 0; i < kValuesPerWorker && failures < 100; ++i) {
        const std::string name = prefix + std::to_string(i);
        failures += shared.SetDword(name, static_cast<DWORD>(i)) != ERROR_SUCCESS;
        failures += own.SetString(name, name) != ERROR_SUCCESS;
        // Walk the shared key by index the way a reader of the plug-in tree does. Others insert
        // meanwhile, which shifts indexes, so the walk only has to succeed; the snapshot below must
        // hold every value written so far.
        std::string value_name;
        for (DWORD n = 0;; ++n) {
            const LONG result = shared.EnumValue(n, value_name);
            if (result == ERROR_NO_MORE_ITEMS) {
                break;
            }
            if (result != ERROR_SUCCESS) {
                ++failures;
                break;
            }
        }
        std::vector<NamedValue> snapshot;
        failures += shared.Values(snapshot) != ERROR_SUCCESS;
        int in_snapshot = 0;
        for (const NamedValue& value : snapshot) {
            in_snapshot += value.name.rfind(prefix, 0) == 0;
        }
        failures += in_snapshot != i + 1;
    }
    return failures;
}

TEST(RegistryProcesses, ConcurrentWritersLoseNothing) {
    TempRoot root;
    std::vector<pid_t> children;
    for (int w = 0; w < kWorkers; ++w) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::_exit(std::min(Worker(w), 125));
        }
        children.push_back(pid);
    }
    for (const pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "failures in worker " << pid;
    }

    Key stress, shared;
    ASSERT_EQ(stress.Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Stress"), ERROR_SUCCESS);
    ASSERT_EQ(shared.Open(stress, "Shared"), ERROR_SUCCESS);
    std::vector<std::string> subkeys;
    ASSERT_EQ(stress.SubKeyNames(subkeys), ERROR_SUCCESS);
    EXPECT_EQ(subkeys.size(), std::size_t{kWorkers + 1});
    std::vector<NamedValue> values;
    ASSERT_EQ(shared.Values(values), ERROR_SUCCESS);
    EXPECT_EQ(values.size(), std::size_t{kWorkers * kValuesPerWorker});
    for (int w = 0; w < kWorkers; ++w) {
        Key own;
        ASSERT_EQ(own.Open(stress, "worker" + std::to_string(w)), ERROR_SUCCESS);
        for (int i = 0; i < kValuesPerWorker; ++i) {
            const std::string name = "w" + std::to_string(w) + "_" + std::to_string(i);
            EXPECT_EQ(shared.DwordOr(name, 0xFFFFFFFF), static_cast<DWORD>(i)) << name;
            EXPECT_EQ(own.StringOr(name, ""), name);
        }
    }
}

TEST(RegistryProcesses, HandlesFromBeforeForkAreInvalidInTheChild) {
    TempRoot root;
    Key key;
    ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Forked"), ERROR_SUCCESS);
    ASSERT_EQ(key.SetString("v", "parent"), ERROR_SUCCESS);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        std::string text;
        const bool refused = key.GetString("v", text) == ERROR_INVALID_HANDLE &&
                             key.SetString("v", "child") == ERROR_INVALID_HANDLE;
        ::_exit(refused ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(key.StringOr("v", ""), "parent");  // the parent's handle is unaffected
}

// A database fixture with one key and value, closed again.
void MakeRegistry() {
    Key key;
    ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Kept"), ERROR_SUCCESS);
    ASSERT_EQ(key.SetString("Name", "value"), ERROR_SUCCESS);
}

TEST(RegistryBadDatabase, MissingAndNotCreatable) {
    TempRoot root;
    // KALDERA_ROOT below a plain file: the database folder can never be made.
    test::WriteFile(root.Path("file"), "x");
    ::setenv("KALDERA_ROOT", root.Path("file").c_str(), 1);
    Key key;
    EXPECT_EQ(key.Open(HKEY_LOCAL_MACHINE, ""), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(key.Open(HKEY_CLASSES_ROOT, "CLSID"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(key.Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\x"), ERROR_CANTWRITE);
    EXPECT_FALSE(key.IsOpen());
}

TEST(RegistryBadDatabase, MissingIsCreatedWithItsFolders) {
    TempRoot root;
    Key key;
    EXPECT_EQ(key.Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Classes"), ERROR_SUCCESS);
    struct stat st {};
    EXPECT_EQ(::stat(RegistryDatabasePath().c_str(), &st), 0);
}

// The database holds the control and run-account passwords: it and SQLite's -wal and -shm files are
// for their owner and the administrators' group only (their consoles read the registry and write the
// service's parameters), whatever the umask.
TEST(RegistryFiles, UsedByTheOwnerAndTheAdministratorsOnly) {
    TempRoot root;
    // "users" (gid 100 on Debian) stands for the administrators' group of an installation.
    const test::ScopedEnv admins("KALDERA_ADMIN_GROUP", "users");
    const std::optional<gid_t> group = AdminGroup();
    const mode_t umask = ::umask(0);
    Key key;
    const LONG created = key.Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Brenholt\\Parameters");
    ::umask(umask);
    ASSERT_EQ(created, ERROR_SUCCESS);
    ASSERT_EQ(key.SetString("ControlPass", "secret"), ERROR_SUCCESS);
    for (const char* suffix : {"", "-wal", "-shm"}) {
        SCOPED_TRACE(suffix);
        struct stat st {};
        ASSERT_EQ(::stat((RegistryDatabasePath() + suffix).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0660u);
        if (group && ::geteuid() == 0) {
            EXPECT_EQ(st.st_gid, *group);
        }
    }
}

TEST(RegistryBadDatabase, ReadOnlyFileReadsButRefusesWrites) {
    TempRoot root;
    MakeRegistry();
    ASSERT_EQ(::chmod(RegistryDatabasePath().c_str(), 0444), 0);

    Key key;
    ASSERT_EQ(key.Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Kept", KEY_ALL_ACCESS), ERROR_SUCCESS);
    EXPECT_EQ(key.StringOr("Name", ""), "value");
    std::string name;
    EXPECT_EQ(key.EnumValue(0, name), ERROR_SUCCESS);
    EXPECT_EQ(key.SetString("Name", "changed"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(key.DeleteValue("Name"), ERROR_ACCESS_DENIED);
    Key other;
    EXPECT_EQ(other.Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\New"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(other.Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Kept"), ERROR_SUCCESS);  // exists: opens
    EXPECT_EQ(other.DeleteKey("x"), ERROR_ACCESS_DENIED);
    Key software;
    ASSERT_EQ(software.Open(HKEY_LOCAL_MACHINE, "SOFTWARE", KEY_ALL_ACCESS), ERROR_SUCCESS);
    EXPECT_EQ(software.DeleteTree("Kept"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(key.StringOr("Name", ""), "value");

    // Writable again: writes work again without restarting the process.
    ASSERT_EQ(::chmod(RegistryDatabasePath().c_str(), 0644), 0);
    ASSERT_EQ(key.Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Kept", KEY_ALL_ACCESS), ERROR_SUCCESS);
    EXPECT_EQ(key.SetString("Name", "changed"), ERROR_SUCCESS);
}

TEST(RegistryBadDatabase, EmptyReadOnlyFileIsAnEmptyRegistry) {
    TempRoot root;
    ASSERT_TRUE(MakeDirectories(root.Path("var/lib/kaldera")));
    test::WriteFile(RegistryDatabasePath(), "", 0444);
    Key key;
    EXPECT_EQ(key.Open(HKEY_LOCAL_MACHINE, ""), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(key.Create(HKEY_LOCAL_MACHINE, "x"), ERROR_ACCESS_DENIED);
}

// Files that are not a registry: every operation gives ERROR_BADDB.
TEST(RegistryBadDatabase, CorruptOrForeignFileGivesBadDb) {
    struct Row {
        const char* what;
        std::string content;
    };
    std::string garbage(8192, '\0');
    for (std::size_t i = 0; i < garbage.size(); ++i) {
        garbage[i] = static_cast<char>(i * 7 + 3);
    }
    const Row rows[] = {
        {"text", "this is not a database\n"},
        {"garbage", garbage},
        {"sqlite header only", std::string("SQLite format 3\0", 16) + std::string(84, '\xFF')},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TempRoot root;
        ASSERT_TRUE(MakeDirectories(root.Path("var/lib/kaldera")));
        test::WriteFile(RegistryDatabasePath(), row.content);
        Key key;
        EXPECT_EQ(key.Open(HKEY_LOCAL_MACHINE, ""), ERROR_BADDB);
        EXPECT_EQ(key.Open(HKEY_CLASSES_ROOT, "x"), ERROR_BADDB);
        EXPECT_EQ(key.Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\x"), ERROR_BADDB);
        EXPECT_EQ(test::ReadFile(RegistryDatabasePath()), row.content);  // left as it was
    }
}

TEST(RegistryBadDatabase, ForeignSqliteDatabaseGivesBadDb) {
    TempRoot root;
    ASSERT_TRUE(MakeDirectories(root.Path("var/lib/kaldera")));
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(RegistryDatabasePath().c_str(), &db), SQLITE_OK);
        ASSERT_EQ(
            sqlite3_exec(db, "CREATE TABLE other(x); INSERT INTO other VALUES(1)", nullptr, nullptr, nullptr),
            SQLITE_OK);
        sqlite3_close(db);
    }
    Key key;
    EXPECT_EQ(key.Open(HKEY_LOCAL_MACHINE, ""), ERROR_BADDB);
    EXPECT_EQ(key.Create(HKEY_LOCAL_MACHINE, "x"), ERROR_BADDB);
}

// A file damaged after it was written: every call returns some code, none crashes; a replaced file is
// noticed at the next open.
TEST(RegistryBadDatabase, DamagedPagesNeverCrash) {
    TempRoot root;
    {
        Key key;
        ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Many"), ERROR_SUCCESS);
        for (int i = 0; i < 300; ++i) {
            Key sub;
            ASSERT_EQ(sub.Create(key, "Key" + std::to_string(i)), ERROR_SUCCESS);
            ASSERT_EQ(sub.SetString("v", std::string(200, 'a' + i % 26)), ERROR_SUCCESS);
        }
    }
    // Checkpoint the WAL into the main file so the damage lands on real pages.
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(RegistryDatabasePath().c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }
    std::string content = test::ReadFile(RegistryDatabasePath());
    ASSERT_GT(content.size(), 16384u);
    for (std::size_t i = 4096; i < content.size(); i += 2) {
        content[i] = static_cast<char>(content[i] ^ 0x5A);
    }
    const std::string damaged = RegistryDatabasePath() + ".new";
    test::WriteFile(damaged, content);
    ASSERT_EQ(::rename(damaged.c_str(), RegistryDatabasePath().c_str()), 0);

    const std::set<LONG> allowed = {ERROR_SUCCESS,  ERROR_FILE_NOT_FOUND, ERROR_NO_MORE_ITEMS, ERROR_BADDB,
                                    ERROR_CANTREAD, ERROR_CANTWRITE,      ERROR_KEY_DELETED};
    Key key;
    const LONG opened = key.Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Many", KEY_ALL_ACCESS);
    EXPECT_TRUE(allowed.count(opened)) << opened;
    bool saw_error = opened != ERROR_SUCCESS;
    if (opened == ERROR_SUCCESS) {
        for (DWORD i = 0; i < 400; ++i) {
            std::string name;
            const LONG result = key.EnumKey(i, name);
            EXPECT_TRUE(allowed.count(result)) << result;
            if (result != ERROR_SUCCESS) {
                saw_error |= result != ERROR_NO_MORE_ITEMS;
                break;
            }
            Key sub;
            const LONG sub_result = sub.Open(key, name);
            EXPECT_TRUE(allowed.count(sub_result)) << sub_result;
            std::string text;
            saw_error |= sub_result != ERROR_SUCCESS || sub.GetString("v", text) != ERROR_SUCCESS;
        }
        const LONG write = key.SetString("after", "x");
        EXPECT_TRUE(allowed.count(write)) << write;
        saw_error |= write != ERROR_SUCCESS;
    }
    EXPECT_TRUE(saw_error);
}

}  // namespace
}  // namespace kaldera::reg
