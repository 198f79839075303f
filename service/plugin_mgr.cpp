/*
 * Keeps a registry-backed catalogue of service plug-ins, grouped by function id and then plug-in
 * id, and picks which plug-in serves a named entry. CPlugin holds one plug-in's registry data: its
 * name, its function name and a map of selector names. Bind and Unbind write that map to the
 * registry first and then mirror the change in memory under the record's mutex. CServicePluginMgr
 * publishes the whole catalogue as an immutable shared snapshot: readers copy the pointer under
 * mutex_, while writers serialize on writer_, build a new map and swap it in. RefreshPlugins
 * rebuilds the catalogue from the registry, AddPlugin and RemovePlugin register or unregister a
 * plug-in object and edit the snapshot, and Choose runs each record's Match to pick one for
 * QueryFunction and ChosenMonitorPlugin.
 */
#include "service/plugin_mgr.h"

#include <algorithm>
#include <utility>

#include "platform/com/activation.h"
#include "platform/registry/registry.h"
#include "service/service_objects.h"

namespace tallowin {

using kaldera::com::Bstr;
using kaldera::com::ComPtr;
namespace reg = kaldera::reg;

namespace {

// Hands `text` out as a new BSTR.
HRESULT OutText(std::string_view text, BSTR* out) {
    if (!out) {
        return E_POINTER;
    }
    *out = kaldera::com::AllocBstrUtf8(text);
    // A null result is accepted only for empty text; for non-empty text it is reported as an
    // allocation failure.
    return *out || text.empty() ? S_OK : E_OUTOFMEMORY;
}

// The text of a BSTR property of `object`, or "" when it cannot be read.
template <class I>
std::string ReadText(I* object, HRESULT (I::*getter)(BSTR*)) {
    Bstr value;
    // Any failing getter yields "", so callers cannot tell an unreadable property from an empty
    // one; FindRecord then looks up "" ids.
    if (FAILED((object->*getter)(value.Put()))) {
        return {};
    }
    return value.utf8();
}

std::string PluginKeyPath(const std::string& functionId, const std::string& pluginId) {
    // For example, functionId "F" and pluginId "P" give kServicePluginKeyPath followed by "\F\P".
    return std::string(kServicePluginKeyPath) + "\\" + functionId + "\\" + pluginId;
}

// A selector name that the registry can hold as one key name.
bool IsKeyName(std::string_view name) {
    // Rejects empty names, names over the registry limit, and names with a backslash or slash,
    // which would address a nested path instead of one key.
    return !name.empty() && name.size() <= reg::kMaxKeyNameLength && name.find_first_of("\\/") == name.npos;
}

LONG CountOf(const CServicePluginMgr::Records& records) {
    std::size_t count = 0;
    for (const auto& [functionId, plugins] : records) {
        count += plugins.size();
    }
    return static_cast<LONG>(count);
}

}  // namespace

std::string LowerAscii(std::string_view text) {
    std::string lower(text);
    // Only A-Z are changed; other bytes, including multibyte UTF-8, pass through unchanged.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return lower;
}

HRESULT CreatePluginInstance(const std::string& pluginId, REFIID iid, void** ppv) {
    if (!ppv) {
        return E_POINTER;
    }
    *ppv = nullptr;
    if (pluginId.empty()) {
        return E_INVALIDARG;
    }
    const Bstr text(pluginId);
    CLSID clsid{};
    const HRESULT hr =
        pluginId.front() == '{' ? CLSIDFromString(text, &clsid) : CLSIDFromProgID(text, &clsid);
    if (FAILED(hr)) {
        return hr;
    }
    return CoCreateInstance(clsid, nullptr, CLSCTX_ALL, iid, ppv);
}

// ---- CPlugin ----

CPlugin::CPlugin(std::string functionId, std::string pluginId, std::string name, std::string functionName,
                 std::map<std::string, std::string> selectors)
    : functionId_(std::move(functionId)),
      pluginId_(std::move(pluginId)),
      name_(std::move(name)),
      functionName_(std::move(functionName)),
      selectors_(std::move(selectors)) {}

bool CPlugin::Load(const std::string& functionId, const std::string& pluginId) {
    reg::Key root, function, plugin;
    // Any key that fails to open leaves this record unchanged and returns false.
    if (root.Open(reg::HKEY_LOCAL_MACHINE, kServicePluginKeyPath, reg::KEY_ALL_ACCESS) !=
            reg::ERROR_SUCCESS ||
        function.Open(root, functionId, reg::KEY_ALL_ACCESS) != reg::ERROR_SUCCESS ||
        plugin.Open(function, pluginId, reg::KEY_ALL_ACCESS) != reg::ERROR_SUCCESS) {
        return false;
    }
    std::map<std::string, std::string> selectors;
    std::vector<std::string> names;
    // Each subkey is a selector holding its default value; a subkey that cannot be opened still
    // enters with "". Names are lowered, and emplace keeps the first of any names that collide
    // after lowering.
    if (plugin.SubKeyNames(names) == reg::ERROR_SUCCESS) {
        for (const std::string& selector : names) {
            reg::Key key;
            std::string value;
            if (key.Open(plugin, selector) == reg::ERROR_SUCCESS) {
                value = key.StringOr("", "");
            }
            selectors.emplace(LowerAscii(selector), std::move(value));
        }
    }
    // All registry reads are finished before the lock is taken, so the lock covers only the
    // assignments.
    std::lock_guard lock(mutex_);
    functionId_ = functionId;
    pluginId_ = pluginId;
    // The function name is the function key's default value; the plug-in name is the plug-in key's
    // "PluginName" value.
    functionName_ = function.StringOr("", "");
    name_ = plugin.StringOr("PluginName", "");
    selectors_ = std::move(selectors);
    return true;
}

HRESULT CPlugin::Bind(const std::string& name) {
    if (!IsKeyName(name)) {
        return E_FAIL;
    }
    reg::Key plugin, selector;
    if (plugin.Open(reg::HKEY_LOCAL_MACHINE, PluginKeyPath(functionId_, PluginIdText()),
                    reg::KEY_ALL_ACCESS) != reg::ERROR_SUCCESS ||
        selector.Create(plugin, name) != reg::ERROR_SUCCESS ||
        selector.SetString("", "User") != reg::ERROR_SUCCESS) {
        return E_FAIL;
    }
    std::lock_guard lock(mutex_);
    // The name is kept in the case given, whereas Load lowers it. Match lowers selectors for its
    // substring search, but its "all" and "default" lookups are exact.
    selectors_.insert_or_assign(name, "User");
    return S_OK;
}

HRESULT CPlugin::Unbind(const std::string& name) {
    if (!IsKeyName(name)) {
        return E_FAIL;
    }
    reg::Key plugin;
    if (plugin.Open(reg::HKEY_LOCAL_MACHINE, PluginKeyPath(functionId_, PluginIdText()),
                    reg::KEY_ALL_ACCESS) != reg::ERROR_SUCCESS ||
        plugin.DeleteKey(name) != reg::ERROR_SUCCESS) {
        return E_FAIL;
    }
    // The registry compares names without case, so the selector goes in whatever case it is held.
    const std::string lower = LowerAscii(name);
    std::lock_guard lock(mutex_);
    std::erase_if(selectors_, [&](const auto& selector) { return LowerAscii(selector.first) == lower; });
    return S_OK;
}

PluginMatch CPlugin::Match(std::string_view entryName) const {
    std::lock_guard lock(mutex_);
    // No selectors makes the record a fallback. For example, with selectors {"web","default"},
    // entry "WebFront" contains "web" and is taken, while entry "db" leaves only a candidate.
    if (selectors_.empty()) {
        return PluginMatch::kCandidate;
    }
    if (selectors_.contains("all")) {
        return PluginMatch::kTake;
    }
    const std::string entry = LowerAscii(entryName);
    for (const auto& [selector, value] : selectors_) {
        // Matches when a selector is a case-insensitive substring of the entry name, so "all" and
        // "default" also match entries that contain them.
        if (entry.find(LowerAscii(selector)) != std::string::npos) {
            return PluginMatch::kTake;
        }
    }
    return selectors_.contains("default") ? PluginMatch::kCandidate : PluginMatch::kSkip;
}

std::string CPlugin::PluginIdText() const {
    std::lock_guard lock(mutex_);
    return pluginId_;
}

std::vector<std::string> CPlugin::SelectorNames() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    for (const auto& [selector, value] : selectors_) {
        names.push_back(selector);
    }
    return names;
}

