#include "platform/mfc/module.h"

#include <gtest/gtest.h>
#include <unistd.h>

TEST(ModuleFolder, ProgramFolderForCodeInTheProgram) {
    std::string folder = kaldera::mfc::CurrentModuleFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder, kaldera::mfc::ExecutableFolder());
    EXPECT_EQ(folder.back() == '/', false);
    EXPECT_EQ(::access((folder + "/kaldera_mfc_test").c_str(), X_OK), 0);
}

TEST(ModuleFolder, SharedObjectFolderForCodeInALibrary) {
    // write() lives in the C library, whose folder is a system folder, not the program's.
    std::string folder = kaldera::mfc::ModuleFolder(reinterpret_cast<const void*>(&::write));
    EXPECT_FALSE(folder.empty());
    EXPECT_NE(folder, kaldera::mfc::ExecutableFolder());
    EXPECT_EQ(kaldera::mfc::ModuleFolder(nullptr), kaldera::mfc::ExecutableFolder());
}
