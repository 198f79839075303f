/*
 * Builds paths to data files from the folder of the library file, or from a folder set for tests.
 * Both calls share the override under one mutex.
 */
#include "mailnet/library_folder.h"

#include <mutex>

#include "platform/mfc/module.h"

namespace quillet {

namespace {

std::mutex& FolderLock() {
    static std::mutex lock;
    return lock;
}

std::string& FolderOverride() {
    static std::string folder;
    return folder;
}

}  // namespace

std::string LibraryDataPath(std::string_view name) {
    std::string folder;
    {
        std::lock_guard<std::mutex> hold(FolderLock());
        folder = FolderOverride();
    }
    if (folder.empty()) {
        // The address of this function lies inside the library, so ModuleFolder is given it.
        folder = kaldera::mfc::ModuleFolder(reinterpret_cast<const void*>(&LibraryDataPath));
    }
    return folder + "/" + std::string(name);
}

void SetLibraryFolderForTesting(std::string folder) {
    std::lock_guard<std::mutex> hold(FolderLock());
    FolderOverride() = std::move(folder);
}

}  // namespace quillet
