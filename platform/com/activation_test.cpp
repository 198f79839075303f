/*
 * Tests object activation end to end. A command-line tool writes and removes a test module's
 * registry keys, and CoCreateInstance, CLSIDFromProgID, CoGetClassObject and late-bound calls are
 * checked against those keys. A class that has only a local-server entry is routed to an activator
 * the test installs, which records each LocalServerRequest it gets. Class objects registered in
 * process are found before the registry is read. Tests share the registry and the process-wide
 * activator, so TearDown clears the activator, and tests that register the module themselves
 * unregister it before they end.
 */
#include "platform/com/activation.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "interfaces/tallowin.h"
#include "platform/com/comptr.h"
#include "platform/com/dispatch.h"
#include "platform/com/module.h"
#include "platform/com/testing/run.h"
#include "platform/registry/registry.h"
#include "tests/support/test_support.h"

namespace {

using kaldera::com::Bstr;
using kaldera::com::ComPtr;
using kaldera::com::MakeObject;
using kaldera::com::Variant;
using kaldera::com::testing::Quote;
using kaldera::com::testing::RunCommand;

constexpr CLSID kGadget = kaldera::com::GuidLiteral("{6C1E2B70-3F0D-4E8A-9B1C-5A7D2E4F8C01}");
constexpr CLSID kInitTarget = kaldera::com::GuidLiteral("{6C1E2B70-3F0D-4E8A-9B1C-5A7D2E4F8C02}");
constexpr CLSID kLocalOnly = kaldera::com::GuidLiteral("{6C1E2B70-3F0D-4E8A-9B1C-5A7D2E4F8C03}");

// The smallest entry: a name.
class NamedUser final : public kaldera::com::Object<NamedUser, IUser> {
public:
    // Hands the caller a new BSTR it then owns. It reports S_OK without checking the allocation.
    HRESULT get_UserName(BSTR* p) override {
        *p = kaldera::com::AllocBstrUtf8(name);
        return S_OK;
    }
    // The object's name changes from outside only through here, so the "pop1!" expected after
    // Monitor must arrive by this call.
    HRESULT put_UserName(BSTR v) override {
        name = kaldera::com::BstrToUtf8(v);
        return S_OK;
    }
    // Each IUser member other than the name pair reports E_NOTIMPL, because the tests only read
    // and write the name.
    HRESULT get_ServiceType(BSTR*) override { return E_NOTIMPL; }
    HRESULT get_InfoNumber(LONG*) override { return E_NOTIMPL; }
    HRESULT put_InfoNumber(LONG) override { return E_NOTIMPL; }
    HRESULT get_InfoName(LONG, BSTR*) override { return E_NOTIMPL; }
    HRESULT put_InfoName(LONG, BSTR) override { return E_NOTIMPL; }
    HRESULT get_UserInfo(LONG, VARIANT*) override { return E_NOTIMPL; }
    HRESULT put_UserInfo(LONG, VARIANT) override { return E_NOTIMPL; }
    HRESULT get_InfoVal(BSTR, VARIANT*) override { return E_NOTIMPL; }
    HRESULT put_InfoVal(BSTR, VARIANT) override { return E_NOTIMPL; }
    HRESULT get_UserFunc(IDispatch**) override { return E_NOTIMPL; }
    HRESULT put_UserFunc(IDispatch*) override { return E_NOTIMPL; }
    // Public so that tests and the activator lambda can set and read it directly, without going
    // through BSTRs.
    std::string name;
};

// Writes a class key that names only a local server.
void RegisterLocalServerClass(REFCLSID clsid, const std::string& command, const std::string& appid) {
    // A fatal ASSERT inside this void helper returns only from the helper, so the calling test
    // keeps running after a failed write.
    kaldera::reg::Key key;
    ASSERT_EQ(key.Create(kaldera::reg::HKEY_CLASSES_ROOT, "CLSID\\" + kaldera::com::GuidToString(clsid)),
              kaldera::reg::ERROR_SUCCESS);
    // This AppID value and the LocalServer32 default value come back to the activator as
    // request.appid and request.server_command.
    ASSERT_EQ(key.SetString("AppID", appid), kaldera::reg::ERROR_SUCCESS);
    kaldera::reg::Key server;
    ASSERT_EQ(server.Create(key, "LocalServer32"), kaldera::reg::ERROR_SUCCESS);
    // An empty value name writes the key's default value.
    ASSERT_EQ(server.SetString("", command), kaldera::reg::ERROR_SUCCESS);
}

class ActivationTest : public ::testing::Test {
protected:
    // The activator is process-wide. Clearing it after each test keeps a lambda that captured a
    // finished test's locals by reference from being called later.
    void TearDown() override { kaldera::com::SetLocalServerActivator({}); }
    // Supplies scratch paths, such as the module file that does not exist in the failure cases.
    kaldera::test::TempRoot root;
};

TEST_F(ActivationTest, ModuleRegisteredWithTheToolIsCreatableUntilUnregistered) {
    const std::string module = KALDERA_COM_TEST_MODULE;
    // The tool runs as a separate process; its exit status and printed output are what the test
    // checks.
    auto reg = RunCommand(Quote(KALDERA_REGSVR) + " " + Quote(module));
    ASSERT_EQ(reg.status, 0) << reg.output;
    EXPECT_NE(reg.output.find("DllRegisterServer in"), std::string::npos) << reg.output;

    // The script's keys, with %MODULE% replaced by the module's absolute path.
    kaldera::reg::Key server;
    ASSERT_EQ(server.Open(kaldera::reg::HKEY_CLASSES_ROOT,
                          "CLSID\\{6C1E2B70-3F0D-4E8A-9B1C-5A7D2E4F8C01}\\InprocServer32"),
              kaldera::reg::ERROR_SUCCESS);
    // realpath resolves symlinks and relative parts, so the comparison holds however
    // KALDERA_COM_TEST_MODULE is spelled.
    char resolved[PATH_MAX];
    ASSERT_NE(realpath(module.c_str(), resolved), nullptr);
    // StringOr yields "" when the value is absent, so a missing default value fails the comparison
    // rather than the read.
    EXPECT_EQ(server.StringOr("", ""), resolved);
    EXPECT_EQ(server.StringOr("ThreadingModel", ""), "Both");
    server.Close();

    // By CLSID, in each class context that includes the in-process server.
    for (DWORD context : {CLSCTX_INPROC_SERVER, CLSCTX_ALL, CLSCTX_SERVER}) {
        ComPtr<IWatchmere> gadget;
        ASSERT_EQ(CoCreateInstance(kGadget, nullptr, context, IWatchmere::iid, gadget.PutVoid()), S_OK)
            << context;
        Bstr where;
        ASSERT_EQ(gadget->get_Server(where.Put()), S_OK);
        // The string returned by get_Server must name the test module, which shows the object came
        // from that DLL.
        EXPECT_NE(where.utf8().find("kaldera_com_test_module"), std::string::npos) << where.utf8();
    }
    ComPtr<IUnknown> local;  // the class has no local server entry
    EXPECT_EQ(CoCreateInstance(kGadget, nullptr, CLSCTX_LOCAL_SERVER, IUnknown::iid, local.PutVoid()),
              REGDB_E_CLASSNOTREG);

    // By ProgID, versioned and version-independent, then called by vtable and late-bound by name.
    for (const char16_t* progid : {u"KalderaTest.Gadget", u"KalderaTest.Gadget.1", u"KalderaTest.Missing"}) {
        CLSID clsid;
        const HRESULT hr = CLSIDFromProgID(progid, &clsid);
        // The unknown ProgID is checked inside the same loop, and it skips the creation and call
        // steps.
        if (std::u16string_view(progid) == u"KalderaTest.Missing") {
            EXPECT_EQ(hr, CO_E_CLASSSTRING);
            continue;
        }
        ASSERT_EQ(hr, S_OK);
        EXPECT_EQ(clsid, kGadget);
        ComPtr<IDispatch> gadget;
        ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IDispatch::iid, gadget.PutVoid()), S_OK);
        // The cast picks the IDispatch base, so the Variant carries a dispatch pointer that the
        // late-bound Monitor call can use.
        auto user = MakeObject<NamedUser>();
        user->name = "pop1";
        ASSERT_EQ(
            kaldera::com::CallByName(gadget.get(), "Monitor", {Variant(static_cast<IDispatch*>(user.get()))}),
            S_OK);
        EXPECT_EQ(user->name, "pop1!");
        // Notify must fail with E_FAIL for the same argument, and that failure is reported through
        // CallByName unchanged.
        EXPECT_EQ(
            kaldera::com::CallByName(gadget.get(), "Notify", {Variant(static_cast<IDispatch*>(user.get()))}),
            E_FAIL);
    }
    CLSID upper;
    ASSERT_EQ(CLSIDFromProgID(u"KALDERATEST.GADGET", &upper), S_OK);  // registry names ignore case
    EXPECT_EQ(upper, kGadget);

    // "-u" runs the module's unregistration; after it, creation by CLSID and lookup by ProgID must
    // both fail.
    auto unreg = RunCommand(Quote(KALDERA_REGSVR) + " -u " + Quote(module));
    ASSERT_EQ(unreg.status, 0) << unreg.output;
    ComPtr<IWatchmere> gone;
    EXPECT_EQ(CoCreateInstance(kGadget, nullptr, CLSCTX_ALL, IWatchmere::iid, gone.PutVoid()),
              REGDB_E_CLASSNOTREG);
    // A failed activation leaves the [out] pointer null.
    EXPECT_EQ(gone.get(), nullptr);
    CLSID none;
    EXPECT_EQ(CLSIDFromProgID(u"KalderaTest.Gadget", &none), CO_E_CLASSSTRING);
    // The shared CLSID key (NoRemove) stays; the class's own key and ProgIDs are gone.
    kaldera::reg::Key check;
    EXPECT_EQ(check.Open(kaldera::reg::HKEY_CLASSES_ROOT, "CLSID"), kaldera::reg::ERROR_SUCCESS);
    EXPECT_EQ(check.Open(kaldera::reg::HKEY_CLASSES_ROOT, "KalderaTest.Gadget.1"),
              kaldera::reg::ERROR_FILE_NOT_FOUND);
}

