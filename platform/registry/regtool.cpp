/*
 * Implements the command-line registry tool. Run gathers everything one Tool run prints into a
 * string stream and writes it to the real output at the end. Tool::Run parses the arguments into a
 * Command and dispatches to query, add, delete or export. Query and export go through Walk, which
 * snapshots each key's values and subkey names before visiting it. Query prints a column listing,
 * while export builds a quoted text format with ExportValue and Quoted. Registry errors end with
 * kExitFailed and bad usage with kExitUsage, with messages on the error stream.
 */
#include "platform/registry/regtool.h"

#include "platform/base/admin_group.h"
#include "platform/base/integer_text.h"
#include "platform/base/replace_file.h"
#include "platform/process/unique_fd.h"
#include "platform/registry/names.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <ostream>
#include <sstream>

namespace kaldera::reg::tool {
namespace {

// Printed for the help verbs and after every usage error.
constexpr const char* kUsage =
    "Usage:\n"
    "  kaldera-reg query  KEY [/v NAME | /ve] [/s]\n"
    "  kaldera-reg add    KEY [/v NAME | /ve] [/t TYPE] [/d DATA]... [/f]\n"
    "  kaldera-reg delete KEY [/v NAME | /ve | /va] [/f]\n"
    "  kaldera-reg export KEY [FILE]\n"
    "\n"
    "KEY     HKLM\\path or HKCR\\path (also HKEY_LOCAL_MACHINE, HKEY_CLASSES_ROOT; '/' works as '\\').\n"
    "/v      the value NAME; /ve the default (unnamed) value; /va (delete) every value of KEY.\n"
    "/s      (query) KEY and every key under it.\n"
    "/t      REG_SZ (default), REG_EXPAND_SZ, REG_DWORD (decimal or 0x hex), REG_BINARY (hex digits),\n"
    "        REG_MULTI_SZ (strings separated by \\0, or one /d per string).\n"
    "/f      (delete) delete KEY with every key under it; (add) accepted, nothing is ever asked.\n"
    "FILE    export destination; standard output when missing or \"-\".\n"
    "Options may also start with '-'. Exit status: 0 done, 1 the registry refused, 2 bad usage.\n";

// Lowers the text byte by byte, passing the unsigned value to std::tolower as that function
// requires; used for verbs, options, type names and root names.
std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

// "/x" or "-x" (any case) to "x"; nullopt for an argument that is not an option.
std::optional<std::string> OptionName(std::string_view arg) {
    // A lone "/" or "-" is not an option, so Parse reports it as an unexpected argument.
    if (arg.size() < 2 || (arg[0] != '/' && arg[0] != '-')) {
        return std::nullopt;
    }
    return Lower(arg.substr(1));
}

std::optional<DWORD> ParseType(std::string_view text) {
    const std::string lower = Lower(text);
    // Only the five types add accepts are tried. TypeName supplies their names, compared without
    // case, so "reg_dword" gives REG_DWORD.
    for (DWORD type : {REG_SZ, REG_EXPAND_SZ, REG_BINARY, REG_DWORD, REG_MULTI_SZ}) {
        if (lower == Lower(TypeName(type))) {
            return type;
        }
    }
    return std::nullopt;
}

// Two hex digits per byte, joined by separator: {0, 0xFF} gives "00FF" with "" and upper case, or
// "00,ff" with "," and lower case.
std::string HexBytes(const std::vector<BYTE>& data, const char* separator, bool upper) {
    std::string out;
    char buffer[4];
    for (std::size_t i = 0; i < data.size(); ++i) {
        if (i != 0) {
            out += separator;
        }
        std::snprintf(buffer, sizeof buffer, upper ? "%02X" : "%02x", data[i]);
        out += buffer;
    }
    return out;
}

// Splits at zero bytes and stops at the first empty string or at the end, so a missing final zero
// still yields the last string: "a\0b" gives {a, b}, and "a\0\0b" gives {a}.
std::vector<std::string> MultiStrings(const std::vector<BYTE>& data) {
    std::vector<std::string> strings;
    auto it = data.begin();
    while (it != data.end() && *it != 0) {
        const auto zero = std::find(it, data.end(), BYTE{0});
        strings.emplace_back(it, zero);
        it = zero == data.end() ? zero : zero + 1;
    }
    return strings;
}

std::string StringData(const std::vector<BYTE>& data) {
    return std::string(data.begin(), data.end());
}

// Reads the bytes from last to first, so the first byte is the lowest: {0x10, 0x0E, 0, 0} gives
// 0x0E10. Callers pass only 4- or 8-byte data.
std::uint64_t LittleEndian(const std::vector<BYTE>& data) {
    std::uint64_t value = 0;
    for (std::size_t i = data.size(); i-- > 0;) {
        value = value << 8 | data[i];
    }
    return value;
}

// The data column of `query`.
std::string QueryText(const Value& value) {
    char buffer[32];
    // Strings are shown as stored, DWORD and QWORD as 0x hex, and multi-strings joined with a
    // literal \0. Anything else, including a DWORD or QWORD of the wrong size, falls through to
    // uppercase hex with no separator.
    switch (value.type) {
        case REG_SZ:
        case REG_EXPAND_SZ:
            return StringData(value.data);
        case REG_DWORD:
        case REG_QWORD:
            if (value.data.size() == (value.type == REG_DWORD ? 4u : 8u)) {
                std::snprintf(buffer, sizeof buffer, "0x%llx",
                              static_cast<unsigned long long>(LittleEndian(value.data)));
                return buffer;
            }
            break;
        case REG_MULTI_SZ: {
            std::string out;
            for (const std::string& s : MultiStrings(value.data)) {
                out += out.empty() ? "" : "\\0";
                out += s;
            }
            return out;
        }
        default:
            break;
    }
    return HexBytes(value.data, "", true);
}

std::string TypeText(DWORD type) {
    const char* name = TypeName(type);
    // TypeName gives an empty name for a type it does not know; such a type prints as REG_0x
    // followed by its number in hex.
    if (*name != '\0') {
        return name;
    }
    char buffer[24];
    std::snprintf(buffer, sizeof buffer, "REG_0x%X", type);
    return buffer;
}

void PrintValue(const std::string& name, const Value& value, std::ostream& out) {
    // Columns are separated by four spaces, and the empty name shows as (Default).
    out << "    " << (name.empty() ? "(Default)" : name) << "    " << TypeText(value.type) << "    "
        << QueryText(value) << '\n';
}

// A quoted string of the export text: backslash, quote and control bytes escaped.
std::string Quoted(std::string_view text) {
    std::string out = "\"";
    char buffer[8];
    for (const char c : text) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                // Other control bytes and DEL become \xNN. Bytes from 0x80 up are copied
                // unchanged, so UTF-8 text stays as it is.
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
                    std::snprintf(buffer, sizeof buffer, "\\x%02x", static_cast<unsigned char>(c));
                    out += buffer;
                } else {
                    out += c;
                }
        }
    }
    return out + "\"";
}

