// The registry's storage: one SQLite database per process shared through a pool of connections, each
// with its prepared statements, and the transactions every registry operation runs in.
#pragma once

#include <sqlite3.h>
#include <sys/types.h>

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/registry.h"

namespace kaldera::reg::detail {

// Id of the HKEY_LOCAL_MACHINE row; every other key descends from it.
inline constexpr std::int64_t kRootKeyId = 1;

// The fixed statements of the registry, prepared once per connection.
enum class Sql : std::size_t {
    Begin,
    BeginImmediate,
    Commit,
    Rollback,
    KeyExists,
    FindChild,
    InsertKey,
    HasSubkey,
    GetValue,
    SetValue,
    DeleteValue,
    EnumKey,
    EnumValue,
    ListKeys,
    ListValues,
    SubkeyInfo,
    ValueInfo,
    DeleteKeyValues,
    DeleteKeyRow,
    DeleteTreeValues,
    DeleteTreeKeys,
    kCount
};

class Connection {
public:
    // Opens `path` (read-only or read-write with create) with the busy time-out and per-connection
    // settings; ERROR_SUCCESS or a registry error code.
    static LONG Open(const std::string& path, bool writable, std::unique_ptr<Connection>& out);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    sqlite3* handle() const { return db_; }
    // The cached statement, prepared on first use; nullptr with `rc` set when it cannot be prepared.
    sqlite3_stmt* Prepared(Sql which, int& rc);

private:
    explicit Connection(sqlite3* db) : db_(db) {}
    sqlite3* db_;
    std::array<sqlite3_stmt*, static_cast<std::size_t>(Sql::kCount)> statements_{};
};

// One use of a cached statement: binds, steps, reads columns; resets it when it ends.
class Statement {
public:
    Statement(Connection& connection, Sql which);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // SQLITE_OK, or the error that kept the statement from being prepared.
    int prepare_rc() const { return prepare_rc_; }
    void Bind(int index, std::int64_t value);
    void Bind(int index, std::string_view bytes);  // bound as a BLOB ("" is an empty BLOB, not NULL)
    void Bind(int index, const std::vector<BYTE>& bytes);
    // SQLITE_ROW, SQLITE_DONE or an error code.
    int Step();
    std::int64_t Int(int column) const;
    std::string Text(int column) const;
    std::vector<BYTE> Bytes(int column) const;

private:
    sqlite3_stmt* stmt_ = nullptr;
    int prepare_rc_ = SQLITE_OK;
};

// The context of one transaction.
class Txn {
public:
    Txn(Connection& connection, bool writing) : connection_(connection), writing_(writing) {}
    Connection& connection() const { return connection_; }
    // The registry code for an SQLite result of this transaction.
    LONG Error(int rc) const;
    // Runs a statement that returns no rows; ERROR_SUCCESS or the mapped error.
    LONG Exec(Statement& statement) const;

private:
    Connection& connection_;
    bool writing_;
};

// The registry database at one path, as this process sees it.
class Database {
public:
    // The database at kaldera::RegistryDatabasePath() now: the cached one while the path, the file,
    // its writability and the process are unchanged; else a freshly opened one. Never null.
    static std::shared_ptr<Database> Current();

    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // ERROR_SUCCESS when keys can be read; ERROR_BADDB for a corrupt or foreign file;
    // ERROR_FILE_NOT_FOUND when there is no registry (missing and not creatable).
    LONG ReadStatus() const;
    // ERROR_SUCCESS when keys can be written; else ERROR_BADDB, ERROR_ACCESS_DENIED (read-only) or
    // ERROR_CANTWRITE (no database and it cannot be created).
    LONG WriteStatus() const;

    // Runs `f(Txn&) -> LONG` in a read (deferred) or write (immediate) transaction, committed when
    // `f` gives ERROR_SUCCESS and rolled back otherwise.
    template <class F>
    LONG Read(F&& f) {
        return Run(false, f);
    }
    template <class F>
    LONG Write(F&& f) {
        return Run(true, f);
    }

private:
    // Ready: read-write. ReadOnly: the file is not writable. Missing: no file and none can be made.
    // Denied: the file, its journal or its folder keeps this user out (permissions). Corrupt: not a
    // registry. Failed: could not be opened or checked now (retried on the next Current).
    enum class State { Ready, ReadOnly, Missing, Denied, Corrupt, Failed };

    Database(std::string path, bool writable);
    void Initialise();
    LONG Acquire(std::unique_ptr<Connection>& out);
    void Release(std::unique_ptr<Connection> connection);
    LONG Begin(Connection& connection, bool writing);
    LONG End(Connection& connection, bool writing, LONG result);

    template <class F>
    LONG Run(bool writing, F& f) {
        if (LONG status = writing ? WriteStatus() : ReadStatus(); status != ERROR_SUCCESS) {
            return status;
        }
        std::unique_ptr<Connection> connection;
        LONG result = Acquire(connection);
        if (result != ERROR_SUCCESS) {
            return result;
        }
        result = Begin(*connection, writing);
        if (result == ERROR_SUCCESS) {
            Txn txn(*connection, writing);
            result = End(*connection, writing, f(txn));
        }
        Release(std::move(connection));
        return result;
    }

    const std::string path_;
    const bool writable_;
    const pid_t pid_;
    State state_ = State::Failed;
    // Missing because this user may not make the file in its folder (not for want of the folder).
    bool creation_denied_ = false;
    bool has_schema_ = false;
    dev_t device_ = 0;
    ino_t inode_ = 0;

    std::mutex mutex_;  // guards idle_
    std::vector<std::unique_ptr<Connection>> idle_;
};

}  // namespace kaldera::reg::detail
