// The client side of out-of-process activation, installed into the COM runtime as its
// LocalServer32 activator (platform/com/activation.h).
//
// A class registered with LocalServer32 is reached through the socket of its AppID (its CLSID key's
// AppID value; a class without one is its own AppID). One connection per AppID is shared by every
// activation while it is open; a closed one is replaced by a new connection at the next activation.
// When nothing listens there, the server is started and waited for (a bounded time, then
// CO_E_SERVER_EXEC_FAILURE): when HKCR\AppID\{AppID} names a LocalService, the service is started
// (service_start.h: through the service manager when systemd knows its unit, else its executable);
// else the LocalServer32 command is run.
//
// Another machine: an activation with a machine name runs
//     $KALDERA_SSH_COMMAND (default "ssh") -T -- <machine> $KALDERA_BRIDGE_COMMAND (default
//     "kaldera-bridge") {AppID} {CLSID}
// and speaks the same byte stream over it: the bridge on that machine activates the class there and
// relays. What ssh writes to its standard error still reaches this process's, and a failed
// activation keeps its last lines (LastActivationError). Authentication is OpenSSH's; the bridge's user is then checked by the server like any local
// caller. A machine name must look like a host name ([user@]host of letters, digits, '.', '-', '_',
// ':'), so it can never be taken for an option or reach a shell.
#pragma once

#include <memory>
#include <string>

#include "platform/com/activation.h"
#include "platform/rpc/channel.h"

namespace kaldera::rpc {

// Makes this module the COM runtime's out-of-process activator (idempotent). Programs that create
// LocalServer32 classes call it once at start.
void InstallActivator();

// The activator itself.
[[nodiscard]] HRESULT ActivateLocalServer(const com::LocalServerRequest& request, REFIID iid, void** ppv);

// A connection to the server of `appid` on this machine, starting it as above (`clsid` names the class
// whose LocalServer32 command starts it). Used by the activator and by the bridge.
[[nodiscard]] HRESULT ConnectAppId(const GUID& appid, const CLSID& clsid, std::shared_ptr<Channel>* channel);

// How long an activation waits for a server it started to listen.
inline constexpr int kServerStartTimeoutSeconds = 30;

// While one lives on a thread, the activator refuses to leave the process from that thread (a local
// server looking up its own class objects must never be sent elsewhere).
class ActivationGuard {
public:
    ActivationGuard();
    ~ActivationGuard();
    ActivationGuard(const ActivationGuard&) = delete;
    ActivationGuard& operator=(const ActivationGuard&) = delete;
};

// True when `machine` is acceptable as an ssh host argument.
bool IsValidMachineName(const std::string& machine);

// What the last activation on this thread had to say beyond its HRESULT when it failed: for another
// machine, what the ssh client wrote to its standard error (its own message, or the far side's
// bridge's), or that the ssh command could not be started; empty when there is nothing more to say.
// Each activation clears it first.
std::string LastActivationError();

}  // namespace kaldera::rpc