HRESULT CPlugin::get_Name(BSTR* pVal) {
    return OutText(name_, pVal);
}

HRESULT CPlugin::put_Name(BSTR) {
    return S_OK;
}

HRESULT CPlugin::get_PluginID(BSTR* pVal) {
    return OutText(PluginIdText(), pVal);
}

HRESULT CPlugin::put_PluginID(BSTR newVal) {
    std::string text = kaldera::com::BstrToUtf8(newVal);
    std::lock_guard lock(mutex_);
    pluginId_ = std::move(text);
    return S_OK;
}

HRESULT CPlugin::get_UserName(LONG nIndex, BSTR* pVal) {
    if (!pVal) {
        return E_POINTER;
    }
    *pVal = nullptr;
    const std::vector<std::string> names = SelectorNames();
    // The index is 1-based over map order, which is sorted by selector name: with two selectors, 1
    // and 2 are valid and 0 or 3 give E_INVALIDARG.
    if (nIndex <= 0 || static_cast<std::size_t>(nIndex) > names.size()) {
        return E_INVALIDARG;
    }
    return OutText(names[static_cast<std::size_t>(nIndex) - 1], pVal);
}

HRESULT CPlugin::put_UserName(LONG, BSTR) {
    return S_OK;
}

HRESULT CPlugin::get_UserCount(LONG* pVal) {
    if (!pVal) {
        return E_POINTER;
    }
    std::lock_guard lock(mutex_);
    *pVal = static_cast<LONG>(selectors_.size());
    return S_OK;
}

