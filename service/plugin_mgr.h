// The plug-in manager (class TallowinPluginMgr, IServicePluginMgr) and its plug-in records (class
// MonitorPlugin, IPlugin).
//
// The service learns its plug-ins from the registry tree below HKLM\<kServicePluginKeyPath>:
//   Plugin\<function ID>                    default value: the function's name ("Monitor interface")
//   Plugin\<function ID>\<plug-in CLSID>    value PluginName: the plug-in's name
//   Plugin\<function ID>\<CLSID>\<selector> default value "User"; one key per selector
// Selectors decide which plug-in an entry gets: "all" takes every entry, "default" may take any entry
// nobody else claims, any other selector takes the entries whose name contains it (both compared in
// ASCII lower case). A plug-in key without selectors is a candidate for every entry.
//
// Choosing (QueryFunction): the records of the function are walked in plug-in ID order; the first that
// takes wins and ends the walk, else the last candidate wins; the winner's class is created anew for
// every call (class context 0x17).
//
// Concurrency: the record map is an immutable snapshot replaced as a whole (RefreshPlugins, AddPlugin,
// RemovePlugin), so a refresh never runs into a concurrent walk or choice: a caller keeps working on
// the snapshot it took. A record's own mutable state (its selectors, its PluginID) has a small lock of
// its own. No lock is held while calling out (registry, plug-ins, activation).
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "interfaces/tallowin.h"
#include "platform/com/object.h"

namespace tallowin {

// The service's plug-in key, below HKEY_LOCAL_MACHINE.
inline constexpr const char* kServicePluginKeyPath =
    "SOFTWARE\\Brenholt\\KALDERA\\Services\\Tallowin\\Plugin";

// The result of matching one record against an entry name.
enum class PluginMatch { kSkip, kCandidate, kTake };

// ASCII lower case of `text` (selectors are read and compared this way).
std::string LowerAscii(std::string_view text);

// One plug-in record: the registry key of one plug-in class under one function.
class CPlugin final : public kaldera::com::Object<CPlugin, IPlugin> {
public:
    CPlugin() = default;
    // A record filled by hand (tests, and records whose key is not read): no registry access.
    CPlugin(std::string functionId, std::string pluginId, std::string name, std::string functionName,
            std::map<std::string, std::string> selectors);

    // Reads the record from Plugin\<functionId>\<pluginId>: the function's default value, PluginName
    // and every selector (name lower-cased, with its default value). False when a key cannot be opened.
    bool Load(const std::string& functionId, const std::string& pluginId);
    // Adds the selector `name` (key created with default value "User", and kept here as written).
    // E_FAIL when the key cannot be opened or written, or when `name` holds a key separator.
    HRESULT Bind(const std::string& name);
    // Deletes the selector key `name` and forgets the selector (any case). E_FAIL when the key cannot be
    // opened or the subkey cannot be deleted.
    HRESULT Unbind(const std::string& name);
    // How this record answers for the entry `entryName`.
    PluginMatch Match(std::string_view entryName) const;

    const std::string& FunctionIdText() const { return functionId_; }
    const std::string& NameText() const { return name_; }
    std::string PluginIdText() const;
    std::vector<std::string> SelectorNames() const;

    // IPlugin
    HRESULT get_Name(BSTR* pVal) override;
    HRESULT put_Name(BSTR newVal) override;
    HRESULT get_PluginID(BSTR* pVal) override;
    HRESULT put_PluginID(BSTR newVal) override;
    HRESULT get_UserName(LONG nIndex, BSTR* pVal) override;
    HRESULT put_UserName(LONG nIndex, BSTR newVal) override;
    HRESULT get_UserCount(LONG* pVal) override;
    HRESULT CreatePlugin(IServicePlugin** ppPlugin) override;
    HRESULT get_FunctionID(BSTR* pVal) override;
    HRESULT get_FunctionName(BSTR* pVal) override;

private:
    mutable std::mutex mutex_;  // guards pluginId_ and selectors_
    std::string functionId_;
    std::string pluginId_;
    std::string name_;
    std::string functionName_;
    std::map<std::string, std::string> selectors_;  // selector name -> its default value
};

// Creates a new instance of the class named by `pluginId` (a CLSID in braces, else a ProgID) with
// class context 0x17 and hands out interface `iid`. E_INVALIDARG for an empty `pluginId`.
HRESULT CreatePluginInstance(const std::string& pluginId, REFIID iid, void** ppv);

class CServicePluginMgr final : public kaldera::com::Object<CServicePluginMgr, IServicePluginMgr> {
public:
    // function ID -> (plug-in ID -> record); byte-wise, case-sensitive keys.
    using Records = std::map<std::string, std::map<std::string, kaldera::com::ComPtr<CPlugin>>>;

    // Replaces every record with the tree read from the registry now. Keys that cannot be read are
    // skipped; a missing Plugin key leaves no records.
    void RefreshPlugins();

    // The record chosen for the entry `entryName` among the records of `functionId`: the first that
    // takes it, else the last candidate; null when there is none.
    kaldera::com::ComPtr<CPlugin> Choose(const std::string& functionId, std::string_view entryName) const;

    // The current records (a snapshot that later changes never touch).
    std::shared_ptr<const Records> Snapshot() const;

    // IServicePluginMgr
    HRESULT AddPlugin(IServicePlugin* pPlugin) override;
    HRESULT RemovePlugin(IServicePlugin* pPlugin) override;
    HRESULT BindPluginUser(IServicePlugin* pPlugin, IServiceUser* pUser) override;
    HRESULT QueryFunction(BSTR szFunctionID, IServiceUser* pUser, IDispatch** ppDisp) override;
    HRESULT UnbindUser(IServicePlugin* pPlugin, IServiceUser* pUser) override;
    HRESULT get_Count(LONG* pVal) override;
    HRESULT get_Item(LONG index, VARIANT* pVal) override;

private:
    // The record of the plug-in's (FunctionID, PluginID) pair, or null; the pair goes to the out
    // parameters when given.
    kaldera::com::ComPtr<CPlugin> FindRecord(IServicePlugin* plugin, std::string* functionId = nullptr,
                                             std::string* pluginId = nullptr) const;
    // Installs the result of `change` applied to a copy of the current records.
    template <class Change>
    void Modify(Change&& change);

    mutable std::mutex mutex_;  // guards the pointer to the snapshot, never held while calling out
    std::mutex writer_;         // serialises read-modify-replace of the records
    std::shared_ptr<const Records> records_ = std::make_shared<const Records>();
};

// What the service's plug-in manager chooses as the monitor plug-in of an entry named `entryName`: the
// record (null for none); nullopt when the service's plug-in manager is none of this kind and so cannot
// tell.
std::optional<kaldera::com::ComPtr<CPlugin>> ChosenMonitorPlugin(std::u16string_view entryName);

}  // namespace tallowin
