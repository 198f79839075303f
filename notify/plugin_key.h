// The root of a service's plug-in tree in the registry.
#pragma once

#include <memory>

#include "platform/registry/registry.h"

namespace kaldera::notify {

// HKEY_LOCAL_MACHINE\SOFTWARE\Brenholt\KALDERA\Services\<serviceName>\Plugin opened for reading, or
// null when the name is null or not a single key name, or a key is missing or cannot be read. Only
// the returned key stays open.
std::unique_ptr<reg::Key> OpenServicePluginKey(const char* serviceName);

}  // namespace kaldera::notify