std::string ExportValue(const Value& value) {
    char buffer[32];
    switch (value.type) {
        case REG_SZ:
            // A string with a zero byte inside is not quoted but falls through to the hex(type)
            // form. So do a DWORD of the wrong size and every type without its own case.
            if (std::find(value.data.begin(), value.data.end(), BYTE{0}) == value.data.end()) {
                return Quoted(StringData(value.data));
            }
            break;
        case REG_EXPAND_SZ:
            if (std::find(value.data.begin(), value.data.end(), BYTE{0}) == value.data.end()) {
                return "expand:" + Quoted(StringData(value.data));
            }
            break;
        case REG_DWORD:
            if (value.data.size() == 4) {
                // %08llx pads to eight digits: 3600 gives dword:00000e10.
                std::snprintf(buffer, sizeof buffer, "dword:%08llx",
                              static_cast<unsigned long long>(LittleEndian(value.data)));
                return buffer;
            }
            break;
        case REG_MULTI_SZ: {
            std::string out = "multi:";
            const auto strings = MultiStrings(value.data);
            for (std::size_t i = 0; i < strings.size(); ++i) {
                out += (i == 0 ? "" : ",") + Quoted(strings[i]);
            }
            return out;
        }
        case REG_BINARY:
            return "hex:" + HexBytes(value.data, ",", false);
        default:
            break;
    }
    // The type number in lowercase hex, then the data as comma-separated lowercase byte pairs.
    std::snprintf(buffer, sizeof buffer, "hex(%x):", value.type);
    return buffer + HexBytes(value.data, ",", false);
}

