// CCommonDataMgr: the service's one registry of monitor entries (a map from entry name to the entry's
// IUser, in name order by UTF-16 code units, case-sensitive), with the service's run status and run
// account. The host makes exactly one when the process starts; the COM objects and the service
// threads call it.
//
// Every method except the constructor, the destructor, Lock, Unlock and IsIdle takes the lock first
// (E_FAIL when that fails), releases it before returning, and runs its body under a catch-all that
// logs "Occur a Exception at [%s]\n" with "CCommonDataMgr::<Method>", counts the exception and
// returns DISP_E_EXCEPTION. Calls into an entry (Logoff, StartMonitorTrd) are made while this lock is
// held; entries never take it, so the lock order is always data manager, then entry.
//
// The methods that are handed an object to name an entry (AddUser, RemoveUser, GetUserInfo) read its
// UserName before they take the lock: the object may be the caller's, living in a client process, and
// a call into that process may take as long as the client lets it (up to the transport's time-out for
// callbacks). Nothing that runs under the lock calls an object outside this process.
#pragma once

#include <atomic>
#include <map>
#include <string>

#include "interfaces/tallowin.h"
#include "platform/com/comptr.h"
#include "service/service_lock.h"

namespace tallowin {

// Run status values.
inline constexpr LONG kRunStopped = 0;
inline constexpr LONG kRunRunning = 1;
inline constexpr LONG kRunPaused = 2;

class CTallowinUser;

class CCommonDataMgr {
public:
    // Entries by their UserName.
    using UserMap = std::map<std::u16string, kaldera::com::ComPtr<IUser>>;

    CCommonDataMgr();
    CCommonDataMgr(const CCommonDataMgr&) = delete;
    CCommonDataMgr& operator=(const CCommonDataMgr&) = delete;

    virtual bool Lock();
    virtual void Unlock();
    virtual bool IsIdle();
    // Logs "CommonDataMgr Release\n" and drops the map's references; it does not stop monitors.
    virtual ~CCommonDataMgr();

    // Adds `user` under its UserName: 0x80300004 (and no change) when that name is held already.
    [[nodiscard]] HRESULT AddUser(IUser* user);
    // Stops and removes the entry named by `user` (an IUser or an IServiceUser); an unknown name is
    // no error.
    [[nodiscard]] HRESULT RemoveUser(IUnknown* user);
    // The entry named by `user` (an IUser or an IServiceUser), with a reference. Unknown name: with
    // `create` a new, named entry that is not added to the map (E_INVALIDARG, with a trace line, for a
    // name that no entry may take, interfaces/entry_text.h); else 0x80300003.
    [[nodiscard]] HRESULT GetUserInfo(IUnknown* user, IUser** out, bool create);
    // A new array of *count VT_DISPATCH VARIANTs, one per entry in name order (null for none). A list
    // passed in (with its length in *count) is cleared and freed first; FreeUserInfoList frees one too.
    [[nodiscard]] HRESULT GetUserInfoList(VARIANT** list, LONG* count);
    static void FreeUserInfoList(VARIANT* list, LONG count);
    // Stores the status; 1 also reads the configuration again.
    [[nodiscard]] HRESULT SetRunStatus(LONG status);
    [[nodiscard]] HRESULT GetRunStatus(LONG* status);
    // Stops and removes every entry, in name order.
    [[nodiscard]] HRESULT RemoveAllUser();
    // Renames `entry` to `name` (a name the data file can hold, interfaces/entry_text.h). When this
    // manager holds the entry, it is filed under the new name in the same step, and the rename is refused,
    // with a trace line and the entry unchanged, when another entry holds the name (0x80300004) or when
    // another plug-in than the old name's would take the new one (E_INVALIDARG). An entry not held here
    // is only renamed. The entries call it (put UserName and the writes of #UserName) while they hold no
    // lock of their own.
    [[nodiscard]] HRESULT RenameUser(CTallowinUser& entry, const std::u16string& name);
    // Puts `users` in place of every entry held, in one step: no caller sees a mixture of the two. The
    // entries held are stopped (in name order) and released.
    [[nodiscard]] HRESULT ReplaceAllUser(UserMap users);
    // Reads the run account, the trace-log pattern and the plug-in list (see service_objects.h).
    [[nodiscard]] HRESULT ReadConfigData();
    // Starts every entry's monitor thread, in name order. When a thread cannot start, the walk stops
    // there ("Start All Monitor: out of threads, %ld entries not tried\n" for the rest) and gives
    // E_OUTOFMEMORY, so the caller may try again later; the entries started stay started.
    [[nodiscard]] HRESULT StartAllMonitor();

    // The run account, as the configuration reader stored it (empty before).
    void SetRunAccount(std::string user, std::string password, std::string domain);
    const std::string& RunUser() const { return runUser_; }
    const std::string& RunPassword() const { return runPassword_; }
    const std::string& RunDomain() const { return runDomain_; }

    long ExceptionCount() const { return exceptions_; }
    std::time_t CreationTime() const { return lock_.CreationTime(); }

private:
    template <class Body>
    HRESULT Guarded(const char* method, Body&& body);
    // Guarded(method, body(name)) with the UserName of `user` (E_POINTER for none) read before the lock
    // is taken, inside the same catch-all; a failed read is the result.
    template <class Body>
    HRESULT GuardedByName(const char* method, IUnknown* user, Body&& body);
    // Stops the entry and lets it go (its holder cleared); under the lock.
    void Release(IUser* user);

    CServiceLock lock_;
    std::atomic<long> exceptions_{0};
    LONG runStatus_ = kRunRunning;
    UserMap users_;
    std::string runUser_;
    std::string runPassword_;
    std::string runDomain_;
};

}  // namespace tallowin
