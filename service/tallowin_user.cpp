/*
 * Implements the entry: a table of named VARIANT items seeded from fixed defaults plus a log-file
 * item, a bound monitoring plug-in, and the stop event of the entry's monitor thread. Method
 * bodies run through Guarded or CaughtCall, whose catch-all logs the method name and ends thrown
 * EntryError and bad_alloc. Item writes by name or index meet in Assign, which sends #UserName to
 * Rename and otherwise keeps an integer item's type. Rename goes through the holding data manager
 * for a filed entry and straight to SetName otherwise. SetSuccInfo binds the plug-in and must come
 * before StartMonitorTrd, which refuses an unbound entry.
 */
#include "service/tallowin_user.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <utility>

#include "platform/base/integer_text.h"
#include "platform/base/locations.h"
#include "service/common_data_mgr.h"
#include "service/service_objects.h"
#include "service/thread_room.h"
#include "tracelog/tracelog.h"

namespace tallowin {

using kaldera::com::Bstr;
using kaldera::com::BstrView;
using kaldera::com::ComPtr;
using kaldera::com::Variant;

namespace {

// Thrown for failures with no HRESULT of their own; the surrounding wrapper's catch-all ends the
// call.
struct EntryError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The text of a value; throws when it does not convert (an object, VT_NULL, ...).
std::u16string TextOf(const VARIANT& value) {
    // ToUtf16 is a member of Variant, so the borrowed VARIANT is first copied into one.
    Variant copy = Variant::Copy(value);
    std::optional<std::u16string> text = copy.ToUtf16();
    if (!text) {
        throw EntryError("value does not convert to text");
    }
    return *std::move(text);
}

// atol of the value's text, kept in the 32-bit range of an integer item; whether the text is that
// number as it stands (a whole number in the range, nothing else).
struct IntegerText {
    LONG value;
    bool whole;
};
// For example, "-7" gives -7 and whole; "30s" gives 30 and not whole; "99999999999" clamps to
// INT32_MAX and is not whole; "abc" gives 0 and is not whole.
IntegerText AtolOf(const VARIANT& value) {
    const std::string text = kaldera::com::Utf16ToUtf8(TextOf(value));
    // strtol with no end pointer stops at the first non-digit and gives 0 when no number leads, so
    // every text yields some value.
    const long parsed = std::strtol(text.c_str(), nullptr, 10);
    return {static_cast<LONG>(std::clamp<long>(parsed, INT32_MIN, INT32_MAX)),
            kaldera::ParseInteger<std::int32_t>(text).has_value()};
}

constexpr std::u16string_view kNameItem = u"#UserName";

// A failed allocation becomes bad_alloc, so the call ends in the catch-all instead of returning a
// null string with S_OK.
BSTR NewBstr(std::u16string_view text) {
    BSTR b = kaldera::com::AllocBstr(text);
    if (!b) {
        throw std::bad_alloc();
    }
    return b;
}

}  // namespace

template <class Body>
HRESULT CTallowinUser::Guarded(const char* method, Body&& body) {
    return GuardedCall(*this, exceptions_, method, std::forward<Body>(body));
}

CTallowinUser::CTallowinUser() {
    // Every new entry starts with the full default set, so counts and index reads see the same
    // items before any load.
    DeclareDefaults();
}

CTallowinUser::~CTallowinUser() {
    items_.clear();
    plugin_.reset();
}

CTallowinUser* CTallowinUser::FromUser(IUser* user) {
    // Gives null for an IUser that is not this class.
    return dynamic_cast<CTallowinUser*>(user);
}

const CTallowinUser::ItemMap& CTallowinUser::FixedDefaults() {
    // Made once and copied into every new entry (a load makes thousands): no text conversion, no search.
    static const ItemMap* const items = [] {
        auto* made = new ItemMap;  // never freed: entries may outlive statics
        const auto declare = [&](std::u16string name, Variant value) {
            // try_emplace keeps the first value should a name be declared twice.
            made->try_emplace(std::move(name), std::move(value));
        };
        declare(std::u16string(kNameItem), Variant("MonitorName"));
        declare(u"Base_Server", Variant("localhost"));
        declare(u"Monitor_InterVal (s)", Variant(LONG{20}));
        declare(u"Monitor_Timeout (s)", Variant(LONG{10}));
        declare(u"Monitor_FailTimes", Variant(LONG{3}));
        declare(u"Monitor_MaxFailTimes", Variant(LONG{6}));
        declare(u"Monitor_Parameter", Variant("Parameter"));
        declare(u"Monitor_Command", Variant("cmd.bat"));
        declare(u"Monitor_Command_Succ", Variant("succ.bat"));
        declare(u"Monitor_Notify Pager", Variant(kDefaultPagerNumber));
        declare(u"Monitor_Notify Msg", Variant("Msg"));
        declare(u"Status", Variant("Disable"));
        declare(u"Monitor_Notify Mode", Variant(kDefaultNotifyMode));
        declare(u"Monitor_Result", Variant("Ok"));
        return made;
    }();
    return *items;
}

void CTallowinUser::DeclareDefaults() {
    items_ = FixedDefaults();
    Variant logFile;
    // The fallback is the trace-log directory plus "/Tallowin". When the read reports failure, the
    // item is left out entirely.
    if (GetServiceParameter("LogFile", logFile.Put(), Variant(kaldera::TraceLogDirectory() + "/Tallowin"))) {
        if (std::optional<std::u16string> text = logFile.ToUtf16()) {
            Declare(u"Monitor_LogFile", Variant(std::u16string_view(*text)));
        }
    }
}

void CTallowinUser::Declare(std::u16string name, Variant value) {
    // try_emplace leaves an existing item untouched, so Declare only ever adds names; put_InfoName
    // relies on this to keep an item's value.
    items_.try_emplace(std::move(name), std::move(value));
}

CTallowinUser::ItemMap::iterator CTallowinUser::ItemAt(LONG index) {
    // Negative and past-the-end indexes both give end(), which callers turn into E_INVALIDARG;
    // std::next walks the map, taking n steps for index n.
    if (index < 0 || static_cast<std::size_t>(index) >= items_.size()) {
        return items_.end();
    }
    return std::next(items_.begin(), index);
}

HRESULT CTallowinUser::Assign(std::u16string_view name, const VARIANT& value,
                              std::optional<LONG>& notANumber) {
    // #UserName never becomes a plain item write. It goes to Rename so each renaming path is
    // checked and, for a filed entry, filed anew.
    if (name == kNameItem) {
        return Rename(value);
    }
    ScopedServiceLock guard(*this);
    if (!guard.locked()) {
        return E_FAIL;
    }
    const auto found = items_.find(name);
    if (found == items_.end()) {
        return E_FAIL;
    }
    Variant& item = found->second;
    // The stored item's type decides the conversion, not the value's: an integer item stays VT_I4.
    // Writing "30s" stores 30 and reports 30 in notANumber.
    if (item.vt == VT_I4) {
        const IntegerText number = AtolOf(value);
        item = Variant(number.value);
        if (!number.whole) {
            notANumber = number.value;
        }
        return S_OK;
    }
    // Only text values are checked against the entry text rules; other types are copied as they
    // come.
    if (value.vt == VT_BSTR) {
        if (const std::optional<EntryTextFault> fault = FindEntryTextFault(BstrView(value.bstrVal))) {
            // No text is passed, so the refused value itself never reaches the log.
            LogRefused("Info [" + kaldera::com::Utf16ToUtf8(name) + "]", "the value", std::nullopt, *fault);
            return E_INVALIDARG;
        }
    }
    item = Variant::Copy(value);
    return S_OK;
}

HRESULT CTallowinUser::Rename(const VARIANT& value) {
    // TextOf throws for a value with no text, ending the call in the caller's wrapper.
    const std::u16string name = TextOf(value);
    if (const std::optional<EntryTextFault> fault = FindEntryNameFault(name)) {
        LogRefused("UserName", "the name", name, *fault);
        return E_INVALIDARG;
    }
    // holder_ is read once, atomically. For a filed entry the data manager refuses a name held by
    // another entry or taken by another plug-in; an unfiled entry just sets the item.
    if (CCommonDataMgr* holder = holder_.load()) {
        return holder->RenameUser(*this, name);
    }
    return SetName(name);
}

void CTallowinUser::LogRefused(const std::string& what, const char* noun,
                               std::optional<std::u16string_view> text, EntryTextFault fault) {
    const std::string entry = kaldera::com::Utf16ToUtf8(Name());
    // The text is shown only where it is one short line of the log (and never a value: a password).
    if (text && ShowsInALogLine(fault)) {
        WriteTraceLog("[%s] %s refused: %s [%s] %s\n", entry.c_str(), what.c_str(), noun,
                      kaldera::com::Utf16ToUtf8(*text).c_str(), DescribeEntryTextFault(fault));
    } else {
        WriteTraceLog("[%s] %s refused: %s %s\n", entry.c_str(), what.c_str(), noun,
                      DescribeEntryTextFault(fault));
    }
}

// An empty result comes back when the lock fails, when the name item is missing, and when it is
// not text, so empty does not tell these apart.
std::u16string CTallowinUser::Name() {
    ScopedServiceLock guard(*this);
    if (!guard.locked()) {
        return {};
    }
    const auto found = items_.find(kNameItem);
    if (found == items_.end()) {
        return {};
    }
    return Variant::Copy(found->second).ToUtf16().value_or(std::u16string());
}

HRESULT CTallowinUser::SetName(std::u16string_view name) {
    return Guarded("CTallowinUser::put_UserName", [&] {
        // Writes without the name checks; Rename has made them before it reaches here.
        items_[std::u16string(kNameItem)] = Variant(name);
        return S_OK;
    });
}

HRESULT CTallowinUser::get_UserName(BSTR* pVal) {
    return Guarded("CTallowinUser::get_UserName", [&] {
        if (!pVal) {
            return E_POINTER;
        }
        const auto found = items_.find(kNameItem);
        if (found == items_.end()) {
            return E_FAIL;
        }
        *pVal = NewBstr(TextOf(found->second));
        return S_OK;
    });
}

HRESULT CTallowinUser::put_UserName(BSTR newVal) {
    // Rename takes the entry's lock itself where it needs one, so this runs through CaughtCall
    // rather than Guarded.
    return CaughtCall(exceptions_, "CTallowinUser::put_UserName",
                      [&] { return Rename(Variant(BstrView(newVal))); });
}

HRESULT CTallowinUser::get_ServiceType(BSTR* pVal) {
    return Guarded("CTallowinUser::get_ServiceType", [&] {
        if (!plugin_) {
            // The catch-all's line names the method only: this one names the entry.
            WriteTraceLog("[%s] ServiceType: no plug-in bound\n", kaldera::com::Utf16ToUtf8(Name()).c_str());
            throw EntryError("no plug-in bound");
        }
        ComPtr<IServicePlugin> described = plugin_.As<IServicePlugin>();
        if (!described) {
            throw EntryError("the plug-in does not describe itself");
        }
        if (!pVal) {
            return E_POINTER;  // the plug-in would write through it
        }
        return described->get_PluginName(pVal);
    });
}

HRESULT CTallowinUser::get_InfoNumber(LONG* pVal) {
    return Guarded("CTallowinUser::get_InfoNumber", [&] {
        if (!pVal) {
            return E_POINTER;
        }
        *pVal = static_cast<LONG>(items_.size());
        return S_OK;
    });
}

HRESULT CTallowinUser::put_InfoNumber(LONG) {
    return S_OK;
}

HRESULT CTallowinUser::get_InfoName(LONG nIndex, BSTR* pVal) {
    return Guarded("CTallowinUser::get_InfoName", [&] {
        if (!pVal) {
            return E_POINTER;
        }
        const auto item = ItemAt(nIndex);
        if (item == items_.end()) {
            return E_INVALIDARG;
        }
        *pVal = NewBstr(item->first);
        return S_OK;
    });
}

HRESULT CTallowinUser::put_InfoName(LONG nIndex, BSTR newVal) {
    return Guarded("CTallowinUser::put_InfoName", [&] {
        const std::u16string name(BstrView(newVal));
        if (const std::optional<EntryTextFault> fault = FindEntryTextFault(name)) {
            LogRefused("Info name", "the name", name, *fault);
            return E_INVALIDARG;
        }
        // Here nIndex picks the new item's type, not a position: VT_BSTR (8) makes a text item
        // holding its own name, and any other value makes an integer item of 0.
        if (nIndex == VT_BSTR) {
            Declare(name, Variant(std::u16string_view(name)));
        } else {
            Declare(name, Variant(LONG{0}));
        }
        return S_OK;
    });
}

HRESULT CTallowinUser::get_UserInfo(LONG nIndex, VARIANT* pVal) {
    return Guarded("CTallowinUser::get_UserInfo", [&] {
        if (!pVal) {
            return E_POINTER;
        }
        const auto item = ItemAt(nIndex);
        if (item == items_.end()) {
            return E_INVALIDARG;
        }
        return VariantCopy(pVal, &item->second);
    });
}

HRESULT CTallowinUser::put_UserInfo(LONG nIndex, VARIANT newVal) {
    return CaughtCall(exceptions_, "CTallowinUser::put_UserInfo", [&] {
        std::u16string name;  // of item nIndex now; the write goes by name, without the lock
        {
            ScopedServiceLock guard(*this);
            if (!guard.locked()) {
                return E_FAIL;
            }
            const auto item = ItemAt(nIndex);
            if (item == items_.end()) {
                return E_INVALIDARG;
            }
            name = item->first;
        }
        std::optional<LONG> notANumber;
        // The item is written by its name, so if it vanished since the lock was released, Assign
        // answers E_FAIL; item 0 (#UserName) becomes a rename. The not-a-number report is dropped.
        return Assign(name, newVal, notANumber);
    });
}

HRESULT CTallowinUser::get_InfoVal(BSTR InfoName, VARIANT* pVal) {
    return Guarded("CTallowinUser::get_InfoVal", [&] {
        if (!pVal) {
            return E_POINTER;
        }
        // Exact-name lookup: an unknown name gives E_FAIL, whereas an out-of-range index gives
        // E_INVALIDARG.
        const auto found = items_.find(BstrView(InfoName));
        if (found == items_.end()) {
            return E_FAIL;
        }
        return VariantCopy(pVal, &found->second);
    });
}

HRESULT CTallowinUser::put_InfoVal(BSTR InfoName, VARIANT newVal) {
    std::optional<LONG> notANumber;
    // put_InfoVal drops the not-a-number report; PutInfoVal hands it to callers within the
    // service.
    return PutInfoVal(InfoName, newVal, notANumber);
}

HRESULT CTallowinUser::PutInfoVal(BSTR name, const VARIANT& value, std::optional<LONG>& notANumber) {
    return CaughtCall(exceptions_, "CTallowinUser::put_InfoVal",
                      [&] { return Assign(BstrView(name), value, notANumber); });
}

HRESULT CTallowinUser::get_UserFunc(IDispatch** pVal) {
    return Guarded("CTallowinUser::get_UserFunc", [&] {
        if (!pVal) {
            return E_POINTER;
        }
        *pVal = nullptr;
        if (!plugin_) {
            return E_POINTER;
        }
        IDispatch* dispatch = plugin_.get();
        // The added reference is the caller's to release.
        dispatch->AddRef();
        *pVal = dispatch;
        return S_OK;
    });
}

HRESULT CTallowinUser::put_UserFunc(IDispatch*) {
    // plugin_ is set only in SetSuccInfo; this setter accepts and ignores its argument.
    return S_OK;
}

HRESULT CTallowinUser::SetSuccInfo(BSTR name) {
    return Guarded("CTallowinUser::SetSuccInfo", [&] {
        ComPtr<IServiceUser> caller;
        // The plug-in manager chooses by a service-user object carrying the entry's name, the form
        // a console caller presents.
        if (FAILED(CreateServiceUser(caller)) || !caller) {
            throw EntryError("no ServiceUser object");
        }
        (void)caller->put_UserName(name);

        HRESULT hr = E_POINTER;  // as when the service has no plug-in manager
        ComPtr<IDispatch> chosen;
        if (ComPtr<IServicePluginMgr> manager = ServicePluginManager()) {
            hr = manager->QueryFunction(Bstr(kMonitorFunctionID), caller.get(), chosen.Put());
        }
        if (SUCCEEDED(hr) && chosen) {
            bound_ = true;
            plugin_ = chosen.As<IWatchmere>();
            if (!plugin_) {
                throw EntryError("the chosen plug-in has no IWatchmere");
            }
            (void)plugin_->Init(this);
        } else {
            // The result prints in hex, so E_FAIL appears as 80004005.
            WriteTraceLog("Set Succ Info fail[%s]: %x", kaldera::com::BstrToUtf8(name).c_str(),
                          static_cast<unsigned>(hr));
        }
        // Failure is returned as well as logged; Login still answers S_OK, leaving the entry
        // listed but unbound.
        return hr;
    });
}

bool CTallowinUser::IsBound() {
    ScopedServiceLock guard(*this);
    // A failed lock reads as unbound.
    return guard.locked() && bound_;
}

HRESULT CTallowinUser::Logoff() {
    return Guarded("CTallowinUser::Logoff", [&] {
        if (monitor_) {
            // Only signals the thread, which ends and deletes its object itself, so nothing here
            // waits. monitor_ is kept, so the entry never starts a second monitor.
            monitor_->Set();
        }
        return S_OK;
    });
}

HRESULT CTallowinUser::StartMonitorTrd() {
    return Guarded("CTallowinUser::StartMonitorTrd", [&] {
        if (!bound_) {
            WriteTraceLog("Start a Init fail user\n");
            return E_FAIL;
        }
        // monitor_ is never reset, so an entry starts at most one monitor in its life, even after
        // Logoff stopped it.
        if (monitor_) {
            return S_OK;
        }
        // The machine or the process is out of threads, or would keep too few for everything else: this
        // entry does not run, and a later start (AuthUser, the delayed start) tries again.
        const auto refuse = [&](const std::string& why) {
            const std::u16string name = Name();
            WriteTraceLog("Start Monitor [%s] fail: %s\n",
                          name.empty() ? "NULL_USER" : kaldera::com::Utf16ToUtf8(name).c_str(), why.c_str());
            return E_OUTOFMEMORY;
        };
        // The check receives the running entries and all monitor threads (entry threads plus
        // function threads). It names the limit that is full, with its free and total counts, or
        // nothing when there is room.
        if (const std::optional<ThreadLimit> full = NoRoomForAnotherEntry(
                CMonitorTrd::LiveCount(), CMonitorTrd::LiveCount() + CMonitorFuncTrd::LiveCount())) {
            return refuse("as many entries run as the threads of " + full->name + " allow (" +
                          std::to_string(full->free) + " of " + std::to_string(full->limit) + " free)");
        }
        auto thread = std::make_unique<CMonitorTrd>(this, plugin_.get());
        // Created suspended so that the stop event is stored in monitor_ before the thread can
        // run, and possibly end.
        if (!thread->CreateThread(CMonitorTrd::Start::kSuspended)) {
            return refuse(std::strerror(errno));
        }
        monitor_ = thread->StopEvent();
        // release() passes ownership to the thread; once resumed, the thread may delete the object
        // at any time, so nothing here may touch it afterwards.
        thread.release()->ResumeThread();  // the thread deletes its object when it ends
        return S_OK;
    });
}

}  // namespace tallowin
