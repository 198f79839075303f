// The folder of a loaded module, found from an address inside it (dladdr), so a shared library can
// find files that stand beside it whatever program loaded it.
#pragma once

#include <string>

namespace kaldera::mfc {

// Folder (no trailing '/') of the executable or shared object that contains `address`; the folder of
// the running executable when the address belongs to no module; "" when neither can be found.
std::string ModuleFolder(const void* address);

// Folder of the module that calls it (the shared object or program this helper is linked into).
std::string CurrentModuleFolder();

// Folder of the running executable (/proc/self/exe).
std::string ExecutableFolder();

}  // namespace kaldera::mfc
