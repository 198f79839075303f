// The registry: a tree of keys holding named, typed values, kept in one SQLite database at
// kaldera::RegistryDatabasePath() ($KALDERA_ROOT/var/lib/kaldera/registry.db) and shared by every
// process of the system.
//
// Contracts
// - Two roots: HKEY_LOCAL_MACHINE and HKEY_CLASSES_ROOT. HKEY_CLASSES_ROOT is another name for
//   HKEY_LOCAL_MACHINE\SOFTWARE\Classes: both reach the same keys.
// - Key paths separate their parts with '\' ('/' is accepted too, so a key name cannot contain either).
//   One leading or trailing separator is ignored; an empty part in the middle ("a\\b") or a part longer
//   than 255 bytes is ERROR_INVALID_PARAMETER. An empty sub-path names the key itself.
// - Key and value names are compared without regard to case (Unicode simple upper-casing of UTF-8; bytes
//   that are not valid UTF-8 compare exactly) and keep the case they were created with. Setting a value
//   that exists under another case keeps the stored name.
// - The default value of a key is the value named "" (shown as "(Default)" by the tool).
// - Enumeration by index goes through subkeys or values in the order of their case-folded names, so
//   indexes are stable while nobody adds or removes entries. ERROR_NO_MORE_ITEMS ends it.
// - Every operation is atomic and several processes and threads may read and write at once (WAL,
//   busy time-out, immediate write transactions). A Key may be used from several threads at once
//   through its const members; Open, Create, Close and assignment need exclusive use.
// - Strings are UTF-8. REG_SZ and REG_EXPAND_SZ are stored without their terminating zero (trailing
//   zeros given to SetValue are dropped); REG_MULTI_SZ is stored as each string followed by a zero and
//   one final zero. REG_DWORD is 4 bytes, little-endian. REG_EXPAND_SZ is stored as given; use
//   ExpandEnvironmentStrings to expand it.
// - Access: a key opened without KEY_SET_VALUE cannot set or delete values; without KEY_CREATE_SUB_KEY
//   it cannot create or delete subkeys (ERROR_ACCESS_DENIED). Reading needs KEY_QUERY_VALUE,
//   enumerating subkeys KEY_ENUMERATE_SUB_KEYS.
// - A key deleted (by anyone) while a Key refers to it gives ERROR_KEY_DELETED on that Key.
// - The database: created with its folders on first use when missing. A database file without any
//   write permission bit, or one the process cannot write, is opened read-only: reads work, writes
//   give ERROR_ACCESS_DENIED. A database that permissions keep this user from reading (the file, its
//   -wal or -shm file, or a folder on the way) gives ERROR_ACCESS_DENIED for reads and writes alike. A
//   missing database that cannot be created reads as an empty registry (ERROR_FILE_NOT_FOUND) and
//   writes give ERROR_CANTWRITE, or ERROR_ACCESS_DENIED when its folder is not this user's to write
//   in. A corrupt or foreign file gives ERROR_BADDB.
//   A failed write for another reason (disk full, I/O error, lock time-out) gives ERROR_CANTWRITE; a
//   failed read ERROR_CANTREAD. Nothing throws.
// - Each process keeps a small pool of connections (one per concurrently busy thread) with prepared
//   statements; opening a key from a root checks that the database file is still the same file and
//   reconnects when it was replaced or KALDERA_ROOT changed. Keys opened before a fork give
//   ERROR_INVALID_HANDLE in the child. SQLite's file locks do not survive a fork, so a child of a
//   process that has the registry open should exec before it uses the registry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/wintypes.h"

