/*
 * Holds an in-memory copy of one service's Parameters registry values, keyed by name without
 * regard to ASCII case, with flags on each entry that record an unsaved change or deletion. Open
 * or Create checks the name and the service key, reads the values without holding the mutex, and
 * then installs the name and the map together. GetValue, SetValue and DeleteValue work only on the
 * map, converting between VARIANTs and registry form through ToVariant and ToRegistryValue. Save
 * writes changed entries, deletes deleted ones and clears their flags; Reload rereads the key and
 * discards unsaved work. Those five calls give E_UNEXPECTED while no service is open.
 */
#include "platform/com/outside/parameter_store.h"

#include <algorithm>
#include <cstring>

#include "platform/com/activation.h"

namespace kaldera::outside {
namespace {

// The result GetValue gives for a name that is missing or deleted.
constexpr HRESULT kNotFound = com::HresultFromWin32(reg::ERROR_FILE_NOT_FOUND);

// Registry success becomes S_OK; any other registry code is wrapped as an HRESULT.
HRESULT FromRegistry(LONG code) {
    return code == reg::ERROR_SUCCESS ? S_OK : com::HresultFromWin32(code);
}

// Only A to Z are folded, so bytes outside ASCII, including those of UTF-8 names, compare exactly.
char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// A service name is one key name.
bool ValidServiceName(const std::string& name) {
    // The name becomes one component of the registry path, so an empty name, one over the key-name
    // limit, or one holding a backslash or slash is refused; "bad\\name" gives E_INVALIDARG.
    return !name.empty() && name.size() <= reg::kMaxKeyNameLength &&
           name.find_first_of("\\/") == std::string::npos;
}

// A number in the registry's binary form (the host's little-endian bytes) under `type`.
template <typename Number>
HRESULT StoreNumber(reg::Value& out, DWORD type, Number value) {
    // The data size equals the number's size, 4 bytes for a DWORD and 8 for a ULONGLONG, which are
    // the sizes ToVariant demands when reading back.
    out.type = type;
    out.data.resize(sizeof value);
    std::memcpy(out.data.data(), &value, sizeof value);
    return S_OK;
}

// The registry form of a VARIANT value; DISP_E_TYPEMISMATCH for what has none.
HRESULT ToRegistryValue(const VARIANT& in, reg::Value& out) {
    com::Variant v;
    // VariantCopyInd follows a by-reference VARIANT, so late-bound callers passing VT_BYREF values
    // work; any copy failure is reported as a type mismatch.
    HRESULT hr = VariantCopyInd(&v, &in);
    if (FAILED(hr)) {
        return DISP_E_TYPEMISMATCH;
    }
    switch (v.vt) {
        case VT_BOOL:
            // Any nonzero VARIANT_BOOL is stored as 1, false as 0.
            return StoreNumber(out, reg::REG_DWORD, DWORD{v.boolVal ? 1u : 0u});
        case VT_I1:
        case VT_I2:
        case VT_I4:
        case VT_INT:
        case VT_UI1:
        case VT_UI2: {
            // Small signed and unsigned types widen to VT_I4, and the DWORD keeps its bit pattern:
            // -2 is stored as 0xFFFFFFFE.
            if (FAILED(hr = v.ChangeType(VT_I4))) {
                return hr;
            }
            return StoreNumber(out, reg::REG_DWORD, static_cast<DWORD>(v.lVal));
        }
        case VT_UI4:
        case VT_UINT:
            // Unsigned 32-bit values are stored unchanged, so 0xFFFFFFFE reads back as VT_I4 -2.
            return StoreNumber(out, reg::REG_DWORD, DWORD{v.ulVal});
        case VT_I8:
        case VT_UI8:
            // Both 64-bit kinds become REG_QWORD and always read back as VT_I8, so a VT_UI8 above
            // the signed range comes back negative.
            return StoreNumber(out, reg::REG_QWORD, ULONGLONG{v.ullVal});
        case VT_NULL:
        case VT_ERROR:
        case VT_DISPATCH:
        case VT_UNKNOWN:
            // Null, error and object values have no registry form and are refused.
            return DISP_E_TYPEMISMATCH;
        default: {
            // Any other type that converts to text is stored as a string, for example VT_R8 0.25
            // as REG_SZ "0.25"; a failed conversion's own result is returned.
            if (FAILED(hr = v.ChangeType(VT_BSTR))) {
                return hr;
            }
            const std::string text = com::BstrToUtf8(v.bstrVal);
            out.type = reg::REG_SZ;
            // The registry data is the UTF-8 bytes of the text, with no trailing zero added here.
            out.data.assign(text.begin(), text.end());
            return S_OK;
        }
    }
}

// Strings become VT_BSTR, a 4-byte REG_DWORD VT_I4 and an 8-byte REG_QWORD VT_I8; any other type,
// or a number of the wrong size, gives DISP_E_TYPEMISMATCH with `out` left untouched.
// REG_EXPAND_SZ text is returned without expansion.
HRESULT ToVariant(const reg::Value& value, VARIANT* out) {
    switch (value.type) {
        case reg::REG_SZ:
        case reg::REG_EXPAND_SZ: {
            std::string text(value.data.begin(), value.data.end());
            // Registry strings often end in a zero byte; cutting at the first zero drops it and
            // anything after it.
            text.resize(std::strlen(text.c_str()));  // stops at an embedded zero, as a string read does
            BSTR b = com::AllocBstrUtf8(text);
            if (!b) {
                return E_OUTOFMEMORY;
            }
            out->vt = VT_BSTR;
            out->bstrVal = b;
            return S_OK;
        }
        case reg::REG_DWORD:
            if (value.data.size() != 4) {
                return DISP_E_TYPEMISMATCH;
            }
            out->vt = VT_I4;
            std::memcpy(&out->lVal, value.data.data(), 4);
            return S_OK;
        case reg::REG_QWORD:
            if (value.data.size() != 8) {
                return DISP_E_TYPEMISMATCH;
            }
            out->vt = VT_I8;
            std::memcpy(&out->llVal, value.data.data(), 8);
            return S_OK;
        default:
            return DISP_E_TYPEMISMATCH;
    }
}

}  // namespace

// Two names that differ only in ASCII case are one key, so "logfile" finds "LogFile"; Entry::name
// keeps the spelling that was stored.
bool ServiceParameterStore::LessIgnoreCase::operator()(const std::string& a, const std::string& b) const {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](char x, char y) { return Lower(x) < Lower(y); });
}