// Visits `key` and, with `recurse`, every key below it, depth first in enumeration order.
template <class Visit>
LONG Walk(const Key& key, bool recurse, Visit& visit) {
    // Values and subkey names are both read before visit is called, so a failure of either ends
    // the walk and visit is not called for that key. A subkey that vanished between the listing
    // and its open is skipped. Any other error ends the whole walk and is returned.
    std::vector<NamedValue> values;
    std::vector<std::string> subkeys;
    LONG result = key.Values(values);
    if (result == ERROR_SUCCESS) {
        result = key.SubKeyNames(subkeys);
    }
    if (result != ERROR_SUCCESS) {
        return result;
    }
    visit(key, values, subkeys);
    if (!recurse) {
        return ERROR_SUCCESS;
    }
    for (const std::string& name : subkeys) {
        Key sub;
        // Subkeys are opened with KEY_READ only, whatever access the starting key has.
        result = sub.Open(key, name, KEY_READ);
        if (result == ERROR_FILE_NOT_FOUND) {
            continue;  // deleted meanwhile by someone else
        }
        if (result == ERROR_SUCCESS) {
            result = Walk(sub, true, visit);
        }
        if (result != ERROR_SUCCESS) {
            return result;
        }
    }
    return ERROR_SUCCESS;
}

// The parsed command line of one command.
struct Command {
    std::string verb;
    // Set by ParseKeyPath from KEY together with sub_key; key_text keeps the argument as typed,
    // for messages.
    Root root = Root::LocalMachine;
    std::string sub_key;
    std::string key_text;
    std::optional<std::string> value_name;  // /v NAME or /ve ("")
    bool all_values = false;                // /va
    bool recurse = false;                   // /s
    bool force = false;                     // /f
    std::optional<DWORD> type;              // /t
    std::vector<std::string> data;          // /d, repeated
    std::optional<std::string> file;        // export destination
};

// Carries the two streams through one run: out_ receives listings and export text, and err_
// receives every message.
class Tool {
public:
    Tool(std::ostream& out, std::ostream& err) : out_(out), err_(err) {}

    int Run(const std::vector<std::string>& args) {
        if (args.empty()) {
            return Usage("no command given");
        }
        // Help words are recognised in any case before parsing. Parse has already refused unknown
        // verbs, so the last branch below can only be export.
        const std::string verb = Lower(args[0]);
        if (verb == "help" || verb == "/?" || verb == "-h" || verb == "--help" || verb == "-?") {
            out_ << kUsage;
            return kExitOk;
        }
        Command command;
        if (int status = Parse(args, command); status != kExitOk) {
            return status;
        }
        if (command.verb == "query") {
            return Query(command);
        }
        if (command.verb == "add") {
            return Add(command);
        }
        if (command.verb == "delete") {
            return Delete(command);
        }
        return Export(command);
    }

private:
    int Usage(const std::string& message) {
        err_ << "kaldera-reg: " << message << "\n" << kUsage;
        return kExitUsage;
    }

