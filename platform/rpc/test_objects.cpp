/*
 * Implements the COM classes a test peer serves and publishes them. TestEntryManager keeps
 * TestEntry objects by user name and binds one to a caller's IServiceUser through put_UserParam.
 * TestSource is one process-wide object that hands a new TestEntry to every IServiceDataNotify
 * sink for each name it loads. TestStats reports the module lock count, pid and sink count, and
 * TestControl can hold a call forever. PublishTestClasses registers all four class factories and
 * only then starts the local server, whose socket marks them ready.
 */
#include "platform/rpc/test_objects.h"

#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>

#include "platform/com/enum_variant.h"
#include "platform/rpc/activation.h"
#include "platform/rpc/local_server.h"

namespace kaldera::rpc::test {

namespace {
// A null out gives E_POINTER; a failed allocation leaves *out null and gives E_OUTOFMEMORY.
HRESULT PutText(BSTR* out, std::u16string_view text) {
    if (!out) {
        return E_POINTER;
    }
    *out = com::AllocBstr(text);
    return *out ? S_OK : E_OUTOFMEMORY;
}
}  // namespace

TestEntry::~TestEntry() {
    // An entry whose name begins with slow takes 100 ms to be destroyed, so the release that frees
    // it takes that long.
    if (name_.starts_with(u"slow")) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}
HRESULT TestEntry::get_UserName(BSTR* p) {
    std::lock_guard lock(mutex_);
    return PutText(p, name_);
}
HRESULT TestEntry::put_UserName(BSTR v) {
    std::lock_guard lock(mutex_);
    name_ = std::u16string(com::BstrView(v));
    return S_OK;
}
HRESULT TestEntry::CopyUser(IUser* user) {
    if (!user) {
        return E_POINTER;
    }
    com::Bstr name;
    // The other object's name is read before locking, so a user that calls back into this entry,
    // or is this entry, does not block on mutex_.
    if (const HRESULT hr = user->get_UserName(name.Put()); FAILED(hr)) {
        return hr;
    }
    std::lock_guard lock(mutex_);
    name_ = u"copy of " + std::u16string(com::BstrView(name.get()));
    return S_OK;
}
HRESULT TestEntry::get_ServiceType(BSTR* p) {
    return PutText(p, u"Test");
}
HRESULT TestEntry::get_InfoNumber(LONG* p) {
    if (!p) {
        return E_POINTER;
    }
    std::lock_guard lock(mutex_);
    *p = number_;
    return S_OK;
}
HRESULT TestEntry::put_InfoNumber(LONG v) {
    std::lock_guard lock(mutex_);
    number_ = v;
    return S_OK;
}
// Copies the callback and name under the lock and calls the callback outside it: Monitor receives
// this entry and may read its name, which locks mutex_ again. With no callback set, only the text
// is made.
HRESULT TestEntry::get_InfoName(LONG index, BSTR* p) {
    com::ComPtr<IDispatch> callback;
    std::u16string name;
    {
        std::lock_guard lock(mutex_);
        callback = callback_;
        name = name_;
    }
    if (callback) {
        auto monitor = callback.As<IWatchmere>();
        if (!monitor) {
            return E_NOINTERFACE;
        }
        if (const HRESULT hr = monitor->Monitor(this); FAILED(hr)) {
            return hr;
        }
    }
    // E.g. name ab and index 3 give ab#3.
    return PutText(p, name + u"#" + com::Utf8ToUtf16(std::to_string(index)));
}
HRESULT TestEntry::get_InfoVal(BSTR name, VARIANT* p) {
    if (!p) {
        return E_POINTER;
    }
    std::lock_guard lock(mutex_);
    auto it = items_.find(std::u16string(com::BstrView(name)));
    if (it == items_.end()) {
        // An unknown key gives E_FAIL and leaves *p untouched.
        return E_FAIL;
    }
    return VariantCopy(p, &it->second);
}
HRESULT TestEntry::put_InfoVal(BSTR name, VARIANT v) {
    // The value is copied before locking, so a failed copy changes nothing; the replaced value is
    // swapped into `old` and freed after the lock is released. The first put of a name inserts it.
    com::Variant copy;
    if (const HRESULT hr = VariantCopy(&copy, &v); FAILED(hr)) {
        return hr;
    }
    com::Variant old;
    {
        std::lock_guard lock(mutex_);
        old.Swap(items_[std::u16string(com::BstrView(name))]);
        items_[std::u16string(com::BstrView(name))].Swap(copy);
    }
    return S_OK;
}
HRESULT TestEntry::get_UserFunc(IDispatch** p) {
    std::lock_guard lock(mutex_);
    return callback_.CopyTo(p);
}
HRESULT TestEntry::put_UserFunc(IDispatch* v) {
    // The previous callback ends up in `old` and is released when it leaves scope, after
    // unlocking.
    com::ComPtr<IDispatch> old(v);
    {
        std::lock_guard lock(mutex_);
        std::swap(old, callback_);
    }
    return S_OK;
}

// Finds the user's entry by name; with `create` a missing name gets a new TestEntry, otherwise the
// call fails with the 0x80300003 HRESULT. The entry is passed back through the user's
// put_UserParam as an IDispatch VARIANT, after the lock is released.
HRESULT TestEntryManager::Bind(IServiceUser* user, bool create) {
    if (!user) {
        return E_POINTER;
    }
    com::Bstr name;
    if (const HRESULT hr = user->get_UserName(name.Put()); FAILED(hr)) {
        return hr;
    }
    com::ComPtr<TestEntry> entry;
    {
        std::lock_guard lock(mutex_);
        auto it = entries_.find(std::u16string(name.view()));
        if (it != entries_.end()) {
            entry = it->second;
        } else if (create) {
            entry = com::MakeObject<TestEntry>(std::u16string(name.view()));
            entries_.emplace(std::u16string(name.view()), entry);
        }
    }
    if (!entry) {
        return com::MakeHresult(0x80300003);
    }
    com::Variant param(static_cast<IDispatch*>(static_cast<IUser*>(entry.get())));
    return user->put_UserParam(param);
}
// AuthUser binds only an existing entry; Login creates a missing one.
HRESULT TestEntryManager::AuthUser(IServiceUser* user) {
    return Bind(user, false);
}
HRESULT TestEntryManager::Login(IServiceUser* user) {
    return Bind(user, true);
}
HRESULT TestEntryManager::Logoff(IServiceUser* user) {
    if (!user) {
        return E_POINTER;
    }
    com::Bstr name;
    if (const HRESULT hr = user->get_UserName(name.Put()); FAILED(hr)) {
        return hr;
    }
    // `gone` is declared before the lock_guard, so it is destroyed after the unlock: if it held
    // the last reference, the entry's destruction, 100 ms for a slow one, runs outside mutex_.
    com::ComPtr<TestEntry> gone;
    std::lock_guard lock(mutex_);
    auto it = entries_.find(std::u16string(name.view()));
    if (it == entries_.end()) {
        return com::MakeHresult(0x80300003);
    }
    gone = std::move(it->second);
    entries_.erase(it);
    return S_OK;
}
HRESULT TestEntryManager::get__NewEnum(IUnknown** p) {
    if (!p) {
        return E_POINTER;
    }
    *p = nullptr;
    // Enumerates a snapshot taken under the lock, so a Login or Logoff after this call leaves the
    // enumerator's items unchanged.
    std::vector<com::Variant> items;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [name, entry] : entries_) {
            items.emplace_back(static_cast<IDispatch*>(static_cast<IUser*>(entry.get())));
        }
    }
    return com::CreateObject<com::EnumVariant>(IID_IUnknown, reinterpret_cast<void**>(p), std::move(items));
}
HRESULT TestEntryManager::get_Count(LONG* p) {
    if (!p) {
        return E_POINTER;
    }
    std::lock_guard lock(mutex_);
    *p = static_cast<LONG>(entries_.size());
    return S_OK;
}
HRESULT TestEntryManager::get_Item(LONG index, VARIANT* p) {
    if (!p) {
        return E_POINTER;
    }
    std::lock_guard lock(mutex_);
    // Index is one-based over the map's iteration order: with two entries, 1 and 2 are valid and 0
    // or 3 gives E_INVALIDARG.
    if (index < 1 || index > static_cast<LONG>(entries_.size())) {
        return E_INVALIDARG;
    }
    auto it = entries_.begin();
    std::advance(it, index - 1);
    com::Variant value(static_cast<IDispatch*>(static_cast<IUser*>(it->second.get())));
    // Detach hands the VARIANT to the caller.
    value.Detach(p);
    return S_OK;
}

