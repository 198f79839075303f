// CTallowinUser (class TallowinUser, IUser): one monitor entry, i.e. one watched server: its name, its
// named items (the per-entry parameters below, plus those its plug-in declares), the plug-in object
// that probes it, and its monitor thread.
//
// Items are held in name order (UTF-16 code units, case-sensitive); an item's index is its position
// in that order. A value is VT_BSTR (text item) or VT_I4 (integer item); put InfoVal never adds an
// item and converts text given to an integer item with atol. Texts the data file cannot hold
// (interfaces/entry_text.h: a line break, an end line, more than 1023 bytes, an unpaired surrogate)
// are refused with E_INVALIDARG and a trace line, the entry unchanged: as a text item's value, as an
// item name (put InfoName) and as the entry's name.
//
// The name (#UserName, through put UserName, put InfoVal or put UserInfo) is the entry's identity: the
// data manager files the entry under it, the list and the data file show it. A name that is empty or
// "NULL" is refused (E_INVALIDARG). While a data manager holds the entry, a rename goes through it
// (CCommonDataMgr::RenameUser): the entry is filed under its new name in the same step, and a rename
// onto another entry's name (0x80300004) or to a name that another plug-in would take (E_INVALIDARG) is
// refused with a trace line, the entry unchanged.
//
// Every method takes the entry's re-entrant lock (the plug-in's Init calls back into the entry while
// SetSuccInfo holds it) and runs under a catch-all that logs "Occur a Exception at [%s]\n" with
// "CTallowinUser::<method>", counts the exception and returns DISP_E_EXCEPTION. An entry's methods
// take only its own lock, never the data manager's.
#pragma once

#include <atomic>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "interfaces/entry_text.h"
#include "interfaces/tallowin.h"
#include "platform/com/object.h"
#include "service/monitor_thread.h"
#include "service/service_lock.h"

namespace tallowin {

class CCommonDataMgr;

// Default of Monitor_Notify Pager for a new entry.
inline constexpr const char* kDefaultPagerNumber = "13800000000";
// Default of Monitor_Notify Mode: the pager gateway's URL template (message, then pager number).
inline constexpr const char* kDefaultNotifyMode =
    "http://pager.example.net/msgcenter/pager/msg.cgi?type=pager&msg=%s&pno=%s";

class CTallowinUser final : public kaldera::com::Object<CTallowinUser, IUser> {
public:
    // Declares the default items of a new entry (reading the service parameter LogFile for
    // Monitor_LogFile) and locks the server module until destroyed.
    CTallowinUser();
    ~CTallowinUser() override;

    // The entry behind an IUser of this service, or null for any other implementation.
    static CTallowinUser* FromUser(IUser* user);

    bool Lock() { return lock_.Lock(); }
    void Unlock() { lock_.Unlock(); }
    bool IsIdle() { return lock_.IsIdle(); }

    // IUser
    HRESULT get_UserName(BSTR* pVal) override;
    HRESULT put_UserName(BSTR newVal) override;
    HRESULT get_ServiceType(BSTR* pVal) override;
    HRESULT get_InfoNumber(LONG* pVal) override;
    HRESULT put_InfoNumber(LONG newVal) override;
    HRESULT get_InfoName(LONG nIndex, BSTR* pVal) override;
    HRESULT put_InfoName(LONG nIndex, BSTR newVal) override;
    HRESULT get_UserInfo(LONG nIndex, VARIANT* pVal) override;
    HRESULT put_UserInfo(LONG nIndex, VARIANT newVal) override;
    HRESULT get_InfoVal(BSTR InfoName, VARIANT* pVal) override;
    HRESULT put_InfoVal(BSTR InfoName, VARIANT newVal) override;
    HRESULT get_UserFunc(IDispatch** pVal) override;
    HRESULT put_UserFunc(IDispatch* newVal) override;

    // Binds the entry to the plug-in that the plug-in manager chooses for `name` and runs the
    // plug-in's Init on it. The plug-in manager's result; DISP_E_EXCEPTION when no ServiceUser can be
    // made or the chosen object has no IWatchmere.
    HRESULT SetSuccInfo(BSTR name);
    // Whether a plug-in was bound (SetSuccInfo succeeded once).
    bool IsBound();
    // Sets the monitor thread's stop event (the loop ends at its next wait).
    HRESULT Logoff();
    // Starts the monitor thread once in the entry's life; E_FAIL for an unbound entry. A thread that
    // cannot start (the machine or the process is out of threads) gives E_OUTOFMEMORY and the trace
    // line "Start Monitor [<name>] fail: <reason>"; the entry stays without one, and a later call
    // tries again.
    HRESULT StartMonitorTrd();

    // put InfoVal, telling besides (for the log of a load) when an integer item took its number from a
    // text that is not a whole number in the item's range ("abc", "60s", "99999999999"): `notANumber`
    // then holds the number taken, else it is left empty.
    HRESULT PutInfoVal(BSTR name, const VARIANT& value, std::optional<LONG>& notANumber);

    // Exceptions caught by this entry's methods.
    long ExceptionCount() const { return exceptions_; }

    // The data manager that holds this entry under its name, or null: set when it adds the entry,
    // cleared (only by the same manager) when it lets it go; both under that manager's lock.
    void SetHolder(CCommonDataMgr* holder) { holder_ = holder; }
    void ClearHolder(CCommonDataMgr* holder) { holder_.compare_exchange_strong(holder, nullptr); }
    // The text of #UserName ("" when the entry has none).
    std::u16string Name();
    // Sets #UserName to `name` as it stands, adding the item when missing, without asking the holder:
    // for the holder's rename under its own lock.
    HRESULT SetName(std::u16string_view name);

private:
    using ItemMap = std::map<std::u16string, kaldera::com::Variant, std::less<>>;  // found by view, no copy

    template <class Body>
    HRESULT Guarded(const char* method, Body&& body);

    // The default items of a new entry whose values are fixed (all but Monitor_LogFile).
    static const ItemMap& FixedDefaults();
    void DeclareDefaults();
    // Adds a text or integer item unless one of that name exists.
    void Declare(std::u16string name, kaldera::com::Variant value);
    ItemMap::iterator ItemAt(LONG index);
    // Stores `value` into the existing item `name` by the put InfoVal rules; E_INVALIDARG (item
    // unchanged, a trace line) for a text the data file cannot hold. #UserName is renamed (Rename).
    // `notANumber` as in PutInfoVal. Called without the entry's lock: a rename takes the holder's first.
    HRESULT Assign(std::u16string_view name, const VARIANT& value, std::optional<LONG>& notANumber);
    // put UserName and every write of #UserName: the rules in the header comment.
    HRESULT Rename(const VARIANT& value);
    // Writes "[<entry>] <what> refused: <noun> [<text>] <reason>\n"; the text only where it is one
    // short line (an end line, an empty name or "NULL") and never a value, which may be a password.
    void LogRefused(const std::string& what, const char* noun, std::optional<std::u16string_view> text,
                    EntryTextFault fault);

    CServiceLock lock_;
    std::atomic<long> exceptions_{0};
    ItemMap items_;
    bool bound_ = false;
    kaldera::com::ComPtr<IWatchmere> plugin_;
    MonitorStopEvent monitor_;  // the running monitor thread's stop event; set once, never cleared
    std::atomic<CCommonDataMgr*> holder_{nullptr};
};

}  // namespace tallowin
