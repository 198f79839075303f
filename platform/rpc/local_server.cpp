/*
 * Keeps, for the process, the sockets on which AppIDs are served and the class registrations that
 * keep them open. LocalServer::Start binds an AppID's socket and starts an acceptor thread. That
 * thread checks each peer's credentials and hands the connection and the verdict to
 * Channel::Accept on a detached thread, which answers through FindClassObject. RegisterClassObject
 * and RevokeClassObject count registrations per AppID under g_publications_mutex: the first
 * registration that is not suspended starts a LocalServer, the last revocation destroys it, and
 * ResumeClassObjects starts the servers that were held back. g_served, under g_mutex, records live
 * servers for ServesAppId.
 */
#include "platform/rpc/local_server.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "platform/base/admin_group.h"
#include "platform/base/locations.h"
#include "platform/rpc/activation.h"
#include "platform/rpc/channel.h"
#include "platform/rpc/diagnostics.h"
#include "platform/rpc/thread_pool.h"

namespace kaldera::rpc {

namespace {

std::mutex g_mutex;
std::multiset<GUID> g_served;  // AppIDs this process listens on (one entry per live LocalServer)

std::mutex g_publications_mutex;  // RegisterClassObject / RevokeClassObject
struct Publication {
    GUID appid;
    DWORD com_cookie = 0;
};
// Keyed by the cookie handed to callers, which is this file's own number and not the one
// CoRegisterClassObject returned.
std::map<DWORD, Publication> g_publications;
// A server may be null while its count is positive: registrations made with REGCLS_SUSPENDED wait
// for ResumeClassObjects.
std::map<GUID, std::pair<int, std::unique_ptr<LocalServer>>> g_published_servers;  // by AppID: count, server
DWORD g_next_cookie = 1;

HRESULT FindClassObject(const CLSID& clsid, com::ComPtr<IClassFactory>* factory) {
    // Only registrations of this process: the activator refuses to go elsewhere meanwhile.
    ActivationGuard guard;
    return CoGetClassObject(clsid, CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER, nullptr, IID_IClassFactory,
                            factory->PutVoid());
}

}  // namespace

std::string AppIdSocketPath(const GUID& appid) {
    return RunDirectory() + "/" + com::GuidToString(appid) + ".sock";
}

struct LocalServer::State {
    net::SocketHandle socket;
    net::SocketHandle lock;
    Admission admission;
    std::thread acceptor;
    std::atomic<bool> stopping{false};
    GUID appid{};
};

HRESULT LocalServer::Start(const GUID& appid, std::unique_ptr<LocalServer>* server,
                           LocalServerOptions options) {
    const std::string directory = RunDirectory();
    if (!MakeDirectories(directory, 0755)) {
        // When MakeDirectories leaves errno at 0, the failure is reported as EACCES.
        return com::HresultFromWin32(errno ? errno : EACCES);
    }
    const bool private_root = !RootPrefix().empty();
    auto state = std::make_shared<State>();
    state->appid = appid;
    state->admission = options.admission.value_or(Admission{::geteuid(), AdminGroup()});
    const std::string path = AppIdSocketPath(appid);
    int error = 0;
    // A private root gives 0600 and no group, so only the owner may connect; otherwise the socket
    // gets 0660 and the admission's admin group.
    UnixListener listener = ListenUnix(path, private_root ? 0600 : 0660,
                                       private_root ? std::nullopt : state->admission.admin_group, &error);
    if (!listener.valid()) {
        return com::HresultFromWin32(error);
    }
    state->socket = std::move(listener.socket);
    state->lock = std::move(listener.lock);
    // The acceptor starts before the AppID counts as served: without a thread for it (the process or the
    // machine out of threads) the server is not published, and the caller learns it as an error.
    try {
        state->acceptor = std::thread([state] {
            for (;;) {
                const int fd = ::accept4(state->socket.get(), nullptr, nullptr, SOCK_CLOEXEC);
                // Checked after accept returns, because the destructor sets stopping and then
                // shuts the socket down to wake this call; a connection accepted at that moment is
                // closed.
                if (state->stopping.load()) {
                    if (fd >= 0) {
                        ::close(fd);
                    }
                    return;
                }
                if (fd < 0) {
                    if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE ||
                        errno == ENOBUFS || errno == ENOMEM) {
                        // When descriptors or memory run out, a 50 ms pause keeps the loop from
                        // spinning until resources come back; EINTR and ECONNABORTED retry at
                        // once, and any other error ends the acceptor.
                        if (errno != EINTR && errno != ECONNABORTED) {
                            std::this_thread::sleep_for(std::chrono::milliseconds(50));
                        }
                        continue;
                    }
                    return;
                }
                auto peer = std::make_shared<net::SocketHandle>(fd);
                // Admission is decided here on the acceptor thread and passed in, so a refused
                // peer is still handed to Channel::Accept, with E_ACCESSDENIED.
                const HRESULT admission = PeerAdmitted(peer->get(), state->admission) ? S_OK : E_ACCESSDENIED;
                // The Hello exchange may take a while; it never holds up the next connection. Without a
                // thread for it, the connection closes (the client's activation fails) and the server goes
                // on.
                if (!StartDetachedThread([peer, admission] {
                        Channel::Accept(std::move(*peer), admission, &FindClassObject);
                    })) {
                    // peer still holds the descriptor here, so the report can name the peer's
                    // credentials.
                    ReportPeerEvent(PeerEvent::kNoThread, peer->get(), std::strerror(errno));
                }
            }
        });
    } catch (const std::system_error& error) {
        ::unlink(path.c_str());
        return com::HresultFromWin32(error.code().value());
    }
    {
        std::lock_guard lock(g_mutex);
        g_served.insert(appid);
    }
    server->reset(new LocalServer(path, std::move(state)));
    return S_OK;
}