    // Names the command, the key as typed and, when given, the value label, then the reason.
    // Access denied for a user outside the administrators' group is explained as a group
    // membership matter. Other codes go through ErrorText with the number appended.
    int Failed(const Command& command, LONG code, const std::string& what = {}) {
        err_ << "kaldera-reg: " << command.verb << ' ' << command.key_text << (what.empty() ? "" : " ")
             << what << ": ";
        if (code == ERROR_ACCESS_DENIED && !InAdminGroup()) {
            // The registry is root's and the administrators' only: the fix is the group, not the key.
            const std::string group = AdminGroupName();
            err_ << "permission denied: join " << group << " (sudo adduser " << UserName() << ' ' << group
                 << ", then log in again): only root and its members may use the registry (" << code << ")\n";
        } else {
            err_ << ErrorText(code) << " (" << code << ")\n";
        }
        return kExitFailed;
    }

    // Looks up the effective user's name for the adduser hint; when the lookup fails, the
    // placeholder NAME is printed instead.
    static std::string UserName() {
        passwd entry{};
        passwd* found = nullptr;
        std::vector<char> buffer(16384);
        if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
            found != nullptr) {
            return found->pw_name;
        }
        return "NAME";
    }

    int Parse(const std::vector<std::string>& args, Command& command) {
        command.verb = Lower(args[0]);
        if (command.verb != "query" && command.verb != "add" && command.verb != "delete" &&
            command.verb != "export") {
            return Usage("unknown command \"" + args[0] + "\"");
        }
        if (args.size() < 2) {
            return Usage("no key given");
        }
        command.key_text = args[1];
        if (!ParseKeyPath(args[1], command.root, command.sub_key)) {
            return Usage("bad key \"" + args[1] + "\": it must start with HKLM or HKCR");
        }
        const std::string& verb = command.verb;
        if (verb == "export") {  // no options: an absolute FILE starts with '/'
            if (args.size() > 3) {
                return Usage("export takes KEY and at most one FILE");
            }
            if (args.size() == 3) {
                command.file = args[2];
            }
            return kExitOk;
        }
        // Every later argument must be an option. The arguments of /v, /t and /d are taken by
        // next, which moves i past them.
        for (std::size_t i = 2; i < args.size(); ++i) {
            const auto option = OptionName(args[i]);
            if (!option) {
                return Usage("unexpected argument \"" + args[i] + "\"");
            }
            // Copies the argument after the option into `into` and moves i onto it; returns false
            // when the option is the last argument.
            auto next = [&](std::string& into) {
                if (i + 1 >= args.size()) {
                    return false;
                }
                into = args[++i];
                return true;
            };
            std::string argument;
            if (*option == "v") {
                // /v, /ve and /va exclude one another, and a second /v is refused as well.
                if (command.value_name || command.all_values || !next(argument)) {
                    return Usage("/v needs one value name (and excludes /ve and /va)");
                }
                command.value_name = argument;
            } else if (*option == "ve") {
                if (command.value_name || command.all_values) {
                    return Usage("/ve excludes /v and /va");
                }
                command.value_name = "";
            } else if (*option == "va" && verb == "delete") {
                if (command.value_name) {
                    return Usage("/va excludes /v and /ve");
                }
                command.all_values = true;
            } else if (*option == "s" && verb == "query") {
                command.recurse = true;
            } else if (*option == "f" && (verb == "delete" || verb == "add")) {
                command.force = true;
            } else if (*option == "t" && verb == "add") {
                // The assignment inside the condition stores the parsed type. A second /t, a
                // missing argument or an unknown type name all end in the usage message.
                if (command.type || !next(argument) || !(command.type = ParseType(argument))) {
                    return Usage(
                        "/t needs one of REG_SZ, REG_EXPAND_SZ, REG_DWORD, REG_BINARY, REG_MULTI_SZ");
                }
            } else if (*option == "d" && verb == "add") {
                if (!next(argument)) {
                    return Usage("/d needs the data");
                }
                command.data.push_back(argument);
            } else {
                return Usage("option \"" + args[i] + "\" does not apply to " + verb);
            }
        }
        // These checks need the whole line: /s lists keys, not one value, and /t or /d without a
        // value name would have nothing to write to.
        if (command.recurse && command.value_name) {
            return Usage("/s excludes /v and /ve");
        }
        if (verb == "add" && !command.value_name && (command.type || !command.data.empty())) {
            return Usage("/t and /d need /v NAME or /ve");
        }
        return kExitOk;
    }

    int Query(const Command& command) {
        Key key;
        if (LONG result = key.Open(command.root, command.sub_key, KEY_READ); result != ERROR_SUCCESS) {
            return Failed(command, result);
        }
        if (command.value_name) {
            // Through the snapshot of all values, so that the name shows as stored.
            std::vector<NamedValue> values;
            if (LONG result = key.Values(values); result != ERROR_SUCCESS) {
                return Failed(command, result);
            }
            // Both sides are folded, so the stored name matches without regard to case and is
            // printed in its stored spelling.
            const std::string wanted = detail::FoldName(*command.value_name);
            const auto found = std::find_if(values.begin(), values.end(), [&](const NamedValue& value) {
                return detail::FoldName(value.name) == wanted;
            });
            if (found == values.end()) {
                return Failed(command, ERROR_FILE_NOT_FOUND, ValueLabel(*command.value_name));
            }
            out_ << key.Path() << '\n';
            PrintValue(found->name, found->value, out_);
            return kExitOk;
        }
        // first puts a blank line between key blocks but not before the first one.
        bool first = true;
        auto print = [&](const Key& at, const std::vector<NamedValue>& values,
                         const std::vector<std::string>& subkeys) {
            out_ << (first ? "" : "\n") << at.Path() << '\n';
            first = false;
            for (const NamedValue& value : values) {
                PrintValue(value.name, value.value, out_);
            }
            // Without /s the subkeys are listed by full path after the values; with /s each one
            // appears instead as its own block.
            if (!command.recurse && !subkeys.empty()) {
                out_ << '\n';
                for (const std::string& name : subkeys) {
                    out_ << at.Path() << '\\' << name << '\n';
                }
            }
        };
        if (LONG result = Walk(key, command.recurse, print); result != ERROR_SUCCESS) {
            return Failed(command, result);
        }
        return kExitOk;
    }

    int Add(const Command& command) {
        Value value;
        // The data is encoded before the key is created, so bad /t or /d data ends in a usage
        // error with nothing written. Without /v, add only creates the key.
        if (command.value_name) {
            // REG_SZ when /t is missing.
            value.type = command.type.value_or(REG_SZ);
            if (int status = Encode(command, value); status != kExitOk) {
                return status;
            }
        }
        Key key;
        if (LONG result = key.Create(command.root, command.sub_key, KEY_ALL_ACCESS);
            result != ERROR_SUCCESS) {
            return Failed(command, result);
        }
        if (command.value_name) {
            if (LONG result = key.SetValue(*command.value_name, value); result != ERROR_SUCCESS) {
                return Failed(command, result, ValueLabel(*command.value_name));
            }
        }
        return kExitOk;
    }

    // The bytes of /d for the value's type.
    int Encode(const Command& command, Value& value) {
        // Only REG_MULTI_SZ takes several /d. For the other types the first /d is the text, or an
        // empty text when /d is missing.
        if (command.data.size() > 1 && value.type != REG_MULTI_SZ) {
            return Usage("only REG_MULTI_SZ takes more than one /d");
        }
        const std::string text = command.data.empty() ? std::string() : command.data.front();
        switch (value.type) {
            case REG_SZ:
            case REG_EXPAND_SZ:
                value.data.assign(text.begin(), text.end());
                return kExitOk;
            case REG_DWORD: {
                DWORD number = 0;
                if (!ParseDword(text, number)) {
                    return Usage("REG_DWORD data must be a number from 0 to 4294967295 (decimal or 0x hex)");
                }
                // Stored little-endian, lowest byte first: 3600 gives {0x10, 0x0E, 0, 0}.
                value.data = {BYTE(number), BYTE(number >> 8), BYTE(number >> 16), BYTE(number >> 24)};
                return kExitOk;
            }
            case REG_BINARY:
                if (!ParseHex(text, value.data)) {
                    return Usage("REG_BINARY data must be pairs of hex digits");
                }
                return kExitOk;
            default: {  // REG_MULTI_SZ: every /d, each split at "\0"
                std::vector<std::string> strings;
                for (const std::string& arg : command.data) {
                    // A single empty /d means an empty list, which the closing push_back stores as
                    // one zero byte.
                    if (arg.empty() && command.data.size() == 1) {
                        break;  // an empty list
                    }
                    std::size_t start = 0;
                    for (;;) {
                        // The search text is the two characters backslash and 0, as typed on the
                        // command line: /d a\0bc gives a and bc. An empty piece, such as one left
                        // by a trailing separator, is refused.
                        const std::size_t stop = arg.find("\\0", start);
                        strings.push_back(arg.substr(start, stop - start));
                        if (strings.back().empty()) {
                            return Usage("REG_MULTI_SZ strings cannot be empty");
                        }
                        if (stop == std::string::npos) {
                            break;
                        }
                        // Skips both characters of the separator.
                        start = stop + 2;
                    }
                }
                // Each string is followed by a zero, and the list by one more: {a, bc} gives
                // a,0,b,c,0,0.
                for (const std::string& s : strings) {
                    value.data.insert(value.data.end(), s.begin(), s.end());
                    value.data.push_back(0);
                }
                value.data.push_back(0);
                return kExitOk;
            }
        }
    }

    int Delete(const Command& command) {
        // Deleting values needs the key itself, while deleting a key goes through its parent
        // below.
        if (command.value_name || command.all_values) {
            Key key;
            if (LONG result = key.Open(command.root, command.sub_key, KEY_ALL_ACCESS);
                result != ERROR_SUCCESS) {
                return Failed(command, result);
            }
            if (command.value_name) {
                if (LONG result = key.DeleteValue(*command.value_name); result != ERROR_SUCCESS) {
                    return Failed(command, result, ValueLabel(*command.value_name));
                }
                return kExitOk;
            }
            // The names are snapshotted first so that the deletes do not disturb an enumeration. A
            // value that is already gone is not an error.
            std::vector<NamedValue> values;
            if (LONG result = key.Values(values); result != ERROR_SUCCESS) {
                return Failed(command, result);
            }
            for (const NamedValue& value : values) {
                LONG result = key.DeleteValue(value.name);
                if (result != ERROR_SUCCESS && result != ERROR_FILE_NOT_FOUND) {
                    return Failed(command, result, ValueLabel(value.name));
                }
            }
            return kExitOk;
        }
        // A key is deleted through its parent.
        std::string parent_path, name = command.sub_key;
        while (!name.empty() && (name.back() == '\\' || name.back() == '/')) {
            name.pop_back();
        }
        const std::size_t last = name.find_last_of("\\/");
        if (last != std::string::npos) {
            parent_path = name.substr(0, last);
            name = name.substr(last + 1);
        }
        if (name.empty()) {
            return Usage("a root key cannot be deleted");
        }
        Key parent;
        if (LONG result = parent.Open(command.root, parent_path, KEY_ALL_ACCESS); result != ERROR_SUCCESS) {
            return Failed(command, result);
        }
        // /f deletes the whole tree. Without it, DeleteKey refuses a key that has subkeys with
        // ERROR_ACCESS_DENIED.
        const LONG result = command.force ? parent.DeleteTree(name) : parent.DeleteKey(name);
        // To tell that refusal apart from a real permission denial, the key is opened for reading
        // and asked for its first subkey. Only when one exists is the /f hint printed; otherwise
        // the denial goes through Failed.
        if (result == ERROR_ACCESS_DENIED && !command.force) {
            Key key;
            std::string subkey;
            if (key.Open(parent, name, KEY_READ) == ERROR_SUCCESS &&
                key.EnumKey(0, subkey) == ERROR_SUCCESS) {
                err_ << "kaldera-reg: delete " << command.key_text
                     << ": the key has subkeys; add /f to delete it with everything under it\n";
                return kExitFailed;
            }
        }
        return result == ERROR_SUCCESS ? kExitOk : Failed(command, result);
    }

    int Export(const Command& command) {
        Key key;
        if (LONG result = key.Open(command.root, command.sub_key, KEY_READ); result != ERROR_SUCCESS) {
            return Failed(command, result);
        }
        // With no FILE, or with "-", the text goes to out_, which Run collects and writes at the
        // end.
        if (!command.file || *command.file == "-") {
            const LONG result = ExportText(key, out_);
            return result == ERROR_SUCCESS ? kExitOk : Failed(command, result);
        }
        // The whole text first: a registry that fails leaves no file behind.
        std::ostringstream text;
        if (const LONG result = ExportText(key, text); result != ERROR_SUCCESS) {
            return Failed(command, result);
        }
        // A regular file of another user stays as it was: the new file would keep that user as its
        // owner, who would read the export whatever its mode (a file put in a shared folder under the
        // name root is to write, or one a link there leads to).
        struct stat info {};
        if (::stat(command.file->c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
            info.st_uid != ::geteuid()) {
            err_ << "kaldera-reg: export " << command.key_text << ": cannot write \"" << *command.file
                 << "\": the file belongs to another user, who could read the export; remove it first\n";
            return kExitFailed;
        }
        const std::string data = text.str();
        if (const int error = WriteExport(*command.file, data); error != 0) {
            err_ << "kaldera-reg: export " << command.key_text << ": cannot write \"" << *command.file
                 << "\": " << std::strerror(error) << "\n";
            return kExitFailed;
        }
        return kExitOk;
    }

    // Puts `data` in the file `path`; 0 or an errno value. Keys may hold passwords: a regular file is
    // its owner's only (0600, a new one and one replaced alike), and it is replaced whole, so a full
    // disk or a folder that takes no new file leaves the previous export as it was. A FIFO or a
    // device (a pipe to another program, /dev/stdout) holds nothing to lose: it is written in place
    // and keeps its mode.
    static int WriteExport(const std::string& path, const std::string& data) {
        struct stat info {};
        // A path that does not exist, or that names a regular file or a directory, goes through
        // ReplaceFile. Anything else, such as a FIFO or a device, is opened and written in place.
        if (::stat(path.c_str(), &info) != 0 || S_ISREG(info.st_mode) || S_ISDIR(info.st_mode)) {
            return ReplaceFile(path, [&](std::FILE* file) {
                return std::fwrite(data.data(), 1, data.size(), file) == data.size();
            });
        }
        process::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY));
        int error = fd ? 0 : errno;
        // Writes until every byte is out and retries after EINTR; any other errno stops the loop.
        for (std::size_t done = 0; error == 0 && done < data.size();) {
            const ssize_t wrote = ::write(fd.get(), data.data() + done, data.size() - done);
            if (wrote < 0 && errno != EINTR) {
                error = errno;
            } else if (wrote > 0) {
                done += static_cast<std::size_t>(wrote);
            }
        }
        // A failure of close is reported only when nothing failed earlier.
        if (fd && ::close(fd.release()) != 0 && error == 0) {
            error = errno;
        }
        return error;
    }

    // The label used in messages: (Default) for the empty name, otherwise value "NAME".
    static std::string ValueLabel(const std::string& name) {
        return name.empty() ? "(Default)" : "value \"" + name + "\"";
    }

    std::ostream& out_;
    std::ostream& err_;
};

}  // namespace

