// CTallowinUser (class TallowinUser, IUser): one monitor entry, i.e. one watched server: its name, its
// named items (the per-entry parameters below, plus those its plug-in declares), the plug-in object
// that probes it, and its monitor thread.
//
// Items are held in name order (UTF-16 code units, case-sensitive); an item's index is its position
// in that order. A value is VT_BSTR (text item) or VT_I4 (integer item); put InfoVal never adds an
// item, converts text given to an integer item with atol and refuses (E_INVALIDARG) a text with a line
// break for a text item (the data file keeps one value per line).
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

#include "interfaces/tallowin.h"
#include "platform/com/object.h"
#include "service/monitor_thread.h"
#include "service/service_lock.h"

namespace tallowin {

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
    // Stores `value` into an existing item by the put InfoVal rules; E_INVALIDARG (item unchanged) for
    // a text holding a line break, which the data file could not keep. `notANumber` as in PutInfoVal.
    static HRESULT Assign(kaldera::com::Variant& item, const VARIANT& value, std::optional<LONG>& notANumber);

    CServiceLock lock_;
    std::atomic<long> exceptions_{0};
    ItemMap items_;
    bool bound_ = false;
    kaldera::com::ComPtr<IWatchmere> plugin_;
    MonitorStopEvent monitor_;  // the running monitor thread's stop event; set once, never cleared
};

}  // namespace tallowin