LocalServer::LocalServer(std::string path, std::shared_ptr<State> state)
    : path_(std::move(path)), state_(std::move(state)) {}

LocalServer::~LocalServer() {
    ::unlink(path_.c_str());
    state_->stopping.store(true);
    ::shutdown(state_->socket.get(), SHUT_RDWR);  // wakes accept()
    if (state_->acceptor.joinable()) {
        state_->acceptor.join();
    }
    std::lock_guard lock(g_mutex);
    // Erases one entry only, so another LocalServer for the same AppID still counts as served.
    if (auto it = g_served.find(state_->appid); it != g_served.end()) {
        g_served.erase(it);
    }
}

bool ServesAppId(const GUID& appid) {
    std::lock_guard lock(g_mutex);
    return g_served.count(appid) > 0;
}

HRESULT RegisterClassObject(const GUID& appid, REFCLSID clsid, IUnknown* factory, DWORD flags,
                            DWORD* cookie) {
    if (!cookie) {
        return E_POINTER;
    }
    *cookie = 0;
    InstallActivator();
    std::lock_guard registration(g_publications_mutex);
    Publication publication{appid, 0};
    // COM gets the flags without REGCLS_SUSPENDED; the suspension is kept here by not starting the
    // socket.
    HRESULT hr = CoRegisterClassObject(clsid, factory, CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER,
                                       flags & ~REGCLS_SUSPENDED, &publication.com_cookie);
    if (FAILED(hr)) {
        return hr;
    }
    // operator[] creates the entry with count 0 and no server the first time an AppID is
    // registered.
    auto& [count, server] = g_published_servers[appid];
    if (!server && (flags & REGCLS_SUSPENDED) == 0) {
        hr = LocalServer::Start(appid, &server);
        if (FAILED(hr)) {
            // Removes the entry only when no earlier registration holds it.
            if (count == 0) {
                g_published_servers.erase(appid);
            }
            (void)CoRevokeClassObject(publication.com_cookie);
            return hr;
        }
    }
    ++count;
    *cookie = g_next_cookie++;
    g_publications.emplace(*cookie, publication);
    return S_OK;
}

HRESULT ResumeClassObjects() {
    std::lock_guard registration(g_publications_mutex);
    for (auto& [appid, published] : g_published_servers) {
        if (!published.second) {
            // Returns at the first failure; AppIDs later in the map stay unserved.
            if (const HRESULT hr = LocalServer::Start(appid, &published.second); FAILED(hr)) {
                return hr;
            }
        }
    }
    return S_OK;
}

HRESULT RevokeClassObject(DWORD cookie) {
    std::unique_ptr<LocalServer> closing;
    {
        std::lock_guard registration(g_publications_mutex);
        auto it = g_publications.find(cookie);
        if (it == g_publications.end()) {
            return E_INVALIDARG;
        }
        const Publication publication = it->second;
        g_publications.erase(it);
        (void)CoRevokeClassObject(publication.com_cookie);
        auto server = g_published_servers.find(publication.appid);
        // A server that was never started is dropped with its entry as well.
        if (server != g_published_servers.end() && --server->second.first == 0) {
            closing = std::move(server->second.second);
            g_published_servers.erase(server);
        }
    }
    return S_OK;  // `closing` stops listening here, outside the lock
}

}  // namespace kaldera::rpc
