/*
 * Spawns the server command detached in its own session, with stdio on /dev/null; the service name
 * goes unused.
 */
#include "platform/rpc/service_start_stub.h"

#include "platform/rpc/spawn_detached.h"

namespace kaldera::rpc {

HRESULT StartServiceStub(const std::string& /*service_name*/, const std::vector<std::string>& command) {
    return SpawnChild(command, -1, true) ? S_OK : CO_E_SERVER_EXEC_FAILURE;
}

}  // namespace kaldera::rpc