// Usage errors must exit with status 2, and module failures with status 1. In each case the output
// must contain the expected text.
TEST_F(ActivationTest, ToolReportsFailuresAsAdministratorsExpect) {
    struct Case {
        std::string args;
        int status;
        std::string says;
    } cases[] = {
        {"", 2, "usage"},
        {"-x " + Quote(KALDERA_COM_TEST_MODULE), 2, "usage"},
        {Quote(root.Path("missing.so")), 1, "0x8007007e"},
        {"-u " + Quote(root.Path("missing.so")), 1, "DllUnregisterServer"},
        {Quote(KALDERA_REGSVR), 1, "0x8007007e"},                     // not a shared object
        {Quote("/lib/x86_64-linux-gnu/libm.so.6"), 1, "0x800401f9"},  // no entry points
    };
    for (const auto& c : cases) {
        auto r = RunCommand(Quote(KALDERA_REGSVR) + " " + c.args);
        EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.output;
        EXPECT_NE(r.output.find(c.says), std::string::npos) << c.args << "\n" << r.output;
    }
    // Several modules at once, silently.
    auto r = RunCommand(Quote(KALDERA_REGSVR) + " -s " + Quote(KALDERA_OUTSIDE_MODULE) + " " +
                        Quote(KALDERA_COM_TEST_MODULE));
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, "");  // silent
}