// `out` is cleared first, so a failure leaves it empty or partly filled, never holding the old
// contents.
HRESULT ServiceParameterStore::ReadValues(const std::string& service, Map& out) {
    out.clear();
    reg::Key key;
    const LONG rc =
        key.Open(reg::HKEY_LOCAL_MACHINE, ServiceKeyPath(service) + "\\Parameters", reg::KEY_READ);
    // A service without a Parameters key opens as an empty store, unlike a missing service key,
    // which OpenService refuses.
    if (rc == reg::ERROR_FILE_NOT_FOUND) {
        return S_OK;  // no values yet; Save creates the key
    }
    if (rc != reg::ERROR_SUCCESS) {
        return FromRegistry(rc);
    }
    std::vector<reg::NamedValue> values;
    if (const LONG read = key.Values(values); read != reg::ERROR_SUCCESS) {
        return FromRegistry(read);
    }
    for (auto& v : values) {
        // Entries read from the registry start unflagged, so Save writes nothing back until they
        // are changed; if two names collide ignoring case, emplace keeps the first.
        out.emplace(v.name, Entry{v.name, std::move(v.value), false, false});
    }
    return S_OK;
}

// Open needs the service key to exist and otherwise gives REGDB_E_KEYMISSING; Create makes that
// key. The registry is read before the lock is taken, and the name and values are then replaced
// together, which discards unsaved changes of any service opened before.
HRESULT ServiceParameterStore::OpenService(BSTR serviceName, bool create) {
    try {
        const std::string service = com::BstrToUtf8(serviceName);
        if (!ValidServiceName(service)) {
            return E_INVALIDARG;
        }
        reg::Key key;
        // Only the service key is opened or created here; the Parameters key below it is created
        // by Save.
        const LONG rc = create ? key.Create(reg::HKEY_LOCAL_MACHINE, ServiceKeyPath(service), reg::KEY_READ)
                               : key.Open(reg::HKEY_LOCAL_MACHINE, ServiceKeyPath(service), reg::KEY_READ);
        if (rc == reg::ERROR_FILE_NOT_FOUND) {
            return REGDB_E_KEYMISSING;
        }
        if (rc != reg::ERROR_SUCCESS) {
            return FromRegistry(rc);
        }
        Map values;
        const HRESULT hr = ReadValues(service, values);
        if (FAILED(hr)) {
            return hr;
        }
        std::lock_guard lock(mutex_);
        service_ = service;
        values_ = std::move(values);
        return S_OK;
    } catch (...) {
        return com::detail::HresultFromCurrentException();
    }
}

