/*
 * Tests the Object template, its class factory and the dispatch layer by driving two fake objects
 * through their vtables and through IDispatch. FakeUser implements IUser over a name, an ordered
 * map of items and a stored IDispatch; FakePlugin implements two dual interfaces and records each
 * member that receives an entry. The Object tests check reference counts, the module-wide lock
 * count and QueryInterface identity; the DispatchTest fixture builds a FakeUser with two items and
 * then exercises Invoke, name lookup and typed DispatchCall against it. The module lock count is
 * process-wide, so the count tests compare against a value read first rather than against zero.
 */
#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "interfaces/tallowin.h"
#include "platform/com/comptr.h"
#include "platform/com/dispatch.h"
#include "platform/com/dispatch_call.h"
#include "platform/com/module.h"
#include "platform/com/object.h"

namespace {

using kaldera::com::Bstr;
using kaldera::com::ComPtr;
using kaldera::com::InvokeByName;
using kaldera::com::MakeObject;
using kaldera::com::Variant;

// An entry with a few items, enough to exercise every parameter shape of IUser.
class FakeUser final : public kaldera::com::Object<FakeUser, IUser> {
public:
    HRESULT get_UserName(BSTR* p) override { return Out(name_, p); }
    HRESULT put_UserName(BSTR v) override {
        name_ = kaldera::com::BstrToUtf8(v);
        return S_OK;
    }
    // Throws instead of returning an HRESULT, so that the Invoke path (DISPID 2 as a get) can be
    // shown to turn a C++ exception into DISP_E_EXCEPTION.
    HRESULT get_ServiceType(BSTR*) override { throw std::runtime_error("no plug-in bound"); }
    HRESULT get_InfoNumber(LONG* p) override {
        *p = static_cast<LONG>(items_.size());
        return S_OK;
    }
    // The count is derived from the items, so a put is accepted and ignored.
    HRESULT put_InfoNumber(LONG) override { return S_OK; }
    HRESULT get_InfoName(LONG n, BSTR* p) override {
        if (n < 0 || n >= static_cast<LONG>(items_.size())) {
            return E_INVALIDARG;
        }
        // The index walks the map in key order, not insertion order: with the keys "Base_Server",
        // "Monitor_InterVal (s)" and "Status", index 0 is "Base_Server".
        return Out(std::next(items_.begin(), n)->first, p);
    }
    HRESULT put_InfoName(LONG n, BSTR v) override {
        // The index is compared with VT_BSTR. When they are equal, as in the tests' index 8, the
        // new item's value is the name as text; otherwise it is LONG 0. try_emplace leaves an
        // existing item with the same name untouched.
        items_.try_emplace(kaldera::com::BstrToUtf8(v), n == VT_BSTR ? Variant(v) : Variant(LONG{0}));
        return S_OK;
    }
    HRESULT get_UserInfo(LONG, VARIANT*) override { return E_NOTIMPL; }
    HRESULT put_UserInfo(LONG, VARIANT) override { return E_NOTIMPL; }
    // An unknown name gives E_FAIL and leaves *p as the caller passed it; the tests rely on this
    // to check that a failed call returns an empty result.
    HRESULT get_InfoVal(BSTR name, VARIANT* p) override {
        auto it = items_.find(kaldera::com::BstrToUtf8(name));
        if (it == items_.end()) {
            return E_FAIL;
        }
        return VariantCopy(p, &it->second);
    }
    HRESULT put_InfoVal(BSTR name, VARIANT v) override {
        auto it = items_.find(kaldera::com::BstrToUtf8(name));
        if (it == items_.end()) {
            return E_FAIL;
        }
        return VariantCopy(&it->second, &v);
    }
    HRESULT get_UserFunc(IDispatch** p) override { return func_.CopyTo(p); }
    HRESULT put_UserFunc(IDispatch* v) override {
        func_ = ComPtr<IDispatch>(v);
        return S_OK;
    }