TestSource::TestSource() : notify_(com::MakeObject<com::ConnectionPoint<IServiceDataNotify>>(Identity())) {}
HRESULT TestSource::Load(BSTR names) {
    const std::u16string_view text = com::BstrView(names);
    std::size_t start = 0;
    // Splits on commas and keeps empty pieces: "a,,b" loads a, an empty name and b, and "a," ends
    // with an empty name; an empty string loads nothing. Each piece is a new TestEntry sent to
    // every sink.
    while (start <= text.size() && !text.empty()) {
        std::size_t end = text.find(u',', start);
        if (end == std::u16string_view::npos) {
            end = text.size();
        }
        auto entry = com::MakeObject<TestEntry>(std::u16string(text.substr(start, end - start)));
        for (const auto& sink : notify_->Sinks()) {
            // The first sink result other than exactly S_OK, S_FALSE included, ends the load and
            // is returned; earlier names and sinks have already been notified.
            if (const HRESULT hr = sink->CopyUser(entry.get()); hr != S_OK) {
                return hr;
            }
        }
        start = end + 1;
    }
    return S_OK;
}
HRESULT TestSource::EnumConnectionPoints(IEnumConnectionPoints** e) {
    if (e) {
        *e = nullptr;
    }
    // Only FindConnectionPoint reaches the notify point; enumeration is not offered.
    return E_NOTIMPL;
}
HRESULT TestSource::FindConnectionPoint(REFIID iid, IConnectionPoint** point) {
    return notify_->Find(iid, point);
}