HRESULT CPlugin::CreatePlugin(IServicePlugin** ppPlugin) {
    // Creates a fresh plug-in instance from the current id on every call.
    return CreatePluginInstance(PluginIdText(), IID_IServicePlugin, reinterpret_cast<void**>(ppPlugin));
}

HRESULT CPlugin::get_FunctionID(BSTR* pVal) {
    return OutText(functionId_, pVal);
}

HRESULT CPlugin::get_FunctionName(BSTR* pVal) {
    return OutText(functionName_, pVal);
}

// ---- CServicePluginMgr ----

std::shared_ptr<const CServicePluginMgr::Records> CServicePluginMgr::Snapshot() const {
    std::lock_guard lock(mutex_);
    // The caller's copy keeps this snapshot alive after a writer swaps in a new one, so readers
    // iterate without holding mutex_.
    return records_;
}

template <class Change>
void CServicePluginMgr::Modify(Change&& change) {
    // writer_ stops two writers from copying the same snapshot and losing one change; mutex_ is
    // held only for the swap.
    std::lock_guard writer(writer_);
    // Copies the maps only; the CPlugin records are shared through ComPtr, not cloned.
    auto records = std::make_shared<Records>(*Snapshot());
    change(*records);
    std::shared_ptr<const Records> replaced = std::move(records);
    {
        std::lock_guard lock(mutex_);
        std::swap(records_, replaced);
    }
    // `replaced` (the old snapshot) is released here, outside the lock.
}

