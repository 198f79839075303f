/*
 * Turns a RegScript into registry writes and deletions. Both entry points first resolve the whole
 * script into a copy with every %NAME% replaced and every key name checked, so a bad reference
 * fails with E_INVALIDARG before the registry is touched. RegisterKey or UnregisterKey then walks
 * each root's keys depth first, opening each subkey below its parent's handle. The builders at the
 * end only assemble RegScriptKey trees and write nothing.
 */
#include "platform/com/regscript.h"

#include "platform/com/activation.h"
#include "platform/com/dispatch.h"

namespace kaldera::com {
namespace {

// Replaces %NAME% from `replacements`; false for an unknown or unterminated reference.
bool Substitute(const std::string& text, const RegReplacements& replacements, std::string& out) {
    // Scans left to right, and a '%' opens a reference that runs to the next '%'. For example
    // "a%MODULE%b" gives MODULE's text between a and b, "100%%" gives "100%", and "%MODULE" has no
    // closing '%' and fails.
    out.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        const std::size_t end = text.find('%', i + 1);
        if (end == std::string::npos) {
            return false;
        }
        // Two adjacent '%' (an empty name) stand for one literal '%'.
        if (end == i + 1) {
            out.push_back('%');
        } else {
            auto it = replacements.find(text.substr(i + 1, end - i - 1));
            if (it == replacements.end()) {
                return false;
            }
            out += it->second;
        }
        // Jumps to the closing '%', and the loop's ++i then steps past it.
        i = end;
    }
    return true;
}

// The script with every substitution done, so errors surface before anything is written.
bool Resolve(const RegScriptKey& key, const RegReplacements& r, RegScriptKey& out) {
    out.flag = key.flag;
    // The name is checked after substitution, so an empty name fails, and so does a '\' that came
    // in through a replacement. Each key stays exactly one path part below its parent.
    if (!Substitute(key.name, r, out.name) || out.name.empty() || out.name.find('\\') != std::string::npos) {
        return false;
    }
    out.values.clear();
    for (const auto& v : key.values) {
        // The flag and data are copied unchanged. Only string data goes through substitution
        // below, so a DWORD stays as it is.
        RegScriptValue resolved{{}, v.data, v.flag};
        if (!Substitute(v.name, r, resolved.name)) {
            return false;
        }
        if (const auto* text = std::get_if<std::string>(&v.data)) {
            std::string value;
            if (!Substitute(*text, r, value)) {
                return false;
            }
            resolved.data = std::move(value);
        }
        out.values.push_back(std::move(resolved));
    }
    out.subkeys.clear();
    for (const auto& sub : key.subkeys) {
        RegScriptKey resolved;
        if (!Resolve(sub, r, resolved)) {
            return false;
        }
        out.subkeys.push_back(std::move(resolved));
    }
    return true;
}

// Appends to out.roots without clearing it; both callers pass a freshly constructed RegScript.
bool Resolve(const RegScript& script, const RegReplacements& r, RegScript& out) {
    for (const auto& root : script.roots) {
        RegScriptRoot resolved{root.root, {}};
        for (const auto& key : root.keys) {
            RegScriptKey k;
            if (!Resolve(key, r, k)) {
                return false;
            }
            resolved.keys.push_back(std::move(k));
        }
        out.roots.push_back(std::move(resolved));
    }
    return true;
}

// Maps the registry's Win32-style code to an HRESULT, with success as S_OK.
HRESULT FromRegistry(LONG code) {
    return code == reg::ERROR_SUCCESS ? S_OK : HresultFromWin32(code);
}

// Deletes `name` below `parent` (a root or an open key) with everything under it.
template <class Parent>
LONG DeleteSubtree(const Parent& parent, const std::string& name) {
    // Opening the parent with an empty subkey name yields a KEY_ALL_ACCESS handle on the parent
    // itself, which DeleteTree is called on. An open failure is returned as is.
    reg::Key holder;  // a writable handle on the parent itself
    const LONG rc = holder.Open(parent, "", reg::KEY_ALL_ACCESS);
    return rc == reg::ERROR_SUCCESS ? holder.DeleteTree(name) : rc;
}

template <class Parent>
HRESULT RegisterKey(const Parent& parent, const RegScriptKey& key) {
    // The key and its subtree are deleted before being recreated, so anything left from an earlier
    // registration disappears. A key that does not exist yet is not an error.
    if (key.flag == RegFlag::ForceRemove) {
        const LONG rc = DeleteSubtree(parent, key.name);
        if (rc != reg::ERROR_SUCCESS && rc != reg::ERROR_FILE_NOT_FOUND) {
            return FromRegistry(rc);
        }
    }
    reg::Key k;
    // Create also opens a key that already exists, which is why registering twice succeeds.
    HRESULT hr = FromRegistry(k.Create(parent, key.name, reg::KEY_ALL_ACCESS));
    if (FAILED(hr)) {
        return hr;
    }
    for (const auto& v : key.values) {
        LONG rc;
        // The stored type follows the variant alternative: SetString for string data, SetDword for
        // a DWORD. A value's flag plays no part in registering.
        if (const auto* text = std::get_if<std::string>(&v.data)) {
            rc = k.SetString(v.name, *text);
        } else {
            rc = k.SetDword(v.name, std::get<DWORD>(v.data));
        }
        if (FAILED(hr = FromRegistry(rc))) {
            return hr;
        }
    }
    for (const auto& sub : key.subkeys) {
        // Subkeys are created below k, so Parent is a reg::Root at the top and a reg::Key further
        // down. The first failure stops the walk and leaves earlier writes in place.
        if (FAILED(hr = RegisterKey(k, sub))) {
            return hr;
        }
    }
    return S_OK;
}

template <class Parent>
HRESULT UnregisterKey(const Parent& parent, const RegScriptKey& key) {
    reg::Key k;
    LONG rc = k.Open(parent, key.name, reg::KEY_ALL_ACCESS);
    // A key that is already gone counts as unregistered.
    if (rc == reg::ERROR_FILE_NOT_FOUND) {
        return S_OK;
    }
    if (rc != reg::ERROR_SUCCESS) {
        return FromRegistry(rc);
    }
    // The key itself survives. Its script subkeys are unregistered first, then its named values
    // are deleted unless they are NoRemove. The default value (empty name) and anything not in the
    // script stay.
    if (key.flag == RegFlag::NoRemove) {
        for (const auto& sub : key.subkeys) {
            const HRESULT hr = UnregisterKey(k, sub);
            if (FAILED(hr)) {
                return hr;
            }
        }
        for (const auto& v : key.values) {
            if (!v.name.empty() && v.flag != RegFlag::NoRemove) {
                rc = k.DeleteValue(v.name);
                if (rc != reg::ERROR_SUCCESS && rc != reg::ERROR_FILE_NOT_FOUND) {
                    return FromRegistry(rc);
                }
            }
        }
        return S_OK;
    }
    // Any other flag, ForceRemove included, deletes the whole subtree. k is closed first so this
    // function holds no handle on the key while it is deleted.
    k.Close();
    rc = DeleteSubtree(parent, key.name);
    return rc == reg::ERROR_FILE_NOT_FOUND ? S_OK : FromRegistry(rc);
}

}  // namespace

