#include "platform/rpc/activation.h"

#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

#include "platform/registry/registry.h"
#include "platform/rpc/error_output.h"
#include "platform/rpc/local_server.h"
#include "platform/rpc/service_start.h"
#include "platform/rpc/spawn_detached.h"
#include "platform/rpc/unix_socket.h"

namespace kaldera::rpc {

namespace {

thread_local int t_guard_depth = 0;
thread_local std::string t_last_error;

// How long a failed remote activation waits for the rest of the ssh client's error output: the
// client is ending, since its connection is gone.
constexpr auto kErrorOutputWait = std::chrono::seconds(5);

std::mutex g_channels_mutex;
// Open connections by destination ("" + AppID for this machine, machine + AppID for ssh).
std::map<std::string, std::weak_ptr<Channel>> g_channels;

// An open cached connection to `key` with a use held, or null.
std::shared_ptr<Channel> CachedChannel(const std::string& key) {
    std::lock_guard lock(g_channels_mutex);
    auto it = g_channels.find(key);
    if (it == g_channels.end()) {
        return nullptr;
    }
    auto channel = it->second.lock();
    if (channel && channel->AcquireUse()) {
        return channel;
    }
    g_channels.erase(it);
    return nullptr;
}

void Remember(const std::string& key, const std::shared_ptr<Channel>& channel) {
    std::lock_guard lock(g_channels_mutex);
    g_channels[key] = channel;
}

// Drops `channel` from the cache unless a newer connection took its place.
void Forget(const std::string& key, const std::shared_ptr<Channel>& channel) {
    std::lock_guard lock(g_channels_mutex);
    auto it = g_channels.find(key);
    if (it != g_channels.end() && it->second.lock() == channel) {
        g_channels.erase(it);
    }
}

std::string EnvOr(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value && *value ? value : fallback;
}

// The command that starts the server of `clsid`, and the service name when its AppID names one.
struct ServerStart {
    std::vector<std::string> command;
    std::string service;
};

HRESULT FindServerStart(const GUID& appid, const CLSID& clsid, ServerStart* start) {
    reg::Key key;
    if (key.Open(reg::HKEY_CLASSES_ROOT, "CLSID\\" + com::GuidToString(clsid) + "\\LocalServer32") ==
        reg::ERROR_SUCCESS) {
        std::string command;
        if (key.GetString("", command) == reg::ERROR_SUCCESS) {
            start->command = SplitCommand(command);
        }
    }
    reg::Key app;
    if (app.Open(reg::HKEY_CLASSES_ROOT, "AppID\\" + com::GuidToString(appid)) == reg::ERROR_SUCCESS) {
        std::string service;
        if (app.GetString("LocalService", service) == reg::ERROR_SUCCESS) {
            start->service = service;
        }
    }
    return start->command.empty() ? REGDB_E_CLASSNOTREG : S_OK;
}

// Connects to the socket of `appid`, once.
HRESULT TryConnect(const GUID& appid, std::shared_ptr<Channel>* channel, bool* nothing_listens) {
    int error = 0;
    const std::string path = AppIdSocketPath(appid);
    net::SocketHandle socket = ConnectUnix(path, &error);
    *nothing_listens = !socket.valid() && (error == ENOENT || error == ECONNREFUSED);
    if (!socket.valid()) {
        return error == EACCES ? E_ACCESSDENIED : CO_E_SERVER_EXEC_FAILURE;
    }
    const HRESULT hr = Channel::Connect(std::move(socket), channel, path);
    // A server that is going away (killed, its socket not yet closed) may still take the connection
    // and then drop it without a word: as good as nothing listening.
    *nothing_listens = hr == RPC_E_DISCONNECTED;
    return hr;
}

HRESULT ConnectMachine(const std::string& machine, const GUID& appid, const CLSID& clsid,
                       std::shared_ptr<Channel>* channel) {
    if (!IsValidMachineName(machine)) {
        t_last_error = "\"" + machine + "\" is not a machine name";
        return CO_E_SERVER_EXEC_FAILURE;
    }
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        return E_OUTOFMEMORY;
    }
    net::SocketHandle ours(pair[0]);
    net::SocketHandle theirs(pair[1]);
    std::vector<std::string> argv = SplitCommand(EnvOr("KALDERA_SSH_COMMAND", "ssh"));
    argv.insert(argv.end(), {"-T", "--", machine});
    const std::vector<std::string> bridge = SplitCommand(EnvOr("KALDERA_BRIDGE_COMMAND", "kaldera-bridge"));
    argv.insert(argv.end(), bridge.begin(), bridge.end());
    argv.push_back(com::GuidToString(appid));
    argv.push_back(com::GuidToString(clsid));
    const std::unique_ptr<ErrorOutput> errors = ErrorOutput::Open();
    auto child = SpawnChild(argv, theirs.get(), false, errors ? errors->WriteEnd() : -1);
    theirs.Reset();
    if (!child) {
        t_last_error = "the ssh command \"" + argv.front() + "\" could not be started";
        return CO_E_SERVER_EXEC_FAILURE;
    }
    if (errors) {
        errors->CloseWriteEnd();
    }
    const HRESULT hr = Channel::Connect(std::move(ours), channel);
    if (FAILED(hr) && errors) {
        t_last_error = errors->Text(kErrorOutputWait);
    }
    // The ssh client ends when its standard input closes with the connection; its watch reaps it.
    return hr == RPC_E_DISCONNECTED ? CO_E_SERVER_EXEC_FAILURE : hr;
}

}  // namespace

