// The cost of late binding in process: IWatchmere::Monitor(IUser*) called through the vtable (the
// floor), through IDispatch::Invoke by DISPID (what a stub does), through DispatchCall (what a proxy
// does on an in-process target), and by name (GetIDsOfNames + Invoke, what the console does).
#include <benchmark/benchmark.h>

#include "interfaces/tallowin.h"
#include "platform/com/dispatch_call.h"
#include "platform/com/object.h"

namespace {

using kaldera::com::ComPtr;
using kaldera::com::MakeObject;
using kaldera::com::Variant;

class Plugin final : public kaldera::com::Object<Plugin, IWatchmere> {
public:
    HRESULT get_Server(BSTR* p) override {
        *p = nullptr;
        return S_OK;
    }
    HRESULT put_Server(BSTR) override { return S_OK; }
    HRESULT Monitor(IUser* user) override {
        benchmark::DoNotOptimize(user);
        return S_OK;
    }
    HRESULT ExcuteCommand(IUser*) override { return S_OK; }
    HRESULT Notify(IUser*) override { return S_OK; }
    HRESULT Init(IUser*) override { return S_OK; }
    HRESULT NotifySucc(IUser*) override { return S_OK; }
};

// The entry argument: any IUser will do; a second Plugin is not one, so use a minimal IUser.
class User final : public kaldera::com::Object<User, IUser> {
public:
    HRESULT get_UserName(BSTR*) override { return S_OK; }
    HRESULT put_UserName(BSTR) override { return S_OK; }
    HRESULT get_ServiceType(BSTR*) override { return S_OK; }
    HRESULT get_InfoNumber(LONG*) override { return S_OK; }
    HRESULT put_InfoNumber(LONG) override { return S_OK; }
    HRESULT get_InfoName(LONG, BSTR*) override { return S_OK; }
    HRESULT put_InfoName(LONG, BSTR) override { return S_OK; }
    HRESULT get_UserInfo(LONG, VARIANT*) override { return S_OK; }
    HRESULT put_UserInfo(LONG, VARIANT) override { return S_OK; }
    HRESULT get_InfoVal(BSTR, VARIANT*) override { return S_OK; }
    HRESULT put_InfoVal(BSTR, VARIANT) override { return S_OK; }
    HRESULT get_UserFunc(IDispatch**) override { return S_OK; }
    HRESULT put_UserFunc(IDispatch*) override { return S_OK; }
};

void Vtable(benchmark::State& state) {
    // The plug-in and the argument are made before the timed loop, so object creation and
    // reference counting stay out of every figure; the same holds for the other three benchmarks.
    auto plugin = MakeObject<Plugin>();
    auto user = MakeObject<User>();
    IWatchmere* w = plugin.get();
    for (auto _ : state) {
        // Wrapping the HRESULT in DoNotOptimize keeps the virtual call from being dropped as dead
        // code.
        benchmark::DoNotOptimize(w->Monitor(user.get()));
    }
}
BENCHMARK(Vtable);

void InvokeByDispid(benchmark::State& state) {
    auto plugin = MakeObject<Plugin>();
    auto user = MakeObject<User>();
    ComPtr<IDispatch> d = plugin.As<IDispatch>();
    // The argument travels as a VT_DISPATCH variant, so the User is passed as its IDispatch base,
    // the form Invoke receives over late binding.
    Variant arg(static_cast<IDispatch*>(user.get()));
    for (auto _ : state) {
        // DISPPARAMS holds one positional argument and no named ones; it is rebuilt on each pass,
        // so every Invoke starts from the same parameters.
        DISPPARAMS params{&arg, nullptr, 1, 0};
        benchmark::DoNotOptimize(
            d->Invoke(2, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr));
    }
}
BENCHMARK(InvokeByDispid);

void TypedDispatchCall(benchmark::State& state) {
    auto plugin = MakeObject<Plugin>();
    auto user = MakeObject<User>();
    ComPtr<IDispatch> d = plugin.As<IDispatch>();
    IUser* u = user.get();
    for (auto _ : state) {
        // The method pointer is a template argument and the IUser* stays typed, so any packing
        // into variants happens inside DispatchCall and is part of the timing.
        benchmark::DoNotOptimize(kaldera::com::DispatchCall<&IWatchmere::Monitor>(d.get(), u));
    }
}
BENCHMARK(TypedDispatchCall);

void ByName(benchmark::State& state) {
    auto plugin = MakeObject<Plugin>();
    auto user = MakeObject<User>();
    ComPtr<IDispatch> d = plugin.As<IDispatch>();
    Variant arg(static_cast<IDispatch*>(user.get()));
    for (auto _ : state) {
        // The name "Monitor" is looked up on every pass, so this figure adds the name-to-DISPID
        // lookup to the cost of the Invoke.
        benchmark::DoNotOptimize(kaldera::com::CallByName(d.get(), "Monitor", {arg}));
    }
}
BENCHMARK(ByName);

}  // namespace

BENCHMARK_MAIN();