    // Public, so the tests can seed state and read back what a late-bound put wrote.
    std::map<std::string, Variant> items_;
    std::string name_;
    ComPtr<IDispatch> func_;

private:
    // The new BSTR goes to the caller, who frees it, as the [out] convention requires.
    static HRESULT Out(const std::string& s, BSTR* p) {
        *p = kaldera::com::AllocBstrUtf8(s);
        return S_OK;
    }
};

// A plug-in-like object with two dual interfaces: IDispatch comes from the first.
class FakePlugin final : public kaldera::com::Object<FakePlugin, IWatchmere, IServicePlugin> {
public:
    HRESULT get_Server(BSTR* p) override {
        *p = kaldera::com::AllocBstrUtf8("server");
        return S_OK;
    }
    HRESULT put_Server(BSTR) override { return S_OK; }
    HRESULT Monitor(IUser* user) override { return Touch(user, "Monitor"); }
    HRESULT ExcuteCommand(IUser* user) override { return Touch(user, "ExcuteCommand"); }
    // Touches nothing and records no call, but its two distinct results show which member a DISPID
    // reached: E_FAIL for a real entry, E_POINTER for null.
    HRESULT Notify(IUser* user) override { return user ? E_FAIL : E_POINTER; }
    HRESULT Init(IUser* user) override { return Touch(user, "Init"); }
    HRESULT NotifySucc(IUser* user) override { return Touch(user, "NotifySucc"); }
    HRESULT get_PluginName(BSTR* p) override {
        *p = kaldera::com::AllocBstrUtf8("Fake");
        return S_OK;
    }
    // Both getters reuse the plug-in name, so they all read "Fake".
    HRESULT get_FunctionID(BSTR* p) override { return get_PluginName(p); }
    HRESULT get_PluginID(BSTR* p) override { return get_PluginName(p); }
    HRESULT Register(BSTR) override { return S_OK; }
    HRESULT Unregister(BSTR) override { return S_OK; }

