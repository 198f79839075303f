/*
 * Implements the registry of monitor entries. Each public method runs its body through Guarded or
 * GuardedByName, which wrap it in the catch-all and the service lock, and the bodies then work on
 * the name-keyed map. Methods given an object to identify an entry read its UserName through
 * ReadUserName before locking. Entries that are CTallowinUser objects get this manager recorded as
 * their holder when inserted, and Release logs them off and clears that holder on removal.
 */
#include "service/common_data_mgr.h"

#include <utility>

#include "interfaces/entry_text.h"
#include "interfaces/results.h"
#include "platform/com/bstr.h"
#include "service/plugin_mgr.h"
#include "service/service_objects.h"
#include "service/tallowin_user.h"
#include "tracelog/tracelog.h"

namespace tallowin {

using kaldera::com::Bstr;
using kaldera::com::ComPtr;

namespace {

// Reads the UserName of an entry or of a caller object into `name`.
HRESULT ReadUserName(IUnknown* user, std::u16string& name) {
    Bstr text;
    HRESULT hr;
    // Tries the entry interface first, then the caller interface; an object with neither gives
    // E_NOINTERFACE. `name` is written only when the read succeeds.
    if (ComPtr<IUser> entry = ComPtr<IUnknown>(user).As<IUser>()) {
        hr = entry->get_UserName(text.Put());
    } else if (ComPtr<IServiceUser> caller = ComPtr<IUnknown>(user).As<IServiceUser>()) {
        hr = caller->get_UserName(text.Put());
    } else {
        return E_NOINTERFACE;
    }
    if (SUCCEEDED(hr)) {
        name = text.view();
    }
    return hr;
}

// A name for a trace line.
std::string Shown(std::u16string_view name) {
    return kaldera::com::Utf16ToUtf8(name);
}

}  // namespace

template <class Body>
HRESULT CCommonDataMgr::Guarded(const char* method, Body&& body) {
    return GuardedCall(*this, exceptions_, method, std::forward<Body>(body));
}

template <class Body>
HRESULT CCommonDataMgr::GuardedByName(const char* method, IUnknown* user, Body&& body) {
    // The name is read inside CaughtCall but before ScopedServiceLock, so an exception from the
    // read is counted and a slow reader holds no lock; the body then receives the name as its only
    // argument.
    return CaughtCall(exceptions_, method, [&] {
        if (!user) {
            return E_POINTER;
        }
        std::u16string name;
        if (const HRESULT hr = ReadUserName(user, name); FAILED(hr)) {
            return hr;
        }
        ScopedServiceLock guard(*this);
        if (!guard.locked()) {
            return E_FAIL;
        }
        return std::forward<Body>(body)(name);
    });
}

CCommonDataMgr::CCommonDataMgr() = default;

CCommonDataMgr::~CCommonDataMgr() {
    WriteTraceLog("CommonDataMgr Release\n");
}

bool CCommonDataMgr::Lock() {
    return lock_.Lock();
}
void CCommonDataMgr::Unlock() {
    lock_.Unlock();
}
bool CCommonDataMgr::IsIdle() {
    return lock_.IsIdle();
}

void CCommonDataMgr::Release(IUser* user) {
    // Only a CTallowinUser is logged off and detached; any other IUser is simply dropped when the
    // caller erases it.
    if (CTallowinUser* entry = CTallowinUser::FromUser(user)) {
        (void)entry->Logoff();
        entry->ClearHolder(this);
    }
}

HRESULT CCommonDataMgr::AddUser(IUser* user) {
    return GuardedByName("CCommonDataMgr::AddUser", user, [&](const std::u16string& name) {
        // try_emplace leaves an existing entry untouched, so a duplicate name changes nothing and
        // returns the exists error.
        const auto [where, added] = users_.try_emplace(name, user);
        if (!added) {
            return KALDERA_E_USEREXISTS;
        }
        if (CTallowinUser* entry = CTallowinUser::FromUser(user)) {
            entry->SetHolder(this);
        }
        return S_OK;
    });
}

HRESULT CCommonDataMgr::RemoveUser(IUnknown* user) {
    return GuardedByName("CCommonDataMgr::RemoveUser", user, [&](const std::u16string& name) {
        const auto found = users_.find(name);
        if (found != users_.end()) {
            // Release runs before erase, while the map still holds a reference, so the entry stays
            // alive through its Logoff.
            Release(found->second.get());
            users_.erase(found);
        }
        return S_OK;
    });
}

HRESULT CCommonDataMgr::RenameUser(CTallowinUser& entry, const std::u16string& name) {
    return Guarded("CCommonDataMgr::RenameUser", [&] {
        const std::u16string old = entry.Name();
        const auto held = users_.find(old);
        // Only the exact object filed under its old name is re-keyed. An entry filed elsewhere, a
        // different object with the same name, or an unchanged name just gets SetName.
        if (held == users_.end() || CTallowinUser::FromUser(held->second.get()) != &entry || old == name) {
            return entry.SetName(name);  // nothing to file anew
        }
        if (users_.contains(name)) {
            WriteTraceLog("[%s] UserName refused: the name [%s] is the name of another entry\n",
                          Shown(old).c_str(), Shown(name).c_str());
            return KALDERA_E_USEREXISTS;
        }
        // The plug-in is chosen by the name: a name that another plug-in takes would make the entry that
        // plug-in's at the next load, with the items of this one.
        const auto idOf = [](const ComPtr<CPlugin>& plugin) { return plugin ? plugin->PluginIdText() : ""; };
        const std::optional<ComPtr<CPlugin>> was = ChosenMonitorPlugin(old);
        const std::optional<ComPtr<CPlugin>> would = ChosenMonitorPlugin(name);
        if (was && would && idOf(*was) != idOf(*would)) {
            WriteTraceLog("[%s] UserName refused: the name [%s] is a name of another plug-in (%s)\n",
                          Shown(old).c_str(), Shown(name).c_str(),
                          *would ? (*would)->NameText().c_str() : "none");
            return E_INVALIDARG;
        }
        // SetName runs before the re-key, so a failed rename leaves the map as it was.
        if (const HRESULT hr = entry.SetName(name); FAILED(hr)) {
            return hr;
        }
        // extract and insert move the node under the new key, keeping the same ComPtr without
        // copying it; the new name was checked free above, so the insert cannot collide.
        auto node = users_.extract(held);
        node.key() = name;
        users_.insert(std::move(node));
        return S_OK;
    });
}

HRESULT CCommonDataMgr::GetUserInfo(IUnknown* user, IUser** out, bool create) {
    if (!out) {
        return E_POINTER;
    }
    *out = nullptr;
    return GuardedByName("CCommonDataMgr::GetUserInfo", user, [&](const std::u16string& name) {
        if (const auto found = users_.find(name); found != users_.end()) {
            *out = ComPtr<IUser>(found->second).Detach();
            return S_OK;
        }
        if (!create) {
            return KALDERA_E_NOUSER;
        }
        // ShowsInALogLine decides whether the refused name itself may be printed; otherwise the
        // line prints an empty name.
        if (const std::optional<EntryTextFault> fault = FindEntryNameFault(name)) {
            WriteTraceLog("New entry [%s] refused: the name %s\n",
                          ShowsInALogLine(*fault) ? Shown(name).c_str() : "", DescribeEntryTextFault(*fault));
            return E_INVALIDARG;
        }
        // The new entry is named but not added to the map; the caller receives the reference held
        // by `entry`.
        ComPtr<CTallowinUser> entry = kaldera::com::MakeObject<CTallowinUser>();
        if (const HRESULT hr = entry->put_UserName(Bstr(std::u16string_view(name))); FAILED(hr)) {
            return hr;
        }
        *out = entry.Detach();
        return S_OK;
    });
}

void CCommonDataMgr::FreeUserInfoList(VARIANT* list, LONG count) {
    if (!list) {
        return;
    }
    for (LONG i = 0; i < count; ++i) {
        (void)VariantClear(&list[i]);
    }
    delete[] list;
}

HRESULT CCommonDataMgr::GetUserInfoList(VARIANT** list, LONG* count) {
    return Guarded("CCommonDataMgr::GetUserInfoList", [&] {
        if (!list || !count) {
            return E_POINTER;
        }
        // A list handed in is freed using the *count handed in with it, before *count is reset, so
        // that old length must still be accurate.
        FreeUserInfoList(std::exchange(*list, nullptr), *count);
        *count = 0;
        if (users_.empty()) {
            return S_OK;
        }
        // One VARIANT per entry, each with its own AddRef: with three entries the array holds
        // three references, which VariantClear in FreeUserInfoList later drops.
        auto* made = new VARIANT[users_.size()];
        LONG n = 0;
        for (const auto& [name, user] : users_) {
            made[n].vt = VT_DISPATCH;
            made[n].pdispVal = user.get();
            user->AddRef();
            ++n;
        }
        *list = made;
        *count = n;
        return S_OK;
    });
}

HRESULT CCommonDataMgr::SetRunStatus(LONG status) {
    return Guarded("CCommonDataMgr::SetRunStatus", [&] {
        // The named event that announces the running state is created by no program of this system,
        // and this platform has no named events for anyone to create: there is never one to set.
        runStatus_ = status;
        // Only the running value rereads the configuration, and the nested ReadConfigData call
        // goes through its own Guarded.
        if (status == kRunRunning) {
            (void)ReadConfigData();
        }
        return S_OK;
    });
}

HRESULT CCommonDataMgr::GetRunStatus(LONG* status) {
    return Guarded("CCommonDataMgr::GetRunStatus", [&] {
        if (!status) {
            return E_POINTER;
        }
        *status = runStatus_;
        return S_OK;
    });
}

HRESULT CCommonDataMgr::RemoveAllUser() {
    return Guarded("CCommonDataMgr::RemoveAllUser", [&] {
        // Erasing the first element each round walks the map in name order and releases each entry
        // before its map reference goes.
        while (!users_.empty()) {
            const auto first = users_.begin();
            Release(first->second.get());
            users_.erase(first);
        }
        return S_OK;
    });
}

HRESULT CCommonDataMgr::ReplaceAllUser(UserMap users) {
    // The entries replaced are released after the lock, when `users` goes.
    return Guarded("CCommonDataMgr::ReplaceAllUser", [&] {
        // After the swap, `users` holds the old entries, which are logged off here, while the new
        // ones get this manager as their holder.
        users_.swap(users);
        for (const auto& [name, user] : users) {
            Release(user.get());
        }
        for (const auto& [name, user] : users_) {
            if (CTallowinUser* entry = CTallowinUser::FromUser(user.get())) {
                entry->SetHolder(this);
            }
        }
        return S_OK;
    });
}

HRESULT CCommonDataMgr::ReadConfigData() {
    return Guarded("CCommonDataMgr::ReadConfigData", [&] {
        ReadConfiguration(*this);
        return S_OK;
    });
}

HRESULT CCommonDataMgr::StartAllMonitor() {
    return Guarded("CCommonDataMgr::StartAllMonitor", [&] {
        HRESULT result = S_OK;
        long untried = 0;
        for (const auto& [name, user] : users_) {
            CTallowinUser* entry = CTallowinUser::FromUser(user.get());
            // Once a start reports E_OUTOFMEMORY, the remaining entries are only counted: with
            // five entries and a failure on the third, two are reported untried. Other start
            // failures are not recorded, and the walk goes on.
            if (result != S_OK) {
                ++untried;
            } else if (entry && entry->StartMonitorTrd() == E_OUTOFMEMORY) {
                result = E_OUTOFMEMORY;  // no thread starts now: the rest would fail alike
            }
        }
        if (untried > 0) {
            WriteTraceLog("Start All Monitor: out of threads, %ld entries not tried\n", untried);
        }
        return result;
    });
}

void CCommonDataMgr::SetRunAccount(std::string user, std::string password, std::string domain) {
    // Stored without taking the lock, unlike the guarded methods above.
    runUser_ = std::move(user);
    runPassword_ = std::move(password);
    runDomain_ = std::move(domain);
}

}  // namespace tallowin