HRESULT ServiceParameterStore::Open(BSTR serviceName) {
    return OpenService(serviceName, false);
}

HRESULT ServiceParameterStore::Create(BSTR serviceName) {
    return OpenService(serviceName, true);
}

HRESULT ServiceParameterStore::Close() {
    // `dropped` is declared before the lock, so the old entries are destroyed after the mutex is
    // released.
    Map dropped;
    std::lock_guard lock(mutex_);
    service_.clear();
    dropped.swap(values_);
    return S_OK;
}

HRESULT ServiceParameterStore::get_ServiceName(BSTR* pVal) {
    if (!pVal) {
        return E_POINTER;
    }
    try {
        std::lock_guard lock(mutex_);
        *pVal = com::AllocBstrUtf8(service_);
        return *pVal ? S_OK : E_OUTOFMEMORY;
    } catch (...) {
        return com::detail::HresultFromCurrentException();
    }
}

HRESULT ServiceParameterStore::get_Count(LONG* pVal) {
    if (!pVal) {
        return E_POINTER;
    }
    std::lock_guard lock(mutex_);
    *pVal = static_cast<LONG>(
        std::count_if(values_.begin(), values_.end(), [](const auto& e) { return !e.second.deleted; }));
    return S_OK;
}

HRESULT ServiceParameterStore::get_ValueName(LONG index, BSTR* pVal) {
    if (!pVal) {
        return E_POINTER;
    }
    *pVal = nullptr;
    try {
        std::lock_guard lock(mutex_);
        // Index is the position among non-deleted entries in case-insensitive order; a negative
        // index or one at or past Count never matches and gives E_INVALIDARG.
        LONG position = 0;
        for (const auto& [key, entry] : values_) {
            if (entry.deleted) {
                continue;
            }
            if (position++ == index) {
                *pVal = com::AllocBstrUtf8(entry.name);
                return *pVal ? S_OK : E_OUTOFMEMORY;
            }
        }
        return E_INVALIDARG;
    } catch (...) {
        return com::detail::HresultFromCurrentException();
    }
}

HRESULT ServiceParameterStore::get_Modified(LONG* pVal) {
    if (!pVal) {
        return E_POINTER;
    }
    std::lock_guard lock(mutex_);
    *pVal = std::any_of(values_.begin(), values_.end(),
                        [](const auto& e) { return e.second.changed || e.second.deleted; })
                ? 1
                : 0;
    return S_OK;
}

HRESULT ServiceParameterStore::GetValue(BSTR name, VARIANT* value) {
    if (!value) {
        return E_POINTER;
    }
    // The VARIANT is emptied before any check, so every failure, a missing name included, leaves
    // it VT_EMPTY.
    VariantInit(value);
    try {
        const std::string key = com::BstrToUtf8(name);
        std::lock_guard lock(mutex_);
        if (service_.empty()) {
            return E_UNEXPECTED;
        }
        auto it = values_.find(key);
        // A deleted entry looks missing until Save removes it from the map.
        if (it == values_.end() || it->second.deleted) {
            return kNotFound;
        }
        return ToVariant(it->second.value, value);
    } catch (...) {
        return com::detail::HresultFromCurrentException();
    }
}

