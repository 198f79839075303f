/*
 * Implements the Key handle and its operations on top of Database. A Key holds a shared Database,
 * the row id of its key, the access mask it was opened with and its display path. Each operation
 * first checks that the key is open and that the access covers it, then validates names. It then
 * runs its statements inside a Database Read or Write transaction, which commits only on
 * ERROR_SUCCESS. Names are looked up by their FoldName form and stored as first written. KeyAlive
 * and Missing let a handle whose key row was removed report ERROR_KEY_DELETED instead of "not
 * found". Error texts, type names and environment-variable expansion close the file.
 */
#include "platform/registry/registry.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

#include "platform/registry/database.h"
#include "platform/registry/names.h"

namespace kaldera::reg {
namespace {

using detail::Database;
using detail::FoldName;
using detail::Sql;
using detail::Statement;
using detail::Txn;

// Every path that starts from a root begins with this display name; Walk appends the stored names
// to it.
constexpr const char* kRootPath = "HKEY_LOCAL_MACHINE";
// Root::ClassesRoot is served from this subtree of HKEY_LOCAL_MACHINE; RootParts prepends its two
// parts.
constexpr const char* kClassesPath = "SOFTWARE\\Classes";

// Values of these two types get a terminating zero added by QueryValue and have trailing zeros
// stripped by SetValue.
bool IsString(DWORD type) {
    return type == REG_SZ || type == REG_EXPAND_SZ;
}

// ERROR_SUCCESS when the key row still exists, else ERROR_KEY_DELETED (or the read error).
LONG KeyAlive(const Txn& txn, std::int64_t id) {
    Statement exists(txn.connection(), Sql::KeyExists);
    exists.Bind(1, id);
    const int rc = exists.Step();
    return rc == SQLITE_ROW ? ERROR_SUCCESS : rc == SQLITE_DONE ? ERROR_KEY_DELETED : txn.Error(rc);
}

// The error for "nothing found under key `id`": the key was deleted, or `missing` (not found, no
// more items).
LONG Missing(const Txn& txn, std::int64_t id, LONG missing) {
    // The liveness query runs only on the not-found path, so successful lookups cost one
    // statement.
    const LONG alive = KeyAlive(txn, id);
    return alive == ERROR_SUCCESS ? missing : alive;
}

// Looks up the child `name` of `parent`: ERROR_SUCCESS with its id and stored name, or
// ERROR_FILE_NOT_FOUND.
LONG FindChild(const Txn& txn, std::int64_t parent, std::string_view name, std::int64_t& id,
               std::string& stored) {
    Statement find(txn.connection(), Sql::FindChild);
    find.Bind(1, parent);
    // Lookup is by folded name, so "software" finds a key stored as "SOFTWARE"; `stored` returns
    // the name as first written.
    find.Bind(2, FoldName(name));
    const int rc = find.Step();
    if (rc == SQLITE_ROW) {
        id = find.Int(0);
        stored = find.Text(1);
        return ERROR_SUCCESS;
    }
    return rc == SQLITE_DONE ? ERROR_FILE_NOT_FOUND : txn.Error(rc);
}

LONG InsertChild(const Txn& txn, std::int64_t parent, std::string_view name, std::int64_t& id) {
    Statement insert(txn.connection(), Sql::InsertKey);
    insert.Bind(1, parent);
    // The name is kept as given for display and enumeration; its fold is what FindChild matches
    // on.
    insert.Bind(2, name);
    insert.Bind(3, FoldName(name));
    if (const LONG result = txn.Exec(insert); result != ERROR_SUCCESS) {
        return result;
    }
    // The rowid of the row this connection just inserted becomes the new key's id.
    id = sqlite3_last_insert_rowid(txn.connection().handle());
    return ERROR_SUCCESS;
}

// Walks `parts` down from `base` (which must exist). With `create`, missing keys are made and
// `created` tells whether any was. `path` gets "\" + stored name per part.
LONG Walk(const Txn& txn, std::int64_t base, const std::vector<std::string_view>& parts, bool create,
          std::int64_t& id, std::string& path, bool* created = nullptr) {
    // The base is checked first, so walking from a deleted handle gives ERROR_KEY_DELETED rather
    // than ERROR_FILE_NOT_FOUND.
    if (const LONG alive = KeyAlive(txn, base); alive != ERROR_SUCCESS) {
        return alive;
    }
    id = base;
    std::string stored;
    for (const std::string_view part : parts) {
        // `id` is both the parent passed in and the child found; FindChild writes it only on
        // success.
        LONG result = FindChild(txn, id, part, id, stored);
        if (result == ERROR_FILE_NOT_FOUND && create) {
            result = InsertChild(txn, id, part, id);
            // A newly made key shows the part exactly as the caller wrote it.
            stored = part;
            if (created != nullptr) {
                *created = true;
            }
        }
        if (result != ERROR_SUCCESS) {
            return result;
        }
        // E.g. base "HKEY_LOCAL_MACHINE" with parts "software" and "Foo", where the first is
        // stored as "SOFTWARE", gives "HKEY_LOCAL_MACHINE\SOFTWARE\Foo".
        path += '\\';
        path += stored;
    }
    return ERROR_SUCCESS;
}

// The parts of `sub_key` below HKEY_LOCAL_MACHINE for a path given from `root`.
LONG RootParts(Root root, std::string_view sub_key, std::vector<std::string_view>& parts) {
    // E.g. ClassesRoot with ".txt" gives the parts "SOFTWARE", "Classes" and ".txt".
    if (root == Root::ClassesRoot) {
        if (const LONG result = detail::SplitKeyPath(kClassesPath, parts); result != ERROR_SUCCESS) {
            return result;
        }
    }
    return detail::SplitKeyPath(sub_key, parts);
}

// Only the length is limited; an empty name is accepted.
LONG CheckValueName(std::string_view name) {
    return name.size() > detail::kMaxValueNameLength ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
}

}  // namespace

// --- opening ---------------------------------------------------------------------------------------

Key::Key(Key&& other) noexcept
    : db_(std::move(other.db_)),
      id_(std::exchange(other.id_, 0)),
      access_(std::exchange(other.access_, 0)),
      path_(std::move(other.path_)) {
    // The source is left with an empty path and zero id and access, the same as after Close.
    other.path_.clear();
}

Key& Key::operator=(Key&& other) noexcept {
    // Without this guard a self-move would zero the key's own id and access.
    if (this != &other) {
        db_ = std::move(other.db_);
        id_ = std::exchange(other.id_, 0);
        access_ = std::exchange(other.access_, 0);
        path_ = std::move(other.path_);
        other.path_.clear();
    }
    return *this;
}

void Key::Close() {
    // Dropping db_ releases this handle's share of the Database.
    db_.reset();
    id_ = 0;
    access_ = 0;
    path_.clear();
}

LONG Key::Check(REGSAM needed) const {
    if (!IsOpen()) {
        return ERROR_INVALID_HANDLE;
    }
    // Every bit of `needed` must have been granted, e.g. a key opened with only KEY_QUERY_VALUE
    // gets ERROR_ACCESS_DENIED for KEY_SET_VALUE.
    return (access_ & needed) == needed ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

LONG Key::Open(Root root, std::string_view sub_key, REGSAM access) {
    // Closing first means a failed open leaves the key closed, not still on its old key.
    Close();
    std::vector<std::string_view> parts;
    if (const LONG result = RootParts(root, sub_key, parts); result != ERROR_SUCCESS) {
        return result;
    }
    return OpenFrom(Database::Current(), detail::kRootKeyId, kRootPath, parts, access, false, nullptr);
}

LONG Key::Open(const Key& parent, std::string_view sub_key, REGSAM access) {
    if (!parent.IsOpen()) {
        return ERROR_INVALID_HANDLE;
    }
    std::vector<std::string_view> parts;
    if (const LONG result = detail::SplitKeyPath(sub_key, parts); result != ERROR_SUCCESS) {
        return result;
    }
    // Copies first: `parent` may be *this.
    auto db = parent.db_;
    // These copies are taken before Close, which would clear `parent` when it is this same key.
    const std::int64_t base = parent.id_;
    const std::string base_path = parent.path_;
    Close();
    // The child shares the parent's Database instead of calling Database::Current, so it stays on
    // the same database as its parent.
    return OpenFrom(std::move(db), base, base_path, parts, access, false, nullptr);
}

LONG Key::Create(Root root, std::string_view sub_key, REGSAM access, DWORD* disposition) {
    Close();
    std::vector<std::string_view> parts;
    if (const LONG result = RootParts(root, sub_key, parts); result != ERROR_SUCCESS) {
        return result;
    }
    return OpenFrom(Database::Current(), detail::kRootKeyId, kRootPath, parts, access, true, disposition);
}

LONG Key::Create(const Key& parent, std::string_view sub_key, REGSAM access, DWORD* disposition) {
    if (!parent.IsOpen()) {
        return ERROR_INVALID_HANDLE;
    }
    std::vector<std::string_view> parts;
    if (const LONG result = detail::SplitKeyPath(sub_key, parts); result != ERROR_SUCCESS) {
        return result;
    }
    auto db = parent.db_;
    const std::int64_t base = parent.id_;
    const std::string base_path = parent.path_;
    // Read before Close because `parent` may be this key.
    const bool may_create = (parent.access_ & KEY_CREATE_SUB_KEY) != 0;
    Close();
    // Without KEY_CREATE_SUB_KEY on the parent, OpenFrom only reads.
    const LONG result = OpenFrom(std::move(db), base, base_path, parts, access, may_create, disposition);
    // A parent that may not create subkeys still opens existing ones.
    return result == ERROR_FILE_NOT_FOUND && !may_create ? ERROR_ACCESS_DENIED : result;
}

LONG Key::OpenFrom(std::shared_ptr<detail::Database> db, std::int64_t base_id, const std::string& base_path,
                   const std::vector<std::string_view>& parts, REGSAM access, bool create,
                   DWORD* disposition) {
    std::int64_t id = 0;
    std::string path = base_path;
    // The read transaction comes first, so opening an existing key never takes a write transaction
    // and works on a read-only database.
    LONG result = db->Read([&](Txn& txn) { return Walk(txn, base_id, parts, false, id, path); });
    bool created = false;
    if (result == ERROR_FILE_NOT_FOUND && create) {
        // The failed read walk already appended the parts it found, so the path is rebuilt from
        // the base.
        path = base_path;
        // The walk is repeated from the base inside the write transaction because keys may have
        // changed since the read; `created` is set only if this walk inserted a row.
        result = db->Write([&](Txn& txn) { return Walk(txn, base_id, parts, true, id, path, &created); });
    }
    if (result != ERROR_SUCCESS) {
        return result;
    }
    if (disposition != nullptr) {
        *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    }
    // The fields are set only on success; on any failure the key stays closed by the earlier
    // Close.
    db_ = std::move(db);
    id_ = id;
    access_ = access;
    path_ = std::move(path);
    return ERROR_SUCCESS;
}

// --- values ----------------------------------------------------------------------------------------

LONG Key::QueryValue(std::string_view name, Value& value) const {
    if (const LONG result = Check(KEY_QUERY_VALUE); result != ERROR_SUCCESS) {
        return result;
    }
    if (const LONG result = CheckValueName(name); result != ERROR_SUCCESS) {
        return result;
    }
    // The fold is computed once, outside the transaction.
    const std::string fold = FoldName(name);
    return db_->Read([&](Txn& txn) {
        Statement get(txn.connection(), Sql::GetValue);
        get.Bind(1, id_);
        get.Bind(2, fold);
        const int rc = get.Step();
        if (rc == SQLITE_ROW) {
            value.type = static_cast<DWORD>(get.Int(0));
            value.data = get.Bytes(1);
            return ERROR_SUCCESS;
        }
        // No row means either the value is absent or the key itself was deleted.
        return rc == SQLITE_DONE ? Missing(txn, id_, ERROR_FILE_NOT_FOUND) : txn.Error(rc);
    });
}

LONG Key::QueryValue(std::string_view name, DWORD* type, void* data, DWORD* size) const {
    // A null data pointer with a size pointer only asks for the needed size.
    if (data != nullptr && size == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    Value value;
    if (const LONG result = QueryValue(name, value); result != ERROR_SUCCESS) {
        return result;
    }
    // String types count the zero that is appended on copy-out, e.g. REG_SZ "abc" stored as 3
    // bytes needs 4.
    const std::size_t needed = value.data.size() + (IsString(value.type) ? 1 : 0);
    // This bound is checked before `needed` is narrowed to a DWORD.
    if (needed > std::numeric_limits<DWORD>::max()) {
        return ERROR_MORE_DATA;
    }
    if (type != nullptr) {
        *type = value.type;
    }
    // The caller's capacity is read before *size is overwritten with the needed size.
    const DWORD available = size != nullptr ? *size : 0;
    if (size != nullptr) {
        *size = static_cast<DWORD>(needed);
    }
    if (data == nullptr) {
        return ERROR_SUCCESS;
    }
    // *type and *size are already filled in here, so after ERROR_MORE_DATA the caller can retry
    // with a buffer of *size bytes.
    if (available < needed) {
        return ERROR_MORE_DATA;
    }
    if (!value.data.empty()) {
        std::memcpy(data, value.data.data(), value.data.size());
    }
    if (IsString(value.type)) {
        // The zero goes at index data.size(), which is inside the `needed` bytes checked above.
        static_cast<BYTE*>(data)[value.data.size()] = 0;
    }
    return ERROR_SUCCESS;
}

LONG Key::SetValue(std::string_view name, DWORD type, const void* data, std::size_t size) {
    if (const LONG result = Check(KEY_SET_VALUE); result != ERROR_SUCCESS) {
        return result;
    }
    // REG_DWORD and REG_QWORD must be exactly 4 and 8 bytes, and null data is allowed only with
    // size 0.
    if (CheckValueName(name) != ERROR_SUCCESS || (data == nullptr && size != 0) ||
        size > std::numeric_limits<DWORD>::max() || (type == REG_DWORD && size != 4) ||
        (type == REG_QWORD && size != 8)) {
        return ERROR_INVALID_PARAMETER;
    }
    std::string_view bytes(static_cast<const char*>(data), size);
    // For string types trailing zeros are not stored, e.g. "ab\0\0" with size 4 is stored as "ab";
    // QueryValue adds one zero back.
    if (IsString(type)) {
        while (!bytes.empty() && bytes.back() == '\0') {
            bytes.remove_suffix(1);
        }
    }
    const std::string fold = FoldName(name);
    return db_->Write([&](Txn& txn) {
        // Writing through a handle whose key was deleted reports ERROR_KEY_DELETED.
        if (const LONG alive = KeyAlive(txn, id_); alive != ERROR_SUCCESS) {
            return alive;
        }
        Statement set(txn.connection(), Sql::SetValue);
        set.Bind(1, id_);
        set.Bind(2, name);
        set.Bind(3, fold);
        set.Bind(4, static_cast<std::int64_t>(type));
        set.Bind(5, bytes);
        return txn.Exec(set);
    });
}

LONG Key::SetValue(std::string_view name, const Value& value) {
    return SetValue(name, value.type, value.data.data(), value.data.size());
}

LONG Key::DeleteValue(std::string_view name) {
    if (const LONG result = Check(KEY_SET_VALUE); result != ERROR_SUCCESS) {
        return result;
    }
    if (const LONG result = CheckValueName(name); result != ERROR_SUCCESS) {
        return result;
    }
    const std::string fold = FoldName(name);
    return db_->Write([&](Txn& txn) {
        Statement del(txn.connection(), Sql::DeleteValue);
        del.Bind(1, id_);
        del.Bind(2, fold);
        if (const LONG result = txn.Exec(del); result != ERROR_SUCCESS) {
            return result;
        }
        // sqlite3_changes is the row count of the last statement on this connection; zero means no
        // value had that name.
        return sqlite3_changes(txn.connection().handle()) > 0 ? ERROR_SUCCESS
                                                              : Missing(txn, id_, ERROR_FILE_NOT_FOUND);
    });
}

LONG Key::GetString(std::string_view name, std::string& out) const {
    Value value;
    if (const LONG result = QueryValue(name, value); result != ERROR_SUCCESS) {
        return result;
    }
    if (!IsString(value.type)) {
        return ERROR_UNSUPPORTED_TYPE;
    }
    // The string ends at the first zero, so anything after an embedded zero is dropped.
    const auto zero = std::find(value.data.begin(), value.data.end(), BYTE{0});
    out.assign(value.data.begin(), zero);
    return ERROR_SUCCESS;
}

LONG Key::GetDword(std::string_view name, DWORD& out) const {
    Value value;
    if (const LONG result = QueryValue(name, value); result != ERROR_SUCCESS) {
        return result;
    }
    if (value.type != REG_DWORD) {
        return ERROR_UNSUPPORTED_TYPE;
    }
    if (value.data.size() != 4) {
        return ERROR_BADDB;  // SetValue never stores such a value
    }
    // The bytes are read little-endian, e.g. 01 02 00 00 gives 0x201.
    out = DWORD(value.data[0]) | DWORD(value.data[1]) << 8 | DWORD(value.data[2]) << 16 |
          DWORD(value.data[3]) << 24;
    return ERROR_SUCCESS;
}

LONG Key::GetMultiString(std::string_view name, std::vector<std::string>& out) const {
    Value value;
    if (const LONG result = QueryValue(name, value); result != ERROR_SUCCESS) {
        return result;
    }
    if (value.type != REG_MULTI_SZ) {
        return ERROR_UNSUPPORTED_TYPE;
    }
    // Strings end at a zero; an empty string (the double zero) ends the list; a last string without
    // its zero still counts.
    out.clear();
    auto it = value.data.begin();
    // E.g. "a\0b\0\0" gives "a" and "b", and "a\0\0b\0" gives only "a". Empty data, or data
    // starting with a zero, gives an empty list.
    while (it != value.data.end() && *it != 0) {
        const auto zero = std::find(it, value.data.end(), BYTE{0});
        out.emplace_back(it, zero);
        // At a missing final zero the iterator stops at end instead of moving past it.
        it = zero == value.data.end() ? zero : zero + 1;
    }
    return ERROR_SUCCESS;
}

LONG Key::GetBinary(std::string_view name, std::vector<BYTE>& out) const {
    Value value;
    if (const LONG result = QueryValue(name, value); result != ERROR_SUCCESS) {
        return result;
    }
    if (value.type != REG_BINARY) {
        return ERROR_UNSUPPORTED_TYPE;
    }
    out = std::move(value.data);
    return ERROR_SUCCESS;
}

LONG Key::SetString(std::string_view name, std::string_view value, DWORD type) {
    // Embedded zeros are refused because GetString would cut the value at the first one.
    if (!IsString(type) || value.find('\0') != std::string_view::npos) {
        return ERROR_INVALID_PARAMETER;
    }
    return SetValue(name, type, value.data(), value.size());
}

LONG Key::SetDword(std::string_view name, DWORD value) {
    // The bytes are little-endian, the order GetDword reads back.
    const BYTE bytes[4] = {BYTE(value), BYTE(value >> 8), BYTE(value >> 16), BYTE(value >> 24)};
    return SetValue(name, REG_DWORD, bytes, sizeof bytes);
}

LONG Key::SetMultiString(std::string_view name, const std::vector<std::string>& values) {
    std::string bytes;
    for (const std::string& value : values) {
        // An empty string is refused because it would read back as the end of the list.
        if (value.empty() || value.find('\0') != std::string::npos) {
            return ERROR_INVALID_PARAMETER;
        }
        bytes += value;
        bytes += '\0';
    }
    // E.g. {"a","b"} gives "a\0b\0\0" (5 bytes); an empty vector gives a single zero byte.
    bytes += '\0';
    return SetValue(name, REG_MULTI_SZ, bytes.data(), bytes.size());
}

LONG Key::SetBinary(std::string_view name, const void* data, std::size_t size) {
    return SetValue(name, REG_BINARY, data, size);
}

std::string Key::StringOr(std::string_view name, std::string_view fallback) const {
    std::string value;
    // Every failure, including a wrong type or a closed key, gives the fallback.
    return GetString(name, value) == ERROR_SUCCESS ? value : std::string(fallback);
}

DWORD Key::DwordOr(std::string_view name, DWORD fallback) const {
    DWORD value = 0;
    return GetDword(name, value) == ERROR_SUCCESS ? value : fallback;
}

// --- enumeration -----------------------------------------------------------------------------------

LONG Key::EnumKey(DWORD index, std::string& name) const {
    if (const LONG result = Check(KEY_ENUMERATE_SUB_KEYS); result != ERROR_SUCCESS) {
        return result;
    }
    return db_->Read([&](Txn& txn) {
        Statement nth(txn.connection(), Sql::EnumKey);
        nth.Bind(1, id_);
        // Past the last subkey the statement yields SQLITE_DONE, which becomes ERROR_NO_MORE_ITEMS
        // unless the key was deleted.
        nth.Bind(2, static_cast<std::int64_t>(index));
        const int rc = nth.Step();
        if (rc == SQLITE_ROW) {
            name = nth.Text(0);
            return ERROR_SUCCESS;
        }
        return rc == SQLITE_DONE ? Missing(txn, id_, ERROR_NO_MORE_ITEMS) : txn.Error(rc);
    });
}

LONG Key::EnumValue(DWORD index, std::string& name, Value* value) const {
    if (const LONG result = Check(KEY_QUERY_VALUE); result != ERROR_SUCCESS) {
        return result;
    }
    return db_->Read([&](Txn& txn) {
        Statement nth(txn.connection(), Sql::EnumValue);
        nth.Bind(1, id_);
        nth.Bind(2, static_cast<std::int64_t>(index));
        const int rc = nth.Step();
        if (rc == SQLITE_ROW) {
            name = nth.Text(0);
            // A null `value` fetches only the name.
            if (value != nullptr) {
                value->type = static_cast<DWORD>(nth.Int(1));
                value->data = nth.Bytes(2);
            }
            return ERROR_SUCCESS;
        }
        return rc == SQLITE_DONE ? Missing(txn, id_, ERROR_NO_MORE_ITEMS) : txn.Error(rc);
    });
}

LONG Key::QueryInfo(KeyInfo& info) const {
    // Only KEY_QUERY_VALUE is required, though the subkeys are counted too.
    if (const LONG result = Check(KEY_QUERY_VALUE); result != ERROR_SUCCESS) {
        return result;
    }
    return db_->Read([&](Txn& txn) {
        // Liveness comes first so a deleted key reports ERROR_KEY_DELETED; after it, each info
        // query must yield a row, and any other result goes through txn.Error.
        if (const LONG alive = KeyAlive(txn, id_); alive != ERROR_SUCCESS) {
            return alive;
        }
        Statement keys(txn.connection(), Sql::SubkeyInfo);
        keys.Bind(1, id_);
        int rc = keys.Step();
        if (rc != SQLITE_ROW) {
            return txn.Error(rc);
        }
        Statement values(txn.connection(), Sql::ValueInfo);
        values.Bind(1, id_);
        rc = values.Step();
        if (rc != SQLITE_ROW) {
            return txn.Error(rc);
        }
        // The 64-bit column results are narrowed to DWORD.
        info.subkeys = static_cast<DWORD>(keys.Int(0));
        info.max_subkey_name_length = static_cast<DWORD>(keys.Int(1));
        info.values = static_cast<DWORD>(values.Int(0));
        info.max_value_name_length = static_cast<DWORD>(values.Int(1));
        info.max_value_data_length = static_cast<DWORD>(values.Int(2));
        return ERROR_SUCCESS;
    });
}

LONG Key::SubKeyNames(std::vector<std::string>& names) const {
    if (const LONG result = Check(KEY_ENUMERATE_SUB_KEYS); result != ERROR_SUCCESS) {
        return result;
    }
    return db_->Read([&](Txn& txn) {
        if (const LONG alive = KeyAlive(txn, id_); alive != ERROR_SUCCESS) {
            return alive;
        }
        // The list is cleared only after the key is known to be alive; a step error partway
        // through leaves the names read so far.
        names.clear();
        Statement list(txn.connection(), Sql::ListKeys);
        list.Bind(1, id_);
        int rc;
        while ((rc = list.Step()) == SQLITE_ROW) {
            names.push_back(list.Text(0));
        }
        return rc == SQLITE_DONE ? ERROR_SUCCESS : txn.Error(rc);
    });
}

LONG Key::Values(std::vector<NamedValue>& values) const {
    if (const LONG result = Check(KEY_QUERY_VALUE); result != ERROR_SUCCESS) {
        return result;
    }
    return db_->Read([&](Txn& txn) {
        if (const LONG alive = KeyAlive(txn, id_); alive != ERROR_SUCCESS) {
            return alive;
        }
        // As in SubKeyNames, the list is cleared only after the liveness check, and an error
        // partway through leaves the entries read so far.
        values.clear();
        Statement list(txn.connection(), Sql::ListValues);
        list.Bind(1, id_);
        int rc;
        while ((rc = list.Step()) == SQLITE_ROW) {
            values.push_back({list.Text(0), {static_cast<DWORD>(list.Int(1)), list.Bytes(2)}});
        }
        return rc == SQLITE_DONE ? ERROR_SUCCESS : txn.Error(rc);
    });
}

// --- deleting keys ---------------------------------------------------------------------------------

LONG Key::DeleteKey(std::string_view sub_key) {
    // Deleting needs KEY_CREATE_SUB_KEY on the handle the path is relative to.
    if (const LONG result = Check(KEY_CREATE_SUB_KEY); result != ERROR_SUCCESS) {
        return result;
    }
    std::vector<std::string_view> parts;
    if (const LONG result = detail::SplitKeyPath(sub_key, parts); result != ERROR_SUCCESS) {
        return result;
    }
    if (parts.empty()) {
        // An empty path (including "\") would name the handle's own key, which DeleteKey refuses.
        return ERROR_INVALID_PARAMETER;
    }
    return db_->Write([&](Txn& txn) {
        std::int64_t target = 0;
        std::string path;
        // The walk never creates; a missing key gives ERROR_FILE_NOT_FOUND and a deleted handle
        // gives ERROR_KEY_DELETED.
        if (const LONG result = Walk(txn, id_, parts, false, target, path); result != ERROR_SUCCESS) {
            return result;
        }
        Statement has_subkey(txn.connection(), Sql::HasSubkey);
        has_subkey.Bind(1, target);
        const int rc = has_subkey.Step();
        if (rc == SQLITE_ROW) {
            // A key that still has subkeys is not deleted, which ErrorText explains under this
            // code.
            return ERROR_ACCESS_DENIED;
        }
        if (rc != SQLITE_DONE) {
            return txn.Error(rc);
        }
        Statement values(txn.connection(), Sql::DeleteKeyValues);
        values.Bind(1, target);
        Statement row(txn.connection(), Sql::DeleteKeyRow);
        row.Bind(1, target);
        // Values go before the key row, both in one write transaction, so a failure of either
        // rolls back both.
        LONG result = txn.Exec(values);
        return result == ERROR_SUCCESS ? txn.Exec(row) : result;
    });
}

LONG Key::DeleteTree(std::string_view sub_key) {
    if (const LONG result = Check(KEY_CREATE_SUB_KEY); result != ERROR_SUCCESS) {
        return result;
    }
    std::vector<std::string_view> parts;
    if (const LONG result = detail::SplitKeyPath(sub_key, parts); result != ERROR_SUCCESS) {
        return result;
    }
    return db_->Write([&](Txn& txn) {
        std::int64_t target = 0;
        std::string path;
        if (const LONG result = Walk(txn, id_, parts, false, target, path); result != ERROR_SUCCESS) {
            return result;
        }
        Statement values(txn.connection(), Sql::DeleteTreeValues);
        values.Bind(1, target);
        Statement keys(txn.connection(), Sql::DeleteTreeKeys);
        keys.Bind(1, target);
        // With an empty sub_key the tree starts at the handle's own key and the second parameter
        // carries its id; otherwise it is 0.
        keys.Bind(2, parts.empty() ? target : std::int64_t{0});
        LONG result = txn.Exec(values);
        return result == ERROR_SUCCESS ? txn.Exec(keys) : result;
    });
}

// --- helpers ---------------------------------------------------------------------------------------

const char* ErrorText(LONG code) {
    // Each code this file returns has its own message; any other code gives "Unknown error.".
    switch (code) {
        case ERROR_SUCCESS:
            return "The operation completed successfully.";
        case ERROR_FILE_NOT_FOUND:
            return "The registry key or value does not exist.";
        case ERROR_ACCESS_DENIED:
            return "Access denied (read-only key or database, or the key has subkeys).";
        case ERROR_INVALID_HANDLE:
            return "The key is not open.";
        case ERROR_INVALID_PARAMETER:
            return "Invalid key path, value name, type or data.";
        case ERROR_MORE_DATA:
            return "The buffer is too small for the data.";
        case ERROR_NO_MORE_ITEMS:
            return "There are no more items.";
        case ERROR_BADDB:
            return "The registry database is corrupt or is not a registry database.";
        case ERROR_CANTREAD:
            return "The registry database could not be read.";
        case ERROR_CANTWRITE:
            return "The registry database could not be written.";
        case ERROR_KEY_DELETED:
            return "The key has been deleted.";
        case ERROR_UNSUPPORTED_TYPE:
            return "The value has another type.";
        default:
            return "Unknown error.";
    }
}

const char* TypeName(DWORD type) {
    switch (type) {
        case REG_NONE:
            return "REG_NONE";
        case REG_SZ:
            return "REG_SZ";
        case REG_EXPAND_SZ:
            return "REG_EXPAND_SZ";
        case REG_BINARY:
            return "REG_BINARY";
        case REG_DWORD:
            return "REG_DWORD";
        case REG_MULTI_SZ:
            return "REG_MULTI_SZ";
        case REG_QWORD:
            return "REG_QWORD";
        default:
            // Unknown types give an empty string rather than null, so the result can always be
            // printed.
            return "";
    }
}

std::string ExpandEnvironmentStrings(std::string_view text) {
    // A bare $NAME reference is a letter or underscore followed by letters, digits or underscores;
    // the %...% and ${...} forms take whatever lies between their delimiters.
    auto is_name_start = [](char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; };
    auto is_name_char = [&](char c) {
        return is_name_start(c) || std::isdigit(static_cast<unsigned char>(c));
    };
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        std::size_t end = std::string_view::npos;  // one past the reference
        std::string name;
        if (c == '%') {
            const std::size_t close = text.find('%', i + 1);
            // "%%" is not a reference: the first '%' is copied and the scan goes on, so "%%PATH%"
            // gives "%" followed by the expansion of PATH.
            if (close != std::string_view::npos && close > i + 1) {
                name = text.substr(i + 1, close - i - 1);
                end = close + 1;
            }
        } else if (c == '$' && i + 1 < text.size()) {
            if (text[i + 1] == '{') {
                const std::size_t close = text.find('}', i + 2);
                if (close != std::string_view::npos && close > i + 2) {
                    name = text.substr(i + 2, close - i - 2);
                    end = close + 1;
                }
            } else if (is_name_start(text[i + 1])) {
                // The name takes the longest run of name characters, e.g. "$HOME/x" reads HOME and
                // stops at '/'.
                end = i + 2;
                while (end < text.size() && is_name_char(text[end])) {
                    ++end;
                }
                name = text.substr(i + 1, end - i - 1);
            }
        }
        // The environment is read on each call; a variable that is set but empty expands to
        // nothing.
        const char* value = end != std::string_view::npos ? std::getenv(name.c_str()) : nullptr;
        if (value != nullptr) {
            // The inserted value is not scanned again, so references inside it stay as written.
            out += value;
            i = end;
        } else if (end != std::string_view::npos) {
            // The scan resumes after the whole reference, so its closing '%' is never reused as an
            // opening one, e.g. "%A%B%" with A unset stays "%A%B%".
            out.append(text.substr(i, end - i));  // unknown: kept as written
            i = end;
        } else {
            // A character that starts no complete reference is copied alone.
            out += c;
            ++i;
        }
    }
    return out;
}

}  // namespace kaldera::reg
