// Registration scripts as data: the keys and values a COM server writes into the registry when it
// registers, and removes when it unregisters.
//
// Rules:
//   - Register: a ForceRemove key is first deleted with its whole subtree, then created; other keys are
//     created or opened. Every value of the script is set (an existing value is overwritten).
//   - Unregister: a NoRemove key is kept (its script subkeys are processed, its named values are deleted
//     unless marked NoRemove, its default value stays); any other key is deleted with its whole subtree,
//     whatever else was written below it. Missing keys are not an error.
//   - %NAME% in key names and string values is replaced from the replacements (MODULE: the module's
//     path); "%%" is a literal '%'. An unknown name fails the whole script with E_INVALIDARG before
//     anything is written.
//   - A key name is one path part (no '\').
#pragma once

#include <map>
#include <string>
#include <variant>
#include <vector>

#include "platform/base/wintypes.h"
#include "platform/com/guid.h"
#include "platform/com/hresult.h"
#include "platform/registry/registry.h"

namespace kaldera::com {

enum class RegFlag : std::uint8_t { None, NoRemove, ForceRemove };

struct RegScriptValue {
    std::string name;                       // "" is the key's default value
    std::variant<std::string, DWORD> data;  // REG_SZ or REG_DWORD
    RegFlag flag = RegFlag::None;
};

struct RegScriptKey {
    std::string name;
    RegFlag flag = RegFlag::None;
    std::vector<RegScriptValue> values;
    std::vector<RegScriptKey> subkeys;
};

struct RegScriptRoot {
    reg::Root root;
    std::vector<RegScriptKey> keys;
};

struct RegScript {
    std::vector<RegScriptRoot> roots;
};

using RegReplacements = std::map<std::string, std::string>;

[[nodiscard]] HRESULT RegisterScript(const RegScript& script, const RegReplacements& replacements) noexcept;
[[nodiscard]] HRESULT UnregisterScript(const RegScript& script, const RegReplacements& replacements) noexcept;

// Builders for the usual shapes.
// A key with a default string value (none when `default_value` is empty and `keep_empty_default` false).
RegScriptKey RegKey(std::string name, std::string default_value = {}, RegFlag flag = RegFlag::None);
// ProgID keys of a class: HKCR\<progid> = description, CLSID = {clsid}.
// With a `current_version`, also CurVer = it (the version-independent ProgID).
RegScriptKey ProgIdKey(const std::string& progid, const std::string& description,
                       const std::string& clsid_text, const std::string& current_version = {});

// The usual script of an in-process class: HKCR\<progid>.1 and HKCR\<progid> (with CurVer), and
// HKCR\CLSID\{clsid} (ForceRemove; under the NoRemove CLSID key) with ProgID,
// VersionIndependentProgID, InprocServer32 = %MODULE% and its ThreadingModel. `progid` is the
// version-independent ProgID; an empty one registers no ProgID keys.
struct InprocClass {
    CLSID clsid;
    std::string description;
    std::string progid;
    std::string threading_model = "Both";
};
RegScript InprocClassScript(const InprocClass& cls);

}  // namespace kaldera::com
