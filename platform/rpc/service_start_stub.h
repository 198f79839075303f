// STAND-IN until platform/svc can start installed services: "starting" the service that an AppID's
// LocalService names runs its server executable directly, detached, as a local server. Activation
// (activation.h) calls it when nothing listens on the AppID's socket and the AppID names a service.
// Replace the body with the service manager's start once platform/svc offers one.
#pragma once

#include <string>
#include <vector>

#include "platform/com/hresult.h"

namespace kaldera::rpc {

// Starts the service `service_name` whose executable (with arguments) is `command`. S_OK when the
// program was started (not that it serves yet), else CO_E_SERVER_EXEC_FAILURE.
[[nodiscard]] HRESULT StartServiceStub(const std::string& service_name,
                                       const std::vector<std::string>& command);

}  // namespace kaldera::rpc
