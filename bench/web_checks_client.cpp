// bench_web_checks_client DATAFILE SECONDS: the console's start-up for the web-check benchmark
// (bench/web_checks.sh). Reaches Tallowin through COM activation, starts it, loads DATAFILE, binds every
// entry (which starts its checks), prints "ready <entries>" and then stays quiet for SECONDS
// seconds so the service's CPU is spent on checks only, not on answering a client. Ends by printing how
// many entries hold each Monitor_Result value and stops the service, so no check outlives the phase.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "interfaces/tallowin.h"
#include "platform/com/activation.h"
#include "platform/com/bstr.h"
#include "platform/com/guid.h"
#include "platform/com/variant.h"
#include "platform/rpc/activation.h"

namespace {

using kaldera::com::Bstr;
using kaldera::com::ComPtr;
using kaldera::com::Variant;

// When creation fails the pointer comes back empty; callers test it, and only the setter's result
// is ignored.
ComPtr<IServiceUser> NewUser(const std::string& name) {
    ComPtr<IServiceUser> user;
    if (CoCreateInstance(CLSID_ServiceUser, nullptr, CLSCTX_ALL, IID_IServiceUser, user.PutVoid()) == S_OK) {
        (void)user->put_UserName(Bstr(name));
    }
    return user;
}

// Asks the service for the function object of interface I, passing I's id as a GUID string and an
// unnamed user. An empty pointer means the query failed; otherwise the returned dispatch object is
// narrowed to I.
template <class I>
ComPtr<I> Function(IService* service) {
    ComPtr<IDispatch> object;
    if (FAILED(service->QueryFunction(Bstr(kaldera::com::GuidToString(I::iid)), NewUser("").get(),
                                      object.Put()))) {
        return {};
    }
    return object.As<I>();
}

// Exit status 1 marks a failed step; status 2 is kept for wrong usage.
int Fail(const char* what, HRESULT hr) {
    std::fprintf(stderr, "bench_web_checks_client: %s failed (0x%08X)\n", what, static_cast<unsigned>(hr));
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_web_checks_client DATAFILE SECONDS\n");
        return 2;
    }
    const Bstr password("Txzpacn.wln");
    kaldera::rpc::InstallActivator();
    ComPtr<IServiceControl> control;
    HRESULT hr =
        CoCreateInstance(CLSID_TallowinControl, nullptr, CLSCTX_ALL, IID_IServiceControl, control.PutVoid());
    if (FAILED(hr)) {
        return Fail("reaching Tallowin", hr);
    }
    // The service object is reached through a user object that carries the service's class id as
    // text, not through the control object.
    ComPtr<IServiceUser> caller = NewUser("");
    ComPtr<IService> service;
    if (!caller ||
        FAILED(hr = caller->put_ServiceID(Bstr(kaldera::com::GuidToString(CLSID_TallowinService)))) ||
        FAILED(hr = caller->get_ServiceServer(service.Put()))) {
        return Fail("ServiceServer", hr);
    }
    if (FAILED(hr = control->Start(password))) {
        return Fail("Start", hr);
    }
    // The function objects are requested only after Start has succeeded.
    ComPtr<IServiceData> data = Function<IServiceData>(service.get());
    if (!data || FAILED(hr = data->Load(Bstr(argv[1])))) {
        return Fail("Load", hr);
    }
    ComPtr<IServiceUserMgr> users = Function<IServiceUserMgr>(service.get());
    LONG count = 0;
    if (!users || FAILED(hr = users->get_Count(&count))) {
        return Fail("the entry list", hr);
    }
    std::vector<ComPtr<IUser>> entries;
    // Items are numbered from 1 to Count inclusive. An item that is not a dispatch object exposing
    // IUser is skipped and left out of the "ready" count, but a failed AuthUser ends the run.
    for (LONG i = 1; i <= count; ++i) {
        Variant item;
        ComPtr<IUser> entry;
        if (FAILED(users->get_Item(i, item.Put())) || item.vt != VT_DISPATCH || item.pdispVal == nullptr ||
            FAILED(item.pdispVal->QueryInterface(IID_IUser, entry.PutVoid()))) {
            continue;
        }
        Bstr name;
        (void)entry->get_UserName(name.Put());
        // An entry is bound by passing AuthUser a new user object that carries the entry's name.
        if (FAILED(hr = users->AuthUser(NewUser(name.utf8()).get()))) {
            return Fail("AuthUser", hr);
        }
        entries.push_back(entry);
    }
    // The flush makes the "ready" line reach a reading script now, not when the buffered stdout of
    // a pipe next fills.
    std::printf("ready %zu\n", entries.size());
    std::fflush(stdout);
    // A SECONDS argument that is not a number reads as 0 and gives no wait.
    std::this_thread::sleep_for(std::chrono::seconds(std::atol(argv[2])));
    std::map<std::string, int> results;
    for (const auto& entry : entries) {
        Variant value;
        const bool read = SUCCEEDED(entry->get_InfoVal(Bstr("Monitor_Result"), value.Put()));
        // A failed read, or a value with no text form, is counted under "?". The counts therefore
        // add up to the number of bound entries.
        ++results[read ? value.ToUtf8().value_or("?") : "?"];
    }
    for (const auto& [result, n] : results) {
        std::printf("Monitor_Result %s: %d entries\n", result.c_str(), n);
    }
    // Stopping the service is what ends the checks that binding started.
    if (FAILED(hr = control->Stop(password))) {
        return Fail("Stop", hr);
    }
    std::fflush(stdout);
    return 0;
}