// Resolving up front means a bad reference writes nothing. After that, the first failing top-level
// key ends registration, with earlier keys already written. Exceptions become an HRESULT because
// the function is noexcept.
HRESULT RegisterScript(const RegScript& script, const RegReplacements& replacements) noexcept {
    try {
        RegScript resolved;
        if (!Resolve(script, replacements, resolved)) {
            return E_INVALIDARG;
        }
        for (const auto& root : resolved.roots) {
            for (const auto& key : root.keys) {
                const HRESULT hr = RegisterKey(root.root, key);
                if (FAILED(hr)) {
                    return hr;
                }
            }
        }
        return S_OK;
    } catch (...) {
        return detail::HresultFromCurrentException();
    }
}

HRESULT UnregisterScript(const RegScript& script, const RegReplacements& replacements) noexcept {
    try {
        RegScript resolved;
        if (!Resolve(script, replacements, resolved)) {
            return E_INVALIDARG;
        }
        // Every key is attempted; the first failure is reported.
        HRESULT first = S_OK;
        for (const auto& root : resolved.roots) {
            for (const auto& key : root.keys) {
                const HRESULT hr = UnregisterKey(root.root, key);
                if (FAILED(hr) && SUCCEEDED(first)) {
                    first = hr;
                }
            }
        }
        return first;
    } catch (...) {
        return detail::HresultFromCurrentException();
    }
}

// An empty default_value adds no value at all, so the key gets no default string.
RegScriptKey RegKey(std::string name, std::string default_value, RegFlag flag) {
    RegScriptKey key{std::move(name), flag, {}, {}};
    if (!default_value.empty()) {
        key.values.push_back({"", std::move(default_value), RegFlag::None});
    }
    return key;
}

RegScriptKey ProgIdKey(const std::string& progid, const std::string& description,
                       const std::string& clsid_text, const std::string& current_version) {
    RegScriptKey key = RegKey(progid, description);
    key.subkeys.push_back(RegKey("CLSID", clsid_text));
    if (!current_version.empty()) {
        key.subkeys.push_back(RegKey("CurVer", current_version));
    }
    return key;
}

// For a progid "A.B" this yields HKCR\A.B.1 and HKCR\A.B, whose CurVer names A.B.1. It also yields
// HKCR\CLSID\{clsid} with ProgID = A.B.1 and VersionIndependentProgID = A.B.
RegScript InprocClassScript(const InprocClass& cls) {
    const std::string clsid = GuidToString(cls.clsid);
    RegScriptRoot root{reg::HKEY_CLASSES_ROOT, {}};
    RegScriptKey clsid_key = RegKey(clsid, cls.description, RegFlag::ForceRemove);
    if (!cls.progid.empty()) {
        const std::string versioned = cls.progid + ".1";
        root.keys.push_back(ProgIdKey(versioned, cls.description, clsid));
        root.keys.push_back(ProgIdKey(cls.progid, cls.description, clsid, versioned));
        clsid_key.subkeys.push_back(RegKey("ProgID", versioned));
        clsid_key.subkeys.push_back(RegKey("VersionIndependentProgID", cls.progid));
    }
    // %MODULE% stays literal here and is replaced from the caller's replacements when the script
    // is registered.
    RegScriptKey server = RegKey("InprocServer32", "%MODULE%");
    server.values.push_back({"ThreadingModel", cls.threading_model, RegFlag::None});
    clsid_key.subkeys.push_back(std::move(server));
    // Because the CLSID key is NoRemove, unregistering deletes only the ForceRemove {clsid} key
    // below it and keeps HKCR\CLSID.
    RegScriptKey all = RegKey("CLSID", {}, RegFlag::NoRemove);
    all.subkeys.push_back(std::move(clsid_key));
    root.keys.push_back(std::move(all));
    return RegScript{{std::move(root)}};
}

}  // namespace kaldera::com