    std::vector<std::string> calls;

private:
    // Reads the entry's name through its vtable and records "what:name" even when that read fails,
    // then returns the read's result; a call is recorded only when user is non-null.
    HRESULT Touch(IUser* user, const char* what) {
        if (!user) {
            return E_POINTER;
        }
        Bstr name;
        HRESULT hr = user->get_UserName(name.Put());
        calls.push_back(std::string(what) + ":" + name.utf8());
        return hr;
    }
};

// ---- reference counting and QueryInterface identity ----

TEST(Object, QueryInterfaceFollowsTheIdentityRules) {
    auto plugin = MakeObject<FakePlugin>();
    const IID* answered[] = {&IUnknown::iid, &IDispatch::iid, &IWatchmere::iid, &IServicePlugin::iid};
    // IID_NULL and interfaces the object does not list must fall through to E_NOINTERFACE, because
    // FakePlugin has no QueryExtraInterface.
    const IID* refused[] = {&IUser::iid, &IClassFactory::iid, &IEnumVARIANT::iid, &IID_NULL};

    ComPtr<IUnknown> identity;
    ASSERT_EQ(plugin->Identity()->QueryInterface(IUnknown::iid, identity.PutVoid()), S_OK);
    for (const IID* from : answered) {
        ComPtr<IUnknown> start;
        ASSERT_EQ(identity->QueryInterface(*from, start.PutVoid()), S_OK);
        for (const IID* to : answered) {
            // Symmetric and transitive: every answered interface reaches every other one ...
            ComPtr<IUnknown> reached;
            ASSERT_EQ(start->QueryInterface(*to, reached.PutVoid()), S_OK);
            // ... and reflexive: asking again for the same interface gives the same pointer.
            ComPtr<IUnknown> again;
            ASSERT_EQ(reached->QueryInterface(*to, again.PutVoid()), S_OK);
            EXPECT_EQ(reached.get(), again.get());
            // One identity: IUnknown from anywhere is the same pointer.
            ComPtr<IUnknown> unk;
            ASSERT_EQ(reached->QueryInterface(IUnknown::iid, unk.PutVoid()), S_OK);
            EXPECT_EQ(unk.get(), identity.get());
        }
        for (const IID* no : refused) {
            // A non-null sentinel, so the check below proves that a refused QueryInterface clears
            // *ppv rather than leaving it untouched.
            void* out = reinterpret_cast<void*>(0x1);
            EXPECT_EQ(start->QueryInterface(*no, &out), E_NOINTERFACE);
            EXPECT_EQ(out, nullptr);
        }
        // A null ppv is caught before any lookup.
        EXPECT_EQ(start->QueryInterface(IUnknown::iid, nullptr), E_POINTER);
    }
    // IDispatch is the first interface's.
    ComPtr<IDispatch> disp = identity.As<IDispatch>();
    // IUnknown and IDispatch are matched against the first interface's base chain before any other
    // listed interface, so both land on the IWatchmere subobject.
    EXPECT_EQ(static_cast<void*>(disp.get()), static_cast<void*>(static_cast<IWatchmere*>(plugin.get())));
}

TEST(Object, ReferenceCountsAndModuleCount) {
    const long before = kaldera::com::ModuleLockCount();
    FakeUser* raw = nullptr;
    {
        auto user = MakeObject<FakeUser>();
        raw = user.get();
        // The UnknownImpl constructor calls ModuleLock, so each live object adds one.
        EXPECT_EQ(kaldera::com::ModuleLockCount(), before + 1);
        // refs_ starts at zero and the ComPtr from MakeObject holds the single reference, so the
        // first extra AddRef returns 2.
        EXPECT_EQ(raw->AddRef(), 2u);
        EXPECT_EQ(raw->Release(), 1u);
        // disp holds a second reference through QueryInterface, so the counts now run 3 and 2.
        ComPtr<IDispatch> disp = user.As<IDispatch>();
        EXPECT_EQ(raw->AddRef(), 3u);
        EXPECT_EQ(raw->Release(), 2u);
    }
    // Both ComPtrs are gone, the last Release deleted the object, and its destructor's
    // ModuleUnlock restored the count.
    EXPECT_EQ(kaldera::com::ModuleLockCount(), before);
}

TEST(Object, ClassFactoryCreatesAndRefusesAggregation) {
    ComPtr<IClassFactory> factory;
    ASSERT_EQ((kaldera::com::ClassObjectOf<FakeUser>(IClassFactory::iid, factory.PutVoid())), S_OK);
    ComPtr<IUser> user;
    ASSERT_EQ(factory->CreateInstance(nullptr, IUser::iid, user.PutVoid()), S_OK);
    ComPtr<IUser> refused;
    // A non-null outer is refused after *ppv has been cleared, so refused stays null.
    EXPECT_EQ(factory->CreateInstance(user.get(), IUser::iid, refused.PutVoid()), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(refused.get(), nullptr);
    ComPtr<IWatchmere> wrong;
    // FakeUser does not list IWatchmere: the new object answers E_NOINTERFACE, and the ComPtr in
    // CreateObject releases it.
    EXPECT_EQ(factory->CreateInstance(nullptr, IWatchmere::iid, wrong.PutVoid()), E_NOINTERFACE);
    // LockServer moves the same counter that live objects do, which is the counter DllCanUnloadNow
    // reads.
    const long before = kaldera::com::ModuleLockCount();
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    EXPECT_EQ(kaldera::com::ModuleLockCount(), before + 1);
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    EXPECT_EQ(kaldera::com::ModuleLockCount(), before);
}

// ---- Invoke ----

class DispatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        user = MakeObject<FakeUser>();
        user->name_ = "web1";
        // Two items before any put. A later put at index 8 adds a third, which get_InfoNumber
        // reports as 3.
        user->items_.emplace("Monitor_InterVal (s)", Variant(LONG{20}));
        user->items_.emplace("Status", Variant("Disable"));
        disp = user.As<IDispatch>();
    }

    // Invoke with `args` in declaration order.
    HRESULT Call(DISPID id, WORD flags, std::vector<Variant> args, Variant* result = nullptr,
                 UINT* argErr = nullptr, bool named_put = true) {
        // DISPPARAMS carries its arguments last-to-first, so declaration order is reversed here;
        // the first declared argument ends up at the highest rgvarg index.
        std::vector<VARIANT> reversed(args.rbegin(), args.rend());
        // A property put carries one named argument, DISPID_PROPERTYPUT. It must outlive the
        // Invoke call because rgdispidNamedArgs points at it.
        DISPID put = DISPID_PROPERTYPUT;
        DISPPARAMS params;
        params.rgvarg = reversed.data();
        params.cArgs = static_cast<UINT>(reversed.size());
        if ((flags & DISPATCH_PROPERTYPUT) && named_put) {
            params.rgdispidNamedArgs = &put;
            params.cNamedArgs = 1;
        }
        // A fallback, so Invoke always gets a place to write the bad argument's index.
        UINT err = 0;
        return disp->Invoke(id, IID_NULL, 0, flags, &params, result ? result->Put() : nullptr, nullptr,
                            argErr ? argErr : &err);
    }

    ComPtr<FakeUser> user;
    ComPtr<IDispatch> disp;
};