HRESULT ServiceParameterStore::SetValue(BSTR name, VARIANT value) {
    try {
        const std::string key = com::BstrToUtf8(name);
        reg::Value stored;
        // The conversion runs before the lock, and a failed conversion leaves the store unchanged.
        const HRESULT hr = ToRegistryValue(value, stored);
        if (FAILED(hr)) {
            return hr;
        }
        std::lock_guard lock(mutex_);
        if (service_.empty()) {
            return E_UNEXPECTED;
        }
        // For an existing entry try_emplace keeps its key and stored name, so setting "logfile"
        // over "LogFile" is saved as "LogFile"; setting a deleted name revives it.
        auto [it, inserted] = values_.try_emplace(key, Entry{key, {}, false, false});
        it->second.value = std::move(stored);
        it->second.changed = true;
        it->second.deleted = false;
        return S_OK;
    } catch (...) {
        return com::detail::HresultFromCurrentException();
    }
}

HRESULT ServiceParameterStore::DeleteValue(BSTR name) {
    try {
        const std::string key = com::BstrToUtf8(name);
        std::lock_guard lock(mutex_);
        if (service_.empty()) {
            return E_UNEXPECTED;
        }
        auto it = values_.find(key);
        if (it == values_.end() || it->second.deleted) {
            return S_FALSE;
        }
        // The entry stays in the map flagged deleted so Save can remove it from the registry;
        // clearing `changed` keeps Save from writing it first.
        it->second.deleted = true;
        it->second.changed = false;
        return S_OK;
    } catch (...) {
        return com::detail::HresultFromCurrentException();
    }
}

// The mutex is held through the registry writes. An error stops the loop at once: entries already
// handled stay saved or erased with flags cleared, and the rest stay pending for another Save.
HRESULT ServiceParameterStore::Save() {
    try {
        std::lock_guard lock(mutex_);
        if (service_.empty()) {
            return E_UNEXPECTED;
        }
        reg::Key key;
        // Creating rather than opening makes the Parameters key on the first save of a service
        // that had none.
        if (const LONG rc = key.Create(reg::HKEY_LOCAL_MACHINE, ServiceKeyPath(service_) + "\\Parameters",
                                       reg::KEY_ALL_ACCESS);
            rc != reg::ERROR_SUCCESS) {
            return FromRegistry(rc);
        }
        for (auto it = values_.begin(); it != values_.end();) {
            Entry& entry = it->second;
            if (entry.deleted) {
                const LONG rc = key.DeleteValue(entry.name);
                // A value already absent from the registry counts as deleted.
                if (rc != reg::ERROR_SUCCESS && rc != reg::ERROR_FILE_NOT_FOUND) {
                    return FromRegistry(rc);
                }
                it = values_.erase(it);
                continue;
            }
            if (entry.changed) {
                if (const LONG rc = key.SetValue(entry.name, entry.value); rc != reg::ERROR_SUCCESS) {
                    return FromRegistry(rc);
                }
                entry.changed = false;
            }
            ++it;
        }
        return S_OK;
    } catch (...) {
        return com::detail::HresultFromCurrentException();
    }
}

// The name is copied under the lock and the registry read without it; the new map is swapped in
// and the old one, holding any unsaved changes, is destroyed after the lock is released.
HRESULT ServiceParameterStore::Reload() {
    try {
        std::string service;
        {
            std::lock_guard lock(mutex_);
            service = service_;
        }
        if (service.empty()) {
            return E_UNEXPECTED;
        }
        Map values;
        const HRESULT hr = ReadValues(service, values);
        if (FAILED(hr)) {
            return hr;
        }
        std::lock_guard lock(mutex_);
        values_.swap(values);
        return S_OK;
    } catch (...) {
        return com::detail::HresultFromCurrentException();
    }
}

}  // namespace kaldera::outside