TEST_F(ActivationTest, LocalServerClassesGoToTheActivator) {
    RegisterLocalServerClass(kLocalOnly, "/opt/kaldera/bin/Tallowin",
                             "{1B2D0385-C28B-11D3-9CCC-00A0246E266E}");
    ComPtr<IUnknown> object;
    // In-process only: the class has no in-process server.
    EXPECT_EQ(CoCreateInstance(kLocalOnly, nullptr, CLSCTX_INPROC_SERVER, IUnknown::iid, object.PutVoid()),
              REGDB_E_CLASSNOTREG);
    // No activator installed yet.
    EXPECT_EQ(CoCreateInstance(kLocalOnly, nullptr, CLSCTX_ALL, IUnknown::iid, object.PutVoid()),
              CO_E_SERVER_EXEC_FAILURE);
    // Never registered at all.
    EXPECT_EQ(CoCreateInstance(kInitTarget, nullptr, CLSCTX_ALL, IUnknown::iid, object.PutVoid()),
              REGDB_E_CLASSNOTREG);

    // Captured by reference, which is why TearDown must remove the activator before this vector
    // goes out of scope.
    std::vector<kaldera::com::LocalServerRequest> seen;
    kaldera::com::SetLocalServerActivator(
        [&](const kaldera::com::LocalServerRequest& request, REFIID iid, void** ppv) {
            seen.push_back(request);
            auto user = MakeObject<NamedUser>();
            // An empty machine means a local request; the object's name records which host was
            // asked for.
            user->name = request.machine.empty() ? "here" : request.machine;
            // QueryInterface gives the caller its own reference; the local ComPtr drops the
            // activator's reference when the lambda returns.
            return user->QueryInterface(iid, ppv);
        });
    ComPtr<IUser> user;
    ASSERT_EQ(CoCreateInstance(kLocalOnly, nullptr, CLSCTX_LOCAL_SERVER, IUser::iid, user.PutVoid()), S_OK);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].clsid, kLocalOnly);
    EXPECT_EQ(seen[0].server_command, "/opt/kaldera/bin/Tallowin");
    EXPECT_EQ(seen[0].appid, "{1B2D0385-C28B-11D3-9CCC-00A0246E266E}");
    EXPECT_EQ(seen[0].machine, "");

    ComPtr<IUser> remote;
    // A non-local machine name is passed through to the activator in request.machine.
    ASSERT_EQ(kaldera::com::CreateInstanceOn("monitor-host.example", kLocalOnly, CLSCTX_ALL, IUser::iid,
                                             remote.PutVoid()),
              S_OK);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].machine, "monitor-host.example");
    // The zeroed buffer and the size minus one keep a terminating NUL even if gethostname
    // truncates the name.
    char host[256] = {};
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    for (const char* local :
         {"", ".", "localhost", "LOCALHOST", "127.0.0.1", "::1", static_cast<const char*>(host)}) {
        EXPECT_TRUE(kaldera::com::IsLocalMachine(local)) << local;
    }
    for (const char* other : {"monitor-host.example", "127.0.0.2", "10.0.0.1"}) {
        EXPECT_FALSE(kaldera::com::IsLocalMachine(other)) << other;
    }
}

