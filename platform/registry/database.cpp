#include "platform/registry/database.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <utility>

#include "platform/base/admin_group.h"
#include "platform/base/locations.h"

namespace kaldera::reg::detail {
namespace {

// Marks the file as a registry ("KREG") and the schema it holds.
constexpr std::int64_t kApplicationId = 0x4B524547;
constexpr std::int64_t kSchemaVersion = 1;

// A new database file: its owner and the administrators' group use it, nobody else. The admins'
// consoles read the class registrations and the control password and write the service's parameters
// (the data file and log pattern) at every start, so the group writes too.
constexpr mode_t kDatabaseMode = 0660;

// Long enough for any writer of the registry to finish: writes are small and short.
constexpr int kBusyTimeoutMs = 30000;

// Names and values are BLOBs so that any bytes round-trip; `fold` is the case-folded name that
// uniqueness and enumeration order rest on. Ids are never reused (AUTOINCREMENT), so a handle to a
// deleted key never lands on a newer key.
constexpr const char* kSchema = R"sql(
CREATE TABLE keys(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  parent INTEGER NOT NULL,
  name BLOB NOT NULL,
  fold BLOB NOT NULL,
  UNIQUE(parent, fold));
CREATE TABLE vals(
  key INTEGER NOT NULL,
  name BLOB NOT NULL,
  fold BLOB NOT NULL,
  type INTEGER NOT NULL,
  data BLOB NOT NULL,
  PRIMARY KEY(key, fold)) WITHOUT ROWID;
INSERT INTO keys(id, parent, name, fold) VALUES
  (1, 0, CAST('HKEY_LOCAL_MACHINE' AS BLOB), CAST('HKEY_LOCAL_MACHINE' AS BLOB)),
  (2, 1, CAST('SOFTWARE' AS BLOB), CAST('SOFTWARE' AS BLOB)),
  (3, 2, CAST('Classes' AS BLOB), CAST('CLASSES' AS BLOB));
)sql";

constexpr const char* kSubtree =
    "WITH RECURSIVE t(id) AS (SELECT ?1 UNION SELECT k.id FROM keys k JOIN t ON k.parent = t.id) ";

const char* SqlText(Sql which) {
    switch (which) {
        case Sql::Begin:
            return "BEGIN";
        case Sql::BeginImmediate:
            return "BEGIN IMMEDIATE";
        case Sql::Commit:
            return "COMMIT";
        case Sql::Rollback:
            return "ROLLBACK";
        case Sql::KeyExists:
            return "SELECT 1 FROM keys WHERE id = ?1";
        case Sql::FindChild:
            return "SELECT id, name FROM keys WHERE parent = ?1 AND fold = ?2";
        case Sql::InsertKey:
            return "INSERT INTO keys(parent, name, fold) VALUES(?1, ?2, ?3)";
        case Sql::HasSubkey:
            return "SELECT 1 FROM keys WHERE parent = ?1 LIMIT 1";
        case Sql::GetValue:
            return "SELECT type, data FROM vals WHERE key = ?1 AND fold = ?2";
        case Sql::SetValue:
            return "INSERT INTO vals(key, name, fold, type, data) VALUES(?1, ?2, ?3, ?4, ?5) "
                   "ON CONFLICT(key, fold) DO UPDATE SET type = excluded.type, data = excluded.data";
        case Sql::DeleteValue:
            return "DELETE FROM vals WHERE key = ?1 AND fold = ?2";
        case Sql::EnumKey:
            return "SELECT name FROM keys WHERE parent = ?1 ORDER BY fold LIMIT 1 OFFSET ?2";
        case Sql::EnumValue:
            return "SELECT name, type, data FROM vals WHERE key = ?1 ORDER BY fold LIMIT 1 OFFSET ?2";
        case Sql::ListKeys:
            return "SELECT name FROM keys WHERE parent = ?1 ORDER BY fold";
        case Sql::ListValues:
            return "SELECT name, type, data FROM vals WHERE key = ?1 ORDER BY fold";
        case Sql::SubkeyInfo:
            return "SELECT count(*), coalesce(max(length(name)), 0) FROM keys WHERE parent = ?1";
        case Sql::ValueInfo:
            return "SELECT count(*), coalesce(max(length(name)), 0), "
                   "coalesce(max(length(data) + (type IN (1, 2))), 0) FROM vals WHERE key = ?1";
        case Sql::DeleteKeyValues:
            return "DELETE FROM vals WHERE key = ?1";
        case Sql::DeleteKeyRow:
            return "DELETE FROM keys WHERE id = ?1";
        case Sql::DeleteTreeValues:
            return nullptr;  // built from kSubtree below
        case Sql::DeleteTreeKeys:
            return nullptr;
        case Sql::kCount:
            break;
    }
    return nullptr;
}

std::string SqlString(Sql which) {
    if (which == Sql::DeleteTreeValues) {
        return std::string(kSubtree) + "DELETE FROM vals WHERE key IN (SELECT id FROM t)";
    }
    if (which == Sql::DeleteTreeKeys) {
        // ?2: a key of the subtree to keep (the top one when only its contents go), or 0.
        return std::string(kSubtree) + "DELETE FROM keys WHERE id IN (SELECT id FROM t) AND id <> ?2";
    }
    return SqlText(which);
}

// Runs SQL text without results (schema, pragmas); SQLite's result code.
int ExecText(sqlite3* db, const char* sql) {
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
}

// One integer from a single-row query; SQLite's result code.
int QueryInt(sqlite3* db, const char* sql, std::int64_t& out) {
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
    if (rc == SQLITE_OK) {
        rc = sqlite3_step(stmt);
        if (rc == SQLITE_ROW) {
            out = sqlite3_column_int64(stmt, 0);
            rc = SQLITE_OK;
        }
    }
    sqlite3_finalize(stmt);
    return rc;
}

// One text from a single-row query; SQLite's result code.
int QueryText(sqlite3* db, const char* sql, std::string& out) {
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
    if (rc == SQLITE_OK) {
        rc = sqlite3_step(stmt);
        if (rc == SQLITE_ROW) {
            const auto* text = sqlite3_column_text(stmt, 0);
            out = text != nullptr ? reinterpret_cast<const char*>(text) : "";
            rc = SQLITE_OK;
        }
    }
    sqlite3_finalize(stmt);
    return rc;
}

// The registry stamp of a file: its application id, schema version and number of schema objects.
// Read in one transaction, so that a schema another process commits meanwhile is seen whole or not at all.
int ReadStamp(sqlite3* db, std::int64_t& application, std::int64_t& version, std::int64_t& objects) {
    int rc = ExecText(db, "BEGIN");
    if (rc != SQLITE_OK) {
        return rc;
    }
    rc = QueryInt(db, "PRAGMA application_id", application);
    if (rc == SQLITE_OK) {
        rc = QueryInt(db, "PRAGMA user_version", version);
    }
    if (rc == SQLITE_OK) {
        rc = QueryInt(db, "SELECT count(*) FROM sqlite_master", objects);
    }
    ExecText(db, rc == SQLITE_OK ? "COMMIT" : "ROLLBACK");
    return rc;
}

// Makes the schema in an empty file unless another process did first.
int MakeSchema(sqlite3* db) {
    int rc = ExecText(db, "BEGIN IMMEDIATE");
    if (rc != SQLITE_OK) {
        return rc;
    }
    std::int64_t objects = 0;
    rc = QueryInt(db, "SELECT count(*) FROM sqlite_master", objects);
    if (rc == SQLITE_OK && objects == 0) {
        const std::string stamp = "PRAGMA application_id = " + std::to_string(kApplicationId) +
                                  "; PRAGMA user_version = " + std::to_string(kSchemaVersion);
        rc = ExecText(db, kSchema);
        rc = rc == SQLITE_OK ? ExecText(db, stamp.c_str()) : rc;
    }
    rc = rc == SQLITE_OK ? ExecText(db, "COMMIT") : rc;
    if (rc != SQLITE_OK) {
        ExecText(db, "ROLLBACK");
    }
    return rc;
}

LONG MapError(int rc, bool writing) {
    switch (rc & 0xFF) {
        case SQLITE_OK:
        case SQLITE_ROW:
        case SQLITE_DONE:
            return ERROR_SUCCESS;
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB:
        case SQLITE_ERROR:  // fixed statements fail only on a schema that is not the registry's
        case SQLITE_SCHEMA:
        case SQLITE_FORMAT:
        case SQLITE_MISMATCH:
        case SQLITE_RANGE:
            return ERROR_BADDB;
        case SQLITE_READONLY:
        case SQLITE_PERM:
        case SQLITE_AUTH:
            return ERROR_ACCESS_DENIED;
        default:  // busy past the time-out, I/O, disk full, out of memory, ...
            return writing ? ERROR_CANTWRITE : ERROR_CANTREAD;
    }
}

// Connections a forked child inherited: never closed there (closing would disturb the parent's
// locks), kept reachable so that leak checkers stay quiet.
void AbandonInherited(std::vector<std::unique_ptr<Connection>> connections) {
    static auto* inherited = new std::vector<std::unique_ptr<Connection>>;
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    for (auto& connection : connections) {
        inherited->push_back(std::move(connection));
    }
}

std::string ParentFolder(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

bool PermissionError(int error) {
    return error == EACCES || error == EPERM;
}

// Whether permissions keep this user from reading the database: the file, its folder, or SQLite's
// -wal and -shm files beside it, which a reader opens too.
bool ReadRefused(const std::string& path) {
    for (const char* suffix : {"", "-wal", "-shm"}) {
        const std::string file = path + suffix;
        if (::access(file.c_str(), R_OK) != 0 && PermissionError(errno)) {
            return true;
        }
    }
    return false;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------

LONG Connection::Open(const std::string& path, bool writable, std::unique_ptr<Connection>& out) {
    // Memory statistics put one process-wide mutex on every SQLite allocation, which serialises readers
    // on different threads. The setting only takes before SQLite's first use in the process (later it
    // is refused and changes nothing); the registry is the process's only SQLite user.
    static const int configured = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    (void)configured;
    sqlite3* db = nullptr;
    // NOMUTEX: the pool hands a connection to one thread at a time.
    const int flags =
        (writable ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE : SQLITE_OPEN_READONLY) | SQLITE_OPEN_NOMUTEX;
    const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_close_v2(db);
        return MapError(rc, writable);
    }
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    // NORMAL is safe with WAL (no corruption on power loss; the last commits may be lost).
    ExecText(db, "PRAGMA synchronous = NORMAL");
    out.reset(new Connection(db));
    return ERROR_SUCCESS;
}

Connection::~Connection() {
    for (sqlite3_stmt* stmt : statements_) {
        sqlite3_finalize(stmt);
    }
    sqlite3_close_v2(db_);
}

sqlite3_stmt* Connection::Prepared(Sql which, int& rc) {
    sqlite3_stmt*& slot = statements_[static_cast<std::size_t>(which)];
    rc = SQLITE_OK;
    if (slot == nullptr) {
        const std::string sql = SqlString(which);
        rc = sqlite3_prepare_v3(db_, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &slot, nullptr);
        if (rc != SQLITE_OK) {
            sqlite3_finalize(slot);
            slot = nullptr;
        }
    }
    return slot;
}

// ---------------------------------------------------------------------------------------------------

Statement::Statement(Connection& connection, Sql which) : stmt_(connection.Prepared(which, prepare_rc_)) {}

Statement::~Statement() {
    if (stmt_ != nullptr) {
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
    }
}

void Statement::Bind(int index, std::int64_t value) {
    if (stmt_ != nullptr) {
        sqlite3_bind_int64(stmt_, index, value);
    }
}

void Statement::Bind(int index, std::string_view bytes) {
    if (stmt_ != nullptr) {
        sqlite3_bind_blob64(stmt_, index, bytes.empty() ? "" : bytes.data(), bytes.size(), SQLITE_TRANSIENT);
    }
}

void Statement::Bind(int index, const std::vector<BYTE>& bytes) {
    Bind(index, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

int Statement::Step() {
    return stmt_ == nullptr ? prepare_rc_ : sqlite3_step(stmt_);
}

std::int64_t Statement::Int(int column) const {
    return sqlite3_column_int64(stmt_, column);
}

std::string Statement::Text(int column) const {
    const void* data = sqlite3_column_blob(stmt_, column);
    const int size = sqlite3_column_bytes(stmt_, column);
    return data == nullptr ? std::string() : std::string(static_cast<const char*>(data), size);
}

std::vector<BYTE> Statement::Bytes(int column) const {
    const auto* data = static_cast<const BYTE*>(sqlite3_column_blob(stmt_, column));
    const int size = sqlite3_column_bytes(stmt_, column);
    return data == nullptr ? std::vector<BYTE>() : std::vector<BYTE>(data, data + size);
}

// ---------------------------------------------------------------------------------------------------

LONG Txn::Error(int rc) const {
    return MapError(rc, writing_);
}

LONG Txn::Exec(Statement& statement) const {
    const int rc = statement.Step();
    return rc == SQLITE_DONE || rc == SQLITE_ROW ? ERROR_SUCCESS : Error(rc);
}

// ---------------------------------------------------------------------------------------------------

std::shared_ptr<Database> Database::Current() {
    static std::mutex mutex;
    static std::shared_ptr<Database> current;

    const std::string path = RegistryDatabasePath();
    struct stat st {};
    bool exists = ::stat(path.c_str(), &st) == 0;
    if (!exists) {
        MakeDirectories(ParentFolder(path));
    }
    // The owner's write bit counts, not only access(): root may write anything, yet a file marked
    // read-only is meant to stay as it is.
    const bool writable = exists ? (st.st_mode & 0222) != 0 && ::access(path.c_str(), W_OK) == 0
                                 : ::access(ParentFolder(path).c_str(), W_OK) == 0;

    std::lock_guard lock(mutex);
    if (current && current->pid_ == ::getpid() && exists && current->path_ == path &&
        current->writable_ == writable && current->device_ == st.st_dev && current->inode_ == st.st_ino &&
        (current->state_ == State::Ready || current->state_ == State::ReadOnly)) {
        return current;
    }
    current.reset(new Database(path, writable));
    current->Initialise();
    return current;
}

Database::Database(std::string path, bool writable)
    : path_(std::move(path)), writable_(writable), pid_(::getpid()) {}

Database::~Database() {
    if (pid_ != ::getpid()) {
        AbandonInherited(std::move(idle_));
    }
}

void Database::Initialise() {
    struct stat st {};
    if (!writable_ && ::stat(path_.c_str(), &st) != 0) {
        if (PermissionError(errno)) {
            state_ = State::Denied;  // a folder on the way keeps this user out
            return;
        }
        state_ = State::Missing;
        creation_denied_ = ::access(ParentFolder(path_).c_str(), W_OK) != 0 && PermissionError(errno);
        return;
    }
    // A new database is made here, not by SQLite (whose files are 0644): it holds passwords, so only
    // its owner and the administrators' group may use it. SQLite gives the -wal and -shm files the mode,
    // owner and group of the database file. An existing file is never opened here: closing a
    // descriptor of it would drop the locks of this process's SQLite connections to it.
    if (writable_) {
        const int fd = CreateSharedFile(path_, O_RDWR | O_CLOEXEC | O_NOFOLLOW, kDatabaseMode);
        if (fd >= 0) {
            ::close(fd);
        }
    }
    std::unique_ptr<Connection> connection;
    const LONG opened = Connection::Open(path_, writable_, connection);
    auto classify = [&](LONG error) {
        state_ = error == ERROR_BADDB ? State::Corrupt : ReadRefused(path_) ? State::Denied : State::Failed;
    };
    if (opened != ERROR_SUCCESS) {
        classify(opened);
        return;
    }
    sqlite3* db = connection->handle();
    // The file's identity tells later calls whether it was replaced.
    if (::stat(path_.c_str(), &st) != 0) {
        state_ = State::Failed;
        return;
    }
    device_ = st.st_dev;
    inode_ = st.st_ino;

    // Several processes may meet a new file at once: the first to get the write lock makes the
    // schema, the others find it made. Switching to WAL can meet locks that the busy handler does not
    // wait for (the switch then silently keeps the old mode), so a busy start is retried until the busy
    // time-out.
    std::int64_t application = 0, version = 0, objects = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
    int rc;
    for (;;) {
        rc = ReadStamp(db, application, version, objects);
        const bool ours = application == kApplicationId && version == kSchemaVersion;
        const bool empty = application == 0 && version == 0 && objects == 0;
        if (rc == SQLITE_OK && writable_ && (ours || empty)) {
            std::string mode;
            rc = QueryText(db, "PRAGMA journal_mode = WAL", mode);
            if (rc == SQLITE_OK && mode != "wal") {
                rc = SQLITE_BUSY;
            }
        }
        if (rc == SQLITE_OK && writable_ && empty) {
            rc = MakeSchema(db);
            if (rc == SQLITE_OK) {
                rc = ReadStamp(db, application, version, objects);
            }
        }
        const int primary = rc & 0xFF;
        if ((primary != SQLITE_BUSY && primary != SQLITE_LOCKED) ||
            std::chrono::steady_clock::now() > deadline) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (rc != SQLITE_OK) {
        classify(MapError(rc, writable_));
        return;
    }
    const bool empty = application == 0 && version == 0 && objects == 0;
    if (application == kApplicationId && version == kSchemaVersion) {
        has_schema_ = true;
    } else if (!empty) {
        state_ = State::Corrupt;  // another program's database, or a schema this code does not know
        return;
    }
    state_ = writable_ ? State::Ready : State::ReadOnly;
    idle_.push_back(std::move(connection));
}

LONG Database::ReadStatus() const {
    switch (state_) {
        case State::Corrupt:
            return ERROR_BADDB;
        case State::Failed:
            return ERROR_CANTREAD;
        case State::Missing:
            return ERROR_FILE_NOT_FOUND;
        case State::Denied:
            return ERROR_ACCESS_DENIED;
        case State::Ready:
        case State::ReadOnly:
            break;
    }
    return has_schema_ ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}

LONG Database::WriteStatus() const {
    switch (state_) {
        case State::Corrupt:
            return ERROR_BADDB;
        case State::Failed:
            return ERROR_CANTWRITE;
        case State::Missing:
            return creation_denied_ ? ERROR_ACCESS_DENIED : ERROR_CANTWRITE;
        case State::ReadOnly:
        case State::Denied:
            return ERROR_ACCESS_DENIED;
        case State::Ready:
            break;
    }
    return ERROR_SUCCESS;
}

LONG Database::Acquire(std::unique_ptr<Connection>& out) {
    if (pid_ != ::getpid()) {
        return ERROR_INVALID_HANDLE;  // a handle opened before fork
    }
    {
        std::lock_guard lock(mutex_);
        if (!idle_.empty()) {
            out = std::move(idle_.back());
            idle_.pop_back();
            return ERROR_SUCCESS;
        }
    }
    return Connection::Open(path_, writable_, out);
}

void Database::Release(std::unique_ptr<Connection> connection) {
    std::lock_guard lock(mutex_);
    idle_.push_back(std::move(connection));
}

LONG Database::Begin(Connection& connection, bool writing) {
    Statement begin(connection, writing ? Sql::BeginImmediate : Sql::Begin);
    return MapError(begin.Step(), writing);
}

LONG Database::End(Connection& connection, bool writing, LONG result) {
    if (result == ERROR_SUCCESS) {
        Statement commit(connection, Sql::Commit);
        const int rc = commit.Step();
        if (rc == SQLITE_DONE) {
            return ERROR_SUCCESS;
        }
        result = MapError(rc, writing);
    }
    if (sqlite3_get_autocommit(connection.handle()) == 0) {
        Statement rollback(connection, Sql::Rollback);
        (void)rollback.Step();  // a failed rollback leaves nothing to do: SQLite rolls back on its own
    }
    return result;
}

}  // namespace kaldera::reg::detail