namespace {
// The process's TestSource, made at the first activation and kept until the process ends.
TestSource& Source() {
    // The extra reference is never released, so clients releasing theirs never bring the count to
    // zero.
    static TestSource* const source = [] {
        auto* made = new TestSource;
        made->AddRef();
        return made;
    }();
    return *source;
}

// Hands out Source() to every activation.
class SourceFactory final : public com::Object<SourceFactory, IClassFactory> {
public:
    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** ppv) override {
        if (ppv) {
            *ppv = nullptr;
        }
        if (outer) {
            return CLASS_E_NOAGGREGATION;
        }
        // Every activation gets the same object through its QueryInterface.
        return Source().QueryInterface(iid, ppv);
    }
    HRESULT LockServer(BOOL) override { return S_OK; }
};
}  // namespace

HRESULT TestControl::Start(BSTR what) {
    // "block" sleeps forever and never returns; any other argument succeeds at once.
    if (com::BstrView(what) == u"block") {
        for (;;) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
    }
    return S_OK;
}
HRESULT TestControl::Stop(BSTR what) {
    // Only "ok" succeeds.
    return com::BstrView(what) == u"ok" ? S_OK : E_FAIL;
}

HRESULT TestStats::get_ServiceName(BSTR* p) {
    return PutText(p, u"TestStats");
}
HRESULT TestStats::get_Count(LONG* p) {
    if (!p) {
        return E_POINTER;
    }
    *p = 0;
    return S_OK;
}
HRESULT TestStats::get_Modified(LONG* p) {
    return get_Count(p);
}
HRESULT TestStats::GetValue(BSTR name, VARIANT* value) {
    if (!value) {
        return E_POINTER;
    }
    const auto key = com::BstrView(name);
    com::Variant result;
    // objects reports com::ModuleLockCount, pid the process id, sinks the shared TestSource's sink
    // count; any other name gives E_INVALIDARG and leaves value untouched.
    if (key == u"objects") {
        result = com::Variant(static_cast<LONG>(com::ModuleLockCount()));
    } else if (key == u"pid") {
        result = com::Variant(static_cast<LONG>(::getpid()));
    } else if (key == u"sinks") {
        result = com::Variant(static_cast<LONG>(Source().SinkCount()));
    } else {
        return E_INVALIDARG;
    }
    result.Detach(value);
    return S_OK;
}