TEST_F(DispatchTest, InvokesEveryParameterShapeWithConversion) {
    Variant result;
    // get UserName: retval BSTR.
    ASSERT_EQ(Call(1, DISPATCH_PROPERTYGET, {}, &result), S_OK);
    EXPECT_EQ(result.vt, VT_BSTR);
    EXPECT_EQ(*result.ToUtf8(), "web1");
    // METHOD|PROPERTYGET, as script callers send, also reads it.
    ASSERT_EQ(Call(1, DISPATCH_METHOD | DISPATCH_PROPERTYGET, {}, &result), S_OK);
    EXPECT_EQ(*result.ToUtf8(), "web1");
    // put UserName with an integer: converted to text.
    ASSERT_EQ(Call(1, DISPATCH_PROPERTYPUT, {Variant(LONG{42})}), S_OK);
    EXPECT_EQ(user->name_, "42");
    // put InfoName(index, name): the index arrives as text and is converted to I4.
    ASSERT_EQ(Call(4, DISPATCH_PROPERTYPUT, {Variant("8"), Variant("Base_Server")}), S_OK);
    ASSERT_TRUE(user->items_.count("Base_Server"));
    EXPECT_EQ(user->items_["Base_Server"].vt, VT_BSTR);
    // get InfoName(index) with an R8 index.
    ASSERT_EQ(Call(4, DISPATCH_PROPERTYGET, {Variant(0.0)}, &result), S_OK);
    EXPECT_EQ(*result.ToUtf8(), "Base_Server");
    // get/put InfoVal: VARIANT parameter and retval pass through unconverted.
    ASSERT_EQ(Call(6, DISPATCH_PROPERTYPUT, {Variant("Status"), Variant("Enable")}), S_OK);
    ASSERT_EQ(Call(6, DISPATCH_PROPERTYGET, {Variant("Status")}, &result), S_OK);
    EXPECT_EQ(result.vt, VT_BSTR);
    EXPECT_EQ(*result.ToUtf8(), "Enable");
    // An object parameter: put UserFunc, then get it back as the same object.
    auto plugin = MakeObject<FakePlugin>();
    ComPtr<IDispatch> plugin_disp = plugin.As<IDispatch>();
    ASSERT_EQ(Call(7, DISPATCH_PROPERTYPUT, {Variant(plugin_disp.get())}), S_OK);
    ASSERT_EQ(Call(7, DISPATCH_PROPERTYGET, {}, &result), S_OK);
    ASSERT_EQ(result.vt, VT_DISPATCH);
    EXPECT_TRUE(kaldera::com::SameObject(result.pdispVal, plugin->Identity()));
    // Without a result VARIANT the retval is released, not leaked.
    EXPECT_EQ(Call(1, DISPATCH_PROPERTYGET, {}), S_OK);
    // The method's own failure comes back unchanged.
    EXPECT_EQ(Call(6, DISPATCH_PROPERTYGET, {Variant("Missing")}, &result), E_FAIL);
    // The failed get leaves the result as it was before the call, VT_EMPTY.
    EXPECT_EQ(result.vt, VT_EMPTY);
}