TEST_F(ActivationTest, ClassObjectsRegisteredInProcessComeFirst) {
    ComPtr<IClassFactory> factory;
    // kInitTarget has no registry entry in this test, so any success must come from the
    // registration below.
    ASSERT_EQ(kaldera::com::ClassObjectOf<NamedUser>(IClassFactory::iid, factory.PutVoid()), S_OK);
    DWORD cookie = 0;
    ASSERT_EQ(
        CoRegisterClassObject(kInitTarget, factory.get(), CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie),
        S_OK);
    ComPtr<IUser> made;
    // CLSCTX_ALL includes the local-server bit that the registration was made with.
    EXPECT_EQ(CoCreateInstance(kInitTarget, nullptr, CLSCTX_ALL, IUser::iid, made.PutVoid()), S_OK);
    // Registered for the local-server context only: an in-process-only request does not see it.
    ComPtr<IUser> inproc;
    EXPECT_EQ(CoCreateInstance(kInitTarget, nullptr, CLSCTX_INPROC_SERVER, IUser::iid, inproc.PutVoid()),
              REGDB_E_CLASSNOTREG);
    ComPtr<IClassFactory> same;
    ASSERT_EQ(CoGetClassObject(kInitTarget, CLSCTX_ALL, nullptr, IClassFactory::iid, same.PutVoid()), S_OK);
    // The very factory that was registered comes back, not a wrapper around it.
    EXPECT_EQ(same.get(), factory.get());
    EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
    // A cookie revokes once; a second revoke of the same cookie is E_INVALIDARG.
    EXPECT_EQ(CoRevokeClassObject(cookie), E_INVALIDARG);
    // PutVoid releases the earlier object before the failed call, so `made` ends up null.
    EXPECT_EQ(CoCreateInstance(kInitTarget, nullptr, CLSCTX_ALL, IUser::iid, made.PutVoid()),
              REGDB_E_CLASSNOTREG);
}