// Decimal, or hex after a 0x or 0X prefix followed by at least one more character: 0x10 gives 16.
// value is written only when ParseInteger accepts the rest.
bool ParseDword(std::string_view text, DWORD& value) {
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    const std::optional<DWORD> number = ParseInteger<DWORD>(text, base);
    if (!number) {
        return false;
    }
    value = *number;
    return true;
}

// Pairs of hex digits in either case, with spaces, commas or colons allowed between pairs but not
// inside one: "0a,FF" gives {0x0A, 0xFF}. "a b" and an odd number of digits both fail. bytes
// changes only on success.
bool ParseHex(std::string_view text, std::vector<BYTE>& bytes) {
    std::vector<BYTE> out;
    int high = -1;  // the first digit of a pair, waiting for its second
    for (const char c : text) {
        if (c == ' ' || c == ',' || c == ':') {
            if (high >= 0) {
                return false;  // a separator inside a pair
            }
            continue;
        }
        if (!std::isxdigit(static_cast<unsigned char>(c))) {
            return false;
        }
        const int digit = std::isdigit(static_cast<unsigned char>(c))
                              ? c - '0'
                              : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
        if (high < 0) {
            high = digit;
        } else {
            out.push_back(static_cast<BYTE>(high << 4 | digit));
            high = -1;
        }
    }
    if (high >= 0) {
        return false;
    }
    bytes = std::move(out);
    return true;
}

