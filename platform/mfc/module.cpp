#include "platform/mfc/module.h"

#include <dlfcn.h>

#include <filesystem>
#include <system_error>

namespace kaldera::mfc {

namespace {

std::string FolderOf(const std::string& file) {
    std::error_code error;
    std::filesystem::path full = std::filesystem::weakly_canonical(file, error);
    if (error) {
        full = file;
    }
    return full.parent_path().string();
}

}  // namespace

std::string ExecutableFolder() {
    std::error_code error;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : exe.parent_path().string();
}

std::string ModuleFolder(const void* address) {
    Dl_info info{};
    // The main program may be reported by the name it was started with, which can be relative.
    if (address != nullptr && ::dladdr(address, &info) != 0 && info.dli_fname != nullptr &&
        info.dli_fname[0] == '/') {
        return FolderOf(info.dli_fname);
    }
    return ExecutableFolder();
}

// Being compiled into each module that links this static library, the function's own address lies
// in that module.
std::string CurrentModuleFolder() {
    return ModuleFolder(reinterpret_cast<const void*>(&CurrentModuleFolder));
}

}  // namespace kaldera::mfc