namespace kaldera::reg {

// Result codes, with their Windows values.
inline constexpr LONG ERROR_SUCCESS = 0;
inline constexpr LONG ERROR_FILE_NOT_FOUND = 2;  // no such key or value
inline constexpr LONG ERROR_ACCESS_DENIED = 5;  // handle lacks the right, read-only database, key has subkeys
inline constexpr LONG ERROR_INVALID_HANDLE = 6;       // the Key is not open
inline constexpr LONG ERROR_INVALID_PARAMETER = 87;   // bad path, name, type or data
inline constexpr LONG ERROR_MORE_DATA = 234;          // the caller's buffer is too small
inline constexpr LONG ERROR_NO_MORE_ITEMS = 259;      // enumeration index past the end
inline constexpr LONG ERROR_BADDB = 1009;             // the database is corrupt or not a registry
inline constexpr LONG ERROR_CANTREAD = 1012;          // the database could not be read
inline constexpr LONG ERROR_CANTWRITE = 1013;         // the database could not be written
inline constexpr LONG ERROR_KEY_DELETED = 1018;       // the open key was deleted
inline constexpr LONG ERROR_UNSUPPORTED_TYPE = 1630;  // a typed getter met a value of another type

// Value types, with their Windows values. Other type numbers are stored and returned as raw bytes.
inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_EXPAND_SZ = 2;
inline constexpr DWORD REG_BINARY = 3;
inline constexpr DWORD REG_DWORD = 4;
inline constexpr DWORD REG_MULTI_SZ = 7;
inline constexpr DWORD REG_QWORD = 11;

// Access rights, with their Windows values.
using REGSAM = DWORD;
inline constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
inline constexpr REGSAM KEY_SET_VALUE = 0x0002;
inline constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr REGSAM KEY_NOTIFY = 0x0010;
inline constexpr REGSAM KEY_READ = 0x20019;
inline constexpr REGSAM KEY_WRITE = 0x20006;
inline constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

// What Create did.
inline constexpr DWORD REG_CREATED_NEW_KEY = 1;
inline constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// Longest key name part in bytes.
inline constexpr std::size_t kMaxKeyNameLength = 255;

enum class Root { LocalMachine, ClassesRoot };
inline constexpr Root HKEY_LOCAL_MACHINE = Root::LocalMachine;
inline constexpr Root HKEY_CLASSES_ROOT = Root::ClassesRoot;

// A typed value as stored.
struct Value {
    DWORD type = REG_NONE;
    std::vector<BYTE> data;

    friend bool operator==(const Value&, const Value&) = default;
};

struct NamedValue {
    std::string name;
    Value value;
};

struct KeyInfo {
    DWORD subkeys = 0;
    DWORD max_subkey_name_length = 0;  // bytes, without terminator
    DWORD values = 0;
    DWORD max_value_name_length = 0;  // bytes, without terminator
    DWORD max_value_data_length = 0;  // bytes as QueryValue's buffer form returns them
};

namespace detail {
class Database;
}

// An open key. Move-only; closing (or destroying) it never fails.
class Key {
public:
    Key() = default;
    ~Key() = default;
    // A moved-from Key is closed.
    Key(Key&& other) noexcept;
    Key& operator=(Key&& other) noexcept;
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;

    bool IsOpen() const { return id_ != 0; }
    explicit operator bool() const { return IsOpen(); }
    void Close();
    REGSAM Access() const { return access_; }
    // The full path with the stored case of every part, e.g. "HKEY_LOCAL_MACHINE\SOFTWARE\Classes\x";
    // keys reached through HKEY_CLASSES_ROOT show their HKEY_LOCAL_MACHINE path. "" when not open.
    const std::string& Path() const { return path_; }

    // Opens an existing key. On failure *this is left closed.
    [[nodiscard]] LONG Open(Root root, std::string_view sub_key, REGSAM access = KEY_READ);
    [[nodiscard]] LONG Open(const Key& parent, std::string_view sub_key, REGSAM access = KEY_READ);
    // Opens a key, creating it and any missing parents first (parent needs KEY_CREATE_SUB_KEY when
    // something is to be created). `disposition` (optional) gets REG_CREATED_NEW_KEY or
    // REG_OPENED_EXISTING_KEY.
    [[nodiscard]] LONG Create(Root root, std::string_view sub_key, REGSAM access = KEY_ALL_ACCESS,
                              DWORD* disposition = nullptr);
    [[nodiscard]] LONG Create(const Key& parent, std::string_view sub_key, REGSAM access = KEY_ALL_ACCESS,
                              DWORD* disposition = nullptr);