ActivationGuard::ActivationGuard() {
    ++t_guard_depth;
}
ActivationGuard::~ActivationGuard() {
    --t_guard_depth;
}

bool IsValidMachineName(const std::string& machine) {
    if (machine.empty() || machine.size() > 255 || machine.front() == '-') {
        return false;
    }
    for (char c : machine) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '.' || c == '-' || c == '_' || c == ':' || c == '@';
        if (!ok) {
            return false;
        }
    }
    return true;
}

HRESULT ConnectAppId(const GUID& appid, const CLSID& clsid, std::shared_ptr<Channel>* channel) {
    bool nothing_listens = false;
    HRESULT hr = TryConnect(appid, channel, &nothing_listens);
    if (!nothing_listens) {
        return hr;
    }
    ServerStart start;
    if (const HRESULT found = FindServerStart(appid, clsid, &start); FAILED(found)) {
        return found;
    }
    std::unique_ptr<ChildWatch> child;
    if (!start.service.empty()) {
        if (FAILED(StartLocalService(start.service, start.command))) {
            return CO_E_SERVER_EXEC_FAILURE;
        }
    } else {
        child = SpawnChild(start.command, -1, true);
        if (!child) {
            return CO_E_SERVER_EXEC_FAILURE;
        }
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kServerStartTimeoutSeconds);
    auto pause = std::chrono::milliseconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
        hr = TryConnect(appid, channel, &nothing_listens);
        if (!nothing_listens) {
            return hr;
        }
        if (child && child->exited()) {
            // It ended without listening; another server may have won the race, so look once more.
            hr = TryConnect(appid, channel, &nothing_listens);
            return nothing_listens ? CO_E_SERVER_EXEC_FAILURE : hr;
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(100));
    }
    return CO_E_SERVER_EXEC_FAILURE;
}

std::string LastActivationError() {
    return t_last_error;
}

HRESULT ActivateLocalServer(const com::LocalServerRequest& request, REFIID iid, void** ppv) {
    t_last_error.clear();
    if (!ppv) {
        return E_POINTER;
    }
    *ppv = nullptr;
    if (t_guard_depth > 0) {
        return CLASS_E_CLASSNOTAVAILABLE;
    }
    GUID appid = request.clsid;
    if (!request.appid.empty()) {
        auto parsed = com::ParseGuid(std::string_view(request.appid));
        if (!parsed) {
            return CO_E_APPNOTFOUND;
        }
        appid = *parsed;
    }
    const bool remote = !request.machine.empty();
    if (!remote && ServesAppId(appid)) {
        // This process is the server and has no class object for it.
        return CLASS_E_CLASSNOTAVAILABLE;
    }
    const std::string key = request.machine + "|" + com::GuidToString(appid);
    // A cached connection may have lost its server without anyone noticing yet (nothing read from it
    // since): when creating through it finds it dead, forget it and activate once more on a fresh
    // connection, which starts the server again.
    for (int attempt = 0;; ++attempt) {
        std::shared_ptr<Channel> channel = attempt == 0 ? CachedChannel(key) : nullptr;
        const bool cached = channel != nullptr;
        if (!channel) {
            const HRESULT hr = remote ? ConnectMachine(request.machine, appid, request.clsid, &channel)
                                      : ConnectAppId(appid, request.clsid, &channel);
            if (FAILED(hr)) {
                return hr;
            }
            if (!channel->AcquireUse()) {
                return RPC_E_DISCONNECTED;
            }
            Remember(key, channel);
        }
        const HRESULT hr = channel->CreateInstance(request.clsid, iid, ppv);
        channel->ReleaseUse();
        if (hr == RPC_E_DISCONNECTED && cached) {
            Forget(key, channel);
            continue;
        }
        return hr;
    }
}

void InstallActivator() {
    static std::once_flag once;
    std::call_once(once, [] { com::SetLocalServerActivator(&ActivateLocalServer); });
}

}  // namespace kaldera::rpc