void CServicePluginMgr::RefreshPlugins() {
    auto records = std::make_shared<Records>();
    reg::Key root;
    // If the root key cannot be opened, an empty catalogue replaces the current one.
    if (root.Open(reg::HKEY_LOCAL_MACHINE, kServicePluginKeyPath) == reg::ERROR_SUCCESS) {
        std::string functionId;
        for (DWORD i = 0; root.EnumKey(i, functionId) == reg::ERROR_SUCCESS; ++i) {
            reg::Key function;
            if (function.Open(root, functionId) != reg::ERROR_SUCCESS) {
                continue;
            }
            std::string pluginId;
            // Plug-in keys that fail to Load are left out of the catalogue.
            for (DWORD j = 0; function.EnumKey(j, pluginId) == reg::ERROR_SUCCESS; ++j) {
                ComPtr<CPlugin> record = kaldera::com::MakeObject<CPlugin>();
                if (record->Load(functionId, pluginId)) {
                    (*records)[functionId].insert_or_assign(pluginId, std::move(record));
                }
            }
        }
    }
    // Holding writer_ means a Modify already in progress cannot later overwrite this refresh with
    // a copy of the older snapshot.
    std::lock_guard writer(writer_);
    std::shared_ptr<const Records> replaced = std::move(records);
    std::lock_guard lock(mutex_);
    std::swap(records_, replaced);
}

ComPtr<CPlugin> CServicePluginMgr::FindRecord(IServicePlugin* plugin, std::string* functionId,
                                              std::string* pluginId) const {
    // Both ids come from the plug-in object and must match exactly. They are handed back even when
    // no record exists, so AddPlugin can Load them.
    std::string function = ReadText(plugin, &IServicePlugin::get_FunctionID);
    std::string id = ReadText(plugin, &IServicePlugin::get_PluginID);
    ComPtr<CPlugin> record;
    const std::shared_ptr<const Records> records = Snapshot();
    if (auto f = records->find(function); f != records->end()) {
        if (auto p = f->second.find(id); p != f->second.end()) {
            record = p->second;
        }
    }
    if (functionId) {
        *functionId = std::move(function);
    }
    if (pluginId) {
        *pluginId = std::move(id);
    }
    return record;
}

HRESULT CServicePluginMgr::AddPlugin(IServicePlugin* pPlugin) {
    if (!pPlugin) {
        return E_POINTER;
    }
    try {
        std::string functionId, pluginId;
        // A plug-in already in the catalogue succeeds without calling Register again.
        if (FindRecord(pPlugin, &functionId, &pluginId)) {
            return S_OK;
        }
        const HRESULT hr = pPlugin->Register(Bstr(kServiceName));
        if (FAILED(hr)) {
            return hr;
        }
        ComPtr<CPlugin> record = kaldera::com::MakeObject<CPlugin>();
        // If Load fails after a successful Register, AddPlugin still returns S_OK and the
        // catalogue is unchanged.
        if (record->Load(functionId, pluginId)) {
            // try_emplace keeps any record another caller added for the same ids between
            // FindRecord and this change.
            Modify([&](Records& records) { records[functionId].try_emplace(pluginId, std::move(record)); });
        }
        return S_OK;
    } catch (...) {
        // Any exception is reported as E_OUTOFMEMORY.
        return E_OUTOFMEMORY;
    }
}