    // --- values ("" is the default value) ---
    [[nodiscard]] LONG QueryValue(std::string_view name, Value& value) const;
    // Buffer form: `type` and `data` may be null; `size` (bytes) is in/out and may be null only when
    // `data` is. Strings come with their terminating zero (REG_SZ, REG_EXPAND_SZ). A short buffer gives
    // ERROR_MORE_DATA with the size needed in *size.
    [[nodiscard]] LONG QueryValue(std::string_view name, DWORD* type, void* data, DWORD* size) const;
    [[nodiscard]] LONG SetValue(std::string_view name, DWORD type, const void* data, std::size_t size);
    [[nodiscard]] LONG SetValue(std::string_view name, const Value& value);
    [[nodiscard]] LONG DeleteValue(std::string_view name);

    // Typed getters: ERROR_UNSUPPORTED_TYPE when the value has another type. GetString takes REG_SZ and
    // REG_EXPAND_SZ (unexpanded) and stops at an embedded zero.
    [[nodiscard]] LONG GetString(std::string_view name, std::string& out) const;
    [[nodiscard]] LONG GetDword(std::string_view name, DWORD& out) const;
    [[nodiscard]] LONG GetMultiString(std::string_view name, std::vector<std::string>& out) const;
    [[nodiscard]] LONG GetBinary(std::string_view name, std::vector<BYTE>& out) const;
    // Typed setters. A REG_MULTI_SZ element that is empty or holds a zero cannot be stored faithfully:
    // ERROR_INVALID_PARAMETER. `type` of SetString is REG_SZ or REG_EXPAND_SZ.
    [[nodiscard]] LONG SetString(std::string_view name, std::string_view value, DWORD type = REG_SZ);
    [[nodiscard]] LONG SetDword(std::string_view name, DWORD value);
    [[nodiscard]] LONG SetMultiString(std::string_view name, const std::vector<std::string>& values);
    [[nodiscard]] LONG SetBinary(std::string_view name, const void* data, std::size_t size);

    // Reads with a built-in default: the default whenever the typed getter fails for any reason.
    std::string StringOr(std::string_view name, std::string_view fallback) const;
    DWORD DwordOr(std::string_view name, DWORD fallback) const;

    // --- enumeration ---
    [[nodiscard]] LONG EnumKey(DWORD index, std::string& name) const;
    [[nodiscard]] LONG EnumValue(DWORD index, std::string& name, Value* value = nullptr) const;
    [[nodiscard]] LONG QueryInfo(KeyInfo& info) const;
    // Every subkey name / every value, read in one transaction (a consistent snapshot), in
    // enumeration order.
    [[nodiscard]] LONG SubKeyNames(std::vector<std::string>& names) const;
    [[nodiscard]] LONG Values(std::vector<NamedValue>& values) const;

    // --- deleting keys (needs KEY_CREATE_SUB_KEY on this key) ---
    // Deletes the subkey with its values; ERROR_ACCESS_DENIED when it has subkeys of its own.
    // An empty sub_key is ERROR_INVALID_PARAMETER (a key never deletes itself through DeleteKey).
    [[nodiscard]] LONG DeleteKey(std::string_view sub_key);
    // Deletes the subkey with everything under it. An empty sub_key deletes every value and subkey of
    // this key but keeps the key itself. The root key cannot be deleted (ERROR_ACCESS_DENIED).
    [[nodiscard]] LONG DeleteTree(std::string_view sub_key);

private:
    // Opens (or with `create` makes) the key `parts` below the key `base_id` of `db`.
    LONG OpenFrom(std::shared_ptr<detail::Database> db, std::int64_t base_id, const std::string& base_path,
                  const std::vector<std::string_view>& parts, REGSAM access, bool create, DWORD* disposition);
    LONG Check(REGSAM needed) const;

    std::shared_ptr<detail::Database> db_;
    std::int64_t id_ = 0;
    REGSAM access_ = 0;
    std::string path_;
};

// The text of a result code, for messages ("The system cannot find the file specified." style).
const char* ErrorText(LONG code);

// The name of a value type ("REG_SZ", ...); "REG_0x<hex>" style for other numbers is left to callers:
// returns "" for an unknown type.
const char* TypeName(DWORD type);

// Expands %NAME% and $NAME / ${NAME} from the environment. Unknown or unterminated references are kept
// as written; "%%" and "$$" stay as they are.
std::string ExpandEnvironmentStrings(std::string_view text);

}  // namespace kaldera::reg