std::atomic<int> TestNotifySink::live{0};

HRESULT TestNotifySink::CopyUser(IUser* user) {
    if (!user) {
        return E_POINTER;
    }
    com::Bstr name;
    if (const HRESULT hr = user->get_UserName(name.Put()); FAILED(hr)) {
        return hr;
    }
    std::lock_guard lock(mutex_);
    // Names are kept as UTF-8 in arrival order.
    names_.push_back(name.utf8());
    return S_OK;
}
std::vector<std::string> TestNotifySink::Names() {
    std::lock_guard lock(mutex_);
    return names_;
}

std::atomic<int> TestServiceUser::live{0};

HRESULT TestServiceUser::get_UserName(BSTR* p) {
    std::lock_guard lock(mutex_);
    return PutText(p, name_.view());
}
HRESULT TestServiceUser::put_UserName(BSTR v) {
    std::lock_guard lock(mutex_);
    name_ = com::Bstr::Copy(v);
    return S_OK;
}
HRESULT TestServiceUser::get_UserPass(BSTR* p) {
    return PutText(p, u"");
}
HRESULT TestServiceUser::get_AuthID(LONG* p) {
    if (!p) {
        return E_POINTER;
    }
    *p = 0;
    return S_OK;
}
HRESULT TestServiceUser::get_ServiceServer(IService** p) {
    if (p) {
        *p = nullptr;
    }
    return E_NOTIMPL;
}
HRESULT TestServiceUser::get_Location(BSTR* p) {
    return PutText(p, u"");
}
HRESULT TestServiceUser::get_UserParam(VARIANT* p) {
    if (!p) {
        return E_POINTER;
    }
    std::lock_guard lock(mutex_);
    return VariantCopy(p, &param_);
}
HRESULT TestServiceUser::put_UserParam(VARIANT v) {
    com::Variant copy;
    if (const HRESULT hr = VariantCopy(&copy, &v); FAILED(hr)) {
        return hr;
    }
    std::lock_guard lock(mutex_);
    param_.Swap(copy);
    return S_OK;
}
HRESULT TestServiceUser::get_ServiceID(BSTR* p) {
    return PutText(p, u"");
}

HRESULT TestCallback::get_Server(BSTR* p) {
    return PutText(p, u"callback");
}
HRESULT TestCallback::Monitor(IUser* user) {
    if (!user) {
        return E_POINTER;
    }
    com::Bstr name;
    const HRESULT hr = user->get_UserName(name.Put());
    if (SUCCEEDED(hr)) {
        // monitored counts only calls whose name read succeeded.
        ++monitored;
    }
    return hr;
}

HRESULT PublishTestClasses() {
    // classes and factories pair by index.
    const CLSID classes[] = {kEntryManagerClsid, kControlClsid, kStatsClsid, kSourceClsid};
    com::ComPtr<IUnknown> factories[] = {
        com::ComPtr<IUnknown>(com::MakeObject<com::ClassFactory<TestEntryManager>>().get()),
        com::ComPtr<IUnknown>(com::MakeObject<com::ClassFactory<TestControl>>().get()),
        com::ComPtr<IUnknown>(com::MakeObject<com::ClassFactory<TestStats>>().get()),
        com::ComPtr<IUnknown>(com::MakeObject<SourceFactory>().get()),
    };
    InstallActivator();
    for (std::size_t i = 0; i < std::size(classes); ++i) {
        DWORD cookie = 0;
        // The first failed registration returns before LocalServer::Start, so no socket appears
        // for a partly registered set.
        if (const HRESULT hr = CoRegisterClassObject(classes[i], factories[i].get(),
                                                     CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER,
                                                     REGCLS_MULTIPLEUSE, &cookie);
            FAILED(hr)) {
            return hr;
        }
    }
    // The socket appears only now: a client that reaches it finds every class (registered one by one
    // with RegisterClassObject, the first would be published alone for a moment, and a test creating
    // another class at once would be refused with REGDB_E_CLASSNOTREG). Kept until the process ends.
    static auto* server = new std::unique_ptr<LocalServer>;
    return LocalServer::Start(kTestAppId, server);
}

}  // namespace kaldera::rpc::test