HRESULT CServicePluginMgr::RemovePlugin(IServicePlugin* pPlugin) {
    if (!pPlugin) {
        return E_POINTER;
    }
    try {
        std::string functionId, pluginId;
        if (!FindRecord(pPlugin, &functionId, &pluginId)) {
            return S_OK;
        }
        const HRESULT hr = pPlugin->Unregister(Bstr(kServiceName));
        // The record is dropped only after a successful Unregister; Unregister's HRESULT is
        // returned either way.
        if (SUCCEEDED(hr)) {
            Modify([&](Records& records) {
                if (auto f = records.find(functionId); f != records.end()) {
                    f->second.erase(pluginId);
                    // An emptied function group is erased so that get_Count and Choose never see
                    // it.
                    if (f->second.empty()) {
                        records.erase(f);
                    }
                }
            });
        }
        return hr;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

HRESULT CServicePluginMgr::BindPluginUser(IServicePlugin* pPlugin, IServiceUser* pUser) {
    if (!pPlugin || !pUser) {
        return E_POINTER;
    }
    try {
        if (ComPtr<CPlugin> record = FindRecord(pPlugin)) {
            (void)record->Bind(ReadText(pUser, &IServiceUser::get_UserName));
        }
        return S_OK;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

HRESULT CServicePluginMgr::UnbindUser(IServicePlugin* pPlugin, IServiceUser* pUser) {
    if (!pPlugin || !pUser) {
        return E_POINTER;
    }
    try {
        if (ComPtr<CPlugin> record = FindRecord(pPlugin)) {
            (void)record->Unbind(ReadText(pUser, &IServiceUser::get_UserName));
        }
        return S_OK;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

HRESULT CServicePluginMgr::QueryFunction(BSTR szFunctionID, IServiceUser* pUser, IDispatch** ppDisp) {
    // ppDisp is cleared first so that it is null on every failure path.
    if (ppDisp) {
        *ppDisp = nullptr;
    }
    if (!pUser) {
        return E_POINTER;
    }
    if (!ppDisp) {
        return E_POINTER;
    }
    try {
        const ComPtr<CPlugin> choice =
            Choose(kaldera::com::BstrToUtf8(szFunctionID), ReadText(pUser, &IServiceUser::get_UserName));
        if (!choice) {
            return E_FAIL;
        }
        return CreatePluginInstance(choice->PluginIdText(), IID_IDispatch, reinterpret_cast<void**>(ppDisp));
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

ComPtr<CPlugin> CServicePluginMgr::Choose(const std::string& functionId, std::string_view entryName) const {
    const std::shared_ptr<const Records> records = Snapshot();
    const auto function = records->find(functionId);
    if (function == records->end()) {
        return nullptr;
    }
    ComPtr<CPlugin> choice;
    // Records are visited in plug-in id order. Each candidate overwrites the previous one, but a
    // take ends the search: with A and C as candidates and B as a take, B wins; without B, C wins.
    for (const auto& [pluginId, record] : function->second) {
        const PluginMatch match = record->Match(entryName);
        if (match != PluginMatch::kSkip) {
            choice = record;
        }
        if (match == PluginMatch::kTake) {
            break;
        }
    }
    return choice;
}

HRESULT CServicePluginMgr::get_Count(LONG* pVal) {
    if (!pVal) {
        return E_POINTER;
    }
    *pVal = CountOf(*Snapshot());
    return S_OK;
}

HRESULT CServicePluginMgr::get_Item(LONG index, VARIANT* pVal) {
    if (!pVal) {
        return E_POINTER;
    }
    VariantInit(pVal);
    // The variant is set to a null VT_UNKNOWN before any check, so error returns still leave it
    // well formed.
    pVal->vt = VT_UNKNOWN;
    pVal->punkVal = nullptr;
    const std::shared_ptr<const Records> records = Snapshot();
    // The index is 1-based across all functions, in function-id then plug-in-id order: with
    // F1{a,b} and F2{c}, index 3 gives c.
    if (index <= 0 || index > CountOf(*records)) {
        return E_INVALIDARG;
    }
    LONG position = 0;
    for (const auto& [functionId, plugins] : *records) {
        for (const auto& [pluginId, record] : plugins) {
            if (++position == index) {
                IUnknown* unknown = record->Identity();
                // The added reference belongs to the caller through the returned variant.
                unknown->AddRef();
                pVal->punkVal = unknown;
                return S_OK;
            }
        }
    }
    return E_FAIL;
}

std::optional<ComPtr<CPlugin>> ChosenMonitorPlugin(std::u16string_view entryName) {
    const ComPtr<IServicePluginMgr> manager = ServicePluginManager();
    const auto* own = dynamic_cast<const CServicePluginMgr*>(manager.get());
    // nullopt means the manager is not this process's CServicePluginMgr, as distinct from an
    // engaged null, which means no plug-in matched.
    if (!own) {
        return std::nullopt;
    }
    // The UTF-16 entry name is converted to UTF-8 before Match lowers and searches it.
    return own->Choose(kMonitorFunctionID, kaldera::com::Utf16ToUtf8(entryName));
}

}  // namespace tallowin