// The part before the first separator names the root, in short or long form and any case. The
// rest, possibly empty, is the sub-key as typed: hklm/Software/X gives LocalMachine and
// Software/X.
bool ParseKeyPath(std::string_view text, Root& root, std::string& sub_key) {
    const std::size_t split = text.find_first_of("\\/");
    const std::string name = Lower(text.substr(0, split));
    if (name == "hklm" || name == "hkey_local_machine") {
        root = Root::LocalMachine;
    } else if (name == "hkcr" || name == "hkey_classes_root") {
        root = Root::ClassesRoot;
    } else {
        return false;
    }
    sub_key = split == std::string_view::npos ? std::string() : std::string(text.substr(split + 1));
    return true;
}

// Writes a header line, then, for key and each key below it depth first, a blank line, the
// bracketed path and one NAME=DATA line per value, with @ for the default value.
LONG ExportText(const Key& key, std::ostream& out) {
    out << "Kaldera Registry Export 1\n";
    auto write = [&](const Key& at, const std::vector<NamedValue>& values, const std::vector<std::string>&) {
        out << "\n[" << at.Path() << "]\n";
        for (const NamedValue& value : values) {
            out << (value.name.empty() ? std::string("@") : Quoted(value.name)) << '='
                << ExportValue(value.value) << '\n';
        }
    };
    return Walk(key, true, write);
}

int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    // What the command prints is gathered and written at its end, so that a failure to write it is
    // seen with its cause: a redirection to a full disk or a closed pipe makes the run fail, never
    // succeed with the listing or the export lost.
    std::ostringstream printed;
    // The Tool writes into printed and never to out directly, while err is passed straight
    // through, so messages appear as they happen.
    const int status = Tool(printed, err).Run(args);
    const std::string text = printed.str();
    // errno is cleared first, so a stream failure without a system error prints no stale cause.
    errno = 0;
    if (!out.write(text.data(), static_cast<std::streamsize>(text.size())).flush()) {
        const int error = errno;
        err << "kaldera-reg: cannot write the output" << (error != 0 ? ": " : "")
            << (error != 0 ? std::strerror(error) : "") << "\n";
        // A failed write turns success into kExitFailed but keeps an earlier usage or failure
        // status.
        return status == kExitOk ? kExitFailed : status;
    }
    return status;
}

}  // namespace kaldera::reg::tool