// While a ClassObjectCache lives on a thread, activation there keeps the class objects it found: the
// registry and the registrations are not read again (a class unregistered meanwhile is still made), on
// other threads they are, and once the cache is gone they are read afresh.
TEST_F(ActivationTest, AClassObjectCacheKeepsWhatItFoundUntilItEnds) {
    // The second argument selects the operation: false registers the module, true unregisters it.
    ASSERT_EQ(kaldera::com::RegisterServerModule(KALDERA_COM_TEST_MODULE, false), S_OK);
    const auto create = [] {
        ComPtr<IWatchmere> gadget;
        return CoCreateInstance(kGadget, nullptr, CLSCTX_ALL, IWatchmere::iid, gadget.PutVoid());
    };
    {
        const kaldera::com::ClassObjectCache cache;
        // A nested cache on the same thread does not change what the outer cache keeps.
        const kaldera::com::ClassObjectCache inner;  // adds nothing
        ASSERT_EQ(create(), S_OK);
        ASSERT_EQ(kaldera::com::RegisterServerModule(KALDERA_COM_TEST_MODULE, true), S_OK);
        // The module is now unregistered, yet creation succeeds because this thread's cache kept
        // the class object found by the first create.
        EXPECT_EQ(create(), S_OK);
        HRESULT elsewhere = S_OK;
        // A fresh thread has no cache, reads the registry and finds the class gone.
        std::thread([&] { elsewhere = create(); }).join();
        EXPECT_EQ(elsewhere, REGDB_E_CLASSNOTREG);
    }
    // Once both caches are destroyed, the same thread reads the registry afresh.
    EXPECT_EQ(create(), REGDB_E_CLASSNOTREG);
}

TEST_F(ActivationTest, LoadedModulesShareTheProgramsActivationTables) {
    ASSERT_EQ(kaldera::com::RegisterServerModule(KALDERA_COM_TEST_MODULE, false), S_OK);
    ComPtr<IWatchmere> gadget;
    ASSERT_EQ(CoCreateInstance(kGadget, nullptr, CLSCTX_ALL, IWatchmere::iid, gadget.PutVoid()), S_OK);
    // Init activates kInitTarget from inside the module: it finds the class object registered here.
    EXPECT_EQ(gadget->Init(nullptr), REGDB_E_CLASSNOTREG);
    ComPtr<IClassFactory> factory;
    ASSERT_EQ(kaldera::com::ClassObjectOf<NamedUser>(IClassFactory::iid, factory.PutVoid()), S_OK);
    DWORD cookie = 0;
    ASSERT_EQ(
        CoRegisterClassObject(kInitTarget, factory.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie),
        S_OK);
    // The factory was registered in this program, so the module's success shows that both use one
    // table of registered class objects.
    EXPECT_EQ(gadget->Init(nullptr), S_OK);
    EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);

    // The module's own object count drives DllCanUnloadNow.
    const std::string path = KALDERA_COM_TEST_MODULE;
    // RTLD_NOLOAD returns a handle only if activation already loaded the module and never loads it
    // itself. The handle still holds a reference, which dlclose below drops.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(handle, nullptr);
    auto can_unload = reinterpret_cast<DllCanUnloadNowFn>(dlsym(handle, "DllCanUnloadNow"));
    ASSERT_NE(can_unload, nullptr);
    // The live gadget keeps the module's object count above zero, so unloading is refused until
    // the reference is released.
    EXPECT_EQ(can_unload(), S_FALSE);
    gadget.reset();
    EXPECT_EQ(can_unload(), S_OK);
    dlclose(handle);  // the NOLOAD reference
    // Removes the registration made at the start of this test.
    ASSERT_EQ(kaldera::com::RegisterServerModule(KALDERA_COM_TEST_MODULE, true), S_OK);
}

}  // namespace