TEST_F(DispatchTest, RefusesWrongCallsWithDispatchErrors) {
    struct Case {
        const char* label;
        DISPID id;
        WORD flags;
        std::vector<Variant> args;
        HRESULT expected;
        UINT arg_err;  // checked for type errors: index in rgvarg (reverse order)
    };
    auto plugin = MakeObject<FakePlugin>();
    // The put of InfoName needs two arguments, so one is too few; get UserName takes none, so one
    // is too many. "eight" is the first of two declared arguments, so it sits at rgvarg index 1.
    // 1e12 is beyond the LONG range, which gives an overflow. DISPID 2 as a get reaches
    // get_ServiceType, which throws.
    const Case cases[] = {
        {"unknown DISPID", 99, DISPATCH_METHOD, {}, DISP_E_MEMBERNOTFOUND, 0},
        {"put of a get-only property", 2, DISPATCH_PROPERTYPUT, {Variant("x")}, DISP_E_MEMBERNOTFOUND, 0},
        {"too few arguments", 4, DISPATCH_PROPERTYPUT, {Variant("x")}, DISP_E_BADPARAMCOUNT, 0},
        {"too many arguments", 1, DISPATCH_PROPERTYGET, {Variant("x")}, DISP_E_BADPARAMCOUNT, 0},
        {"text that is no number",
         4,
         DISPATCH_PROPERTYPUT,
         {Variant("eight"), Variant("n")},
         DISP_E_TYPEMISMATCH,
         1},
        {"integer out of range", 4, DISPATCH_PROPERTYGET, {Variant(1e12)}, DISP_E_OVERFLOW, 0},
        {"object where text is wanted",
         1,
         DISPATCH_PROPERTYPUT,
         {Variant(plugin->Identity())},
         DISP_E_TYPEMISMATCH,
         0},
        {"text where an object is wanted", 7, DISPATCH_PROPERTYPUT, {Variant("obj")}, DISP_E_TYPEMISMATCH, 0},
        {"method throwing a C++ exception", 2, DISPATCH_PROPERTYGET, {}, DISP_E_EXCEPTION, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Variant result;
        // A sentinel, so each type or overflow case proves that Invoke wrote argErr.
        UINT err = 12345;
        EXPECT_EQ(Call(c.id, c.flags, c.args, &result, &err), c.expected);
        if (c.expected == DISP_E_TYPEMISMATCH || c.expected == DISP_E_OVERFLOW) {
            EXPECT_EQ(err, c.arg_err);
        }
        EXPECT_EQ(result.vt, VT_EMPTY);
    }
    // Named arguments other than DISPID_PROPERTYPUT are refused.
    Variant value("x");
    // Any named DISPID other than DISPID_PROPERTYPUT is refused before the member runs, which the
    // unchanged name below confirms.
    DISPID named = 1;
    // The members are in DISPPARAMS order: rgvarg, rgdispidNamedArgs, cArgs, cNamedArgs.
    DISPPARAMS params{&value, &named, 1, 1};
    EXPECT_EQ(disp->Invoke(1, IID_NULL, 0, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr, nullptr),
              DISP_E_NONAMEDARGS);
    EXPECT_EQ(user->name_, "web1");
}

TEST_F(DispatchTest, OutParametersByReference) {
    // IServiceParameterStore::GetValue has a plain [out] VARIANT*: late-bound callers pass VT_BYREF.
    class Store final : public kaldera::com::Object<Store, IServiceParameterStore> {
    public:
        HRESULT get_ServiceName(BSTR*) override { return E_NOTIMPL; }
        HRESULT Open(BSTR) override { return S_OK; }
        HRESULT Close() override { return S_OK; }
        HRESULT get_Count(LONG*) override { return E_NOTIMPL; }
        HRESULT get_ValueName(LONG, BSTR*) override { return E_NOTIMPL; }
        HRESULT DeleteValue(BSTR) override { return E_NOTIMPL; }
        HRESULT Create(BSTR) override { return E_NOTIMPL; }
        HRESULT get_Modified(LONG*) override { return E_NOTIMPL; }
        HRESULT Save() override { return S_OK; }
        HRESULT GetValue(BSTR name, VARIANT* value) override {
            if (kaldera::com::BstrToUtf8(name) != "LogFile") {
                return E_FAIL;
            }
            value->vt = VT_BSTR;
            value->bstrVal = kaldera::com::AllocBstrUtf8("/var/log/x");
            return S_OK;
        }
        HRESULT SetValue(BSTR, VARIANT) override { return S_OK; }
        HRESULT Reload() override { return S_OK; }
    };
    auto store = MakeObject<Store>();
    ComPtr<IDispatch> sd = store.As<IDispatch>();

    Variant target("old value, released on overwrite");
    VARIANT ref;
    // A by-reference VARIANT that points at the caller's target, which the callee's [out] write
    // fills.
    ref.vt = VT_VARIANT | VT_BYREF;
    ref.pvarVal = &target;
    VARIANT args[] = {ref};
    Variant name("LogFile");
    // The out parameter is declared last, so it comes first in rgvarg.
    std::vector<VARIANT> both = {ref, name};  // reverse order: out param first
    DISPPARAMS params{both.data(), nullptr, 2, 0};
    ASSERT_EQ(sd->Invoke(10, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(*target.ToUtf8(), "/var/log/x");

    BSTR typed = nullptr;
    VARIANT bstr_ref;
    // A by-reference BSTR where the member wants a VARIANT* is a type mismatch, even though the
    // value would be text.
    bstr_ref.vt = VT_BSTR | VT_BYREF;
    bstr_ref.pbstrVal = &typed;
    both = {bstr_ref, name};
    ASSERT_EQ(sd->Invoke(10, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr),
              DISP_E_TYPEMISMATCH);
    // By value where a reference is needed: a type mismatch, not a write into the caller's copy.
    both = {Variant(LONG{1}), name};
    // 0 is expected because the rejected argument is the by-value LONG at rgvarg index 0.
    UINT err = 9;
    ASSERT_EQ(sd->Invoke(10, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, &err),
              DISP_E_TYPEMISMATCH);
    EXPECT_EQ(err, 0u);
    (void)args;
}

TEST_F(DispatchTest, LateBindingByNameIgnoresCase) {
    auto plugin = MakeObject<FakePlugin>();
    ComPtr<IDispatch> pd = plugin.As<IDispatch>();
    // The FakeUser's IDispatch arrives at members whose parameter is an IUser, and Touch then
    // reads the name "web1" through it.
    Variant entry(static_cast<IDispatch*>(user.As<IDispatch>().get()));
    for (const char* name : {"Monitor", "notify", "INIT"}) {
        const HRESULT hr = kaldera::com::CallByName(pd.get(), name, {entry});
        // "notify" resolves despite its case. Notify returns E_FAIL for a real entry and records
        // nothing, so only two calls are logged.
        EXPECT_EQ(hr, std::string_view(name) == "notify" ? E_FAIL : S_OK) << name;
    }
    EXPECT_EQ(plugin->calls, (std::vector<std::string>{"Monitor:web1", "Init:web1"}));

    Variant result;
    ASSERT_EQ(InvokeByName(pd.get(), std::string_view("server"), DISPATCH_PROPERTYGET, {}, result.Put()),
              S_OK);
    EXPECT_EQ(*result.ToUtf8(), "server");
    // pd is the IWatchmere IDispatch, whose table holds no PluginName.
    EXPECT_EQ(InvokeByName(pd.get(), std::string_view("PluginName"), DISPATCH_PROPERTYGET, {}, nullptr),
              DISP_E_UNKNOWNNAME);  // IServicePlugin is not the default interface

    LPCOLESTR names[] = {u"Monitor", u"pUser"};
    DISPID ids[2] = {0, 0};
    // ids[0] still receives Monitor's DISPID, 2. The unresolved "pUser" gets DISPID_UNKNOWN, and
    // the call as a whole reports DISP_E_UNKNOWNNAME.
    EXPECT_EQ(pd->GetIDsOfNames(IID_NULL, names, 2, 0, ids), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(ids[0], 2);
    EXPECT_EQ(ids[1], DISPID_UNKNOWN);
    UINT count = 7;
    // DualPart provides no type information, so it reports a count of 0.
    EXPECT_EQ(pd->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 0u);
}

// ---- typed calls through IDispatch (the proxy side) ----

TEST_F(DispatchTest, TypedCallsThroughInvokeBehaveLikeVtableCalls) {
    using kaldera::com::DispatchCall;
    Bstr name;
    // DispatchCall packs the member's typed arguments into an Invoke call on the IDispatch and
    // unpacks the [out] value, so the results here match direct vtable calls.
    ASSERT_EQ(DispatchCall<&IUser::get_UserName>(disp.get(), name.Put()), S_OK);
    EXPECT_EQ(name.utf8(), "web1");
    ASSERT_EQ(DispatchCall<&IUser::put_UserName>(disp.get(), Bstr("renamed").get()), S_OK);
    EXPECT_EQ(user->name_, "renamed");
    ASSERT_EQ(DispatchCall<&IUser::put_InfoName>(disp.get(), LONG{8}, Bstr("Base_Server").get()), S_OK);
    ASSERT_EQ(DispatchCall<&IUser::get_InfoName>(disp.get(), LONG{0}, name.Put()), S_OK);
    EXPECT_EQ(name.utf8(), "Base_Server");
    LONG count = -1;
    ASSERT_EQ(DispatchCall<&IUser::get_InfoNumber>(disp.get(), &count), S_OK);
    // The two items seeded in SetUp plus "Base_Server" make three.
    EXPECT_EQ(count, 3);

    ASSERT_EQ(DispatchCall<&IUser::put_InfoVal>(disp.get(), Bstr("Status").get(), Variant("Enable")), S_OK);
    Variant value;
    ASSERT_EQ(DispatchCall<&IUser::get_InfoVal>(disp.get(), Bstr("Status").get(), value.Put()), S_OK);
    EXPECT_EQ(*value.ToUtf8(), "Enable");
    // The callee's failure comes back, and the [out] stays empty.
    EXPECT_EQ(DispatchCall<&IUser::get_InfoVal>(disp.get(), Bstr("Missing").get(), value.Put()), E_FAIL);
    EXPECT_EQ(value.vt, VT_EMPTY);
    EXPECT_EQ(DispatchCall<&IUser::get_InfoName>(disp.get(), LONG{7}, name.Put()), E_INVALIDARG);
    // Index 7 is past the three items; the E_INVALIDARG from the callee leaves the [out] BSTR
    // null.
    EXPECT_EQ(name.get(), nullptr);
    EXPECT_EQ(DispatchCall<&IUser::get_UserName>(disp.get(), static_cast<BSTR*>(nullptr)), E_POINTER);
    // get_ServiceType throws; through Invoke the typed caller sees DISP_E_EXCEPTION.
    EXPECT_EQ(DispatchCall<&IUser::get_ServiceType>(disp.get(), name.Put()), DISP_E_EXCEPTION);

    // Objects both ways; the object that comes back is the caller's interface, by QueryInterface.
    auto plugin = MakeObject<FakePlugin>();
    ComPtr<IDispatch> pd = plugin.As<IDispatch>();
    ASSERT_EQ(DispatchCall<&IUser::put_UserFunc>(disp.get(), pd.get()), S_OK);
    ComPtr<IDispatch> back;
    ASSERT_EQ(DispatchCall<&IUser::get_UserFunc>(disp.get(), back.Put()), S_OK);
    EXPECT_TRUE(kaldera::com::SameObject(back.get(), plugin->Identity()));
    ComPtr<IUser> as_user = user.As<IUser>();
    ASSERT_EQ(DispatchCall<&IWatchmere::Monitor>(pd.get(), as_user.get()), S_OK);
    // The name changed at the typed put above, so Touch records "renamed".
    EXPECT_EQ(plugin->calls.back(), "Monitor:renamed");
    // A member of an interface the target does not serve through IDispatch: its DISPID (4) is Notify
    // there, which refuses the text argument.
    EXPECT_EQ(DispatchCall<&IServicePlugin::Register>(pd.get(), Bstr("Tallowin").get()), DISP_E_TYPEMISMATCH);
}

TEST_F(DispatchTest, EachDualInterfaceDispatchesFromItsOwnTable) {
    auto plugin = MakeObject<FakePlugin>();
    // The IDispatch part of the second interface's vtable is that interface's: DISPID 4 there is
    // Register, by name "PluginName" resolves, and the first interface's names do not.
    IDispatch* second = static_cast<IServicePlugin*>(plugin.get());
    using kaldera::com::DispatchCall;
    // The same call that failed through the first interface's IDispatch succeeds here, because
    // DISPID 4 is Register in this table.
    EXPECT_EQ(DispatchCall<&IServicePlugin::Register>(second, Bstr("Tallowin").get()), S_OK);
    Variant result;
    ASSERT_EQ(InvokeByName(second, std::string_view("PluginName"), DISPATCH_PROPERTYGET, {}, result.Put()),
              S_OK);
    EXPECT_EQ(*result.ToUtf8(), "Fake");
    Variant entry(static_cast<IDispatch*>(user.As<IDispatch>().get()));
    // Monitor belongs only to the first table, so nothing runs and the call log stays empty.
    EXPECT_EQ(kaldera::com::CallByName(second, "Monitor", {entry}), DISP_E_UNKNOWNNAME);
    EXPECT_TRUE(plugin->calls.empty());
    // The same DISPID through the first interface is its own member (Notify refuses a null entry).
    IDispatch* first = static_cast<IWatchmere*>(plugin.get());
    // E_POINTER, not a Register-style result, shows this DISPID reached Notify.
    EXPECT_EQ(DispatchCall<&IWatchmere::Notify>(first, static_cast<IUser*>(nullptr)), E_POINTER);
    // QueryInterface for IDispatch, from either interface, still gives the first.
    for (IUnknown* from : {static_cast<IUnknown*>(first), static_cast<IUnknown*>(second)}) {
        ComPtr<IDispatch> disp;
        ASSERT_EQ(from->QueryInterface(IDispatch::iid, disp.PutVoid()), S_OK);
        // QueryInterface checks the first interface before the others, so IDispatch is
        // IWatchmere's even when asked through the second interface.
        EXPECT_EQ(disp.get(), first);
    }
}

}  // namespace
