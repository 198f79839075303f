// The server side of out-of-process activation: a process publishes its class objects on the socket
// of its AppID, <run dir>/{APPID}.sock (kaldera::RunDirectory()), where activations of its
// LocalServer32 classes arrive.
//
// The socket is created with mode 0660 and the administrators' group (AdminGroup() of
// platform/base/admin_group.h), or 0600 when KALDERA_ROOT is set (a private installation: only its
// owner may connect). Every peer's credentials are checked at connect time: root, this process's user
// and members of the administrators' group are admitted, anyone else is refused before a single call
// runs.
//
// A Create request for a CLSID is answered from the class objects this process registered with
// CoRegisterClassObject for CLSCTX_LOCAL_SERVER (directly, or through RegisterClassObject below);
// nothing else is created for a peer.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <optional>

#include "platform/com/activation.h"
#include "platform/rpc/unix_socket.h"

namespace kaldera::rpc {

// The socket path of an AppID.
std::string AppIdSocketPath(const GUID& appid);

struct LocalServerOptions {
    // Who may connect; defaults: this process's user and AdminGroup().
    std::optional<Admission> admission;
};

// Listens on an AppID's socket while it lives; the socket file is removed when it ends. Connections
// already made go on until their peers close them.
class LocalServer {
public:
    // CO_E_SERVER_EXEC_FAILURE-style failures: E_ACCESSDENIED, or 0x8007xxxx from the errno
    // (EADDRINUSE: another process already serves the AppID).
    [[nodiscard]] static HRESULT Start(const GUID& appid, std::unique_ptr<LocalServer>* server,
                                       LocalServerOptions options = {});
    ~LocalServer();
    LocalServer(const LocalServer&) = delete;
    LocalServer& operator=(const LocalServer&) = delete;

    const std::string& path() const { return path_; }

private:
    struct State;
    LocalServer(std::string path, std::shared_ptr<State> state);
    std::string path_;
    std::shared_ptr<State> state_;
};

// CoRegisterClassObject for a local server: registers `factory` for `clsid` (context
// CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER, `flags` as CoRegisterClassObject) and serves `appid`
// while at least one of its classes stays registered. With REGCLS_SUSPENDED in `flags` the AppID is
// not served before ResumeClassObjects: a server with several classes registers them all suspended
// and resumes once, so no client reaches it while only some of them are registered. Also installs
// the activator (activation.h).
[[nodiscard]] HRESULT RegisterClassObject(const GUID& appid, REFCLSID clsid, IUnknown* factory, DWORD flags,
                                          DWORD* cookie);
// CoResumeClassObjects: starts serving every AppID that has classes registered and is not served yet.
[[nodiscard]] HRESULT ResumeClassObjects();
// Revokes a registration of RegisterClassObject; the AppID's socket closes with its last class.
[[nodiscard]] HRESULT RevokeClassObject(DWORD cookie);

// True while this process serves `appid` (activation never connects a process to itself).
bool ServesAppId(const GUID& appid);

// The number of client connections this process's local servers hold open now. A client closes its
// connection once it holds no proxy and exports no object, so 0 means no client holds anything here.
std::size_t ServedConnectionCount();

}  // namespace kaldera::rpc
