/*
 * Checks OpenServicePluginKey against a scratch registry: a service with a Plugin subkey is found
 * regardless of case and opened read-only, while missing keys and null, empty or separator-holding
 * names all give null.
 */
#include "notify/plugin_key.h"

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace kaldera::notify {
namespace {

constexpr char kServices[] = "SOFTWARE\\Brenholt\\KALDERA\\Services";

TEST(PluginKeyTest, OpensThePluginKeyOfTheService) {
    test::TempRoot root;
    reg::Key key;
    ASSERT_EQ(key.Create(reg::HKEY_LOCAL_MACHINE, std::string(kServices) + "\\Tallowin\\Plugin\\{F}"), 0);
    ASSERT_EQ(key.Create(reg::HKEY_LOCAL_MACHINE, std::string(kServices) + "\\Bare"), 0);
    key.Close();

    auto plugin = OpenServicePluginKey("tallowin");  // names compare without regard to case
    ASSERT_NE(plugin, nullptr);
    EXPECT_EQ(plugin->Path(), "HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenholt\\KALDERA\\Services\\Tallowin\\Plugin");
    std::string name;
    // The {F} subkey shows that the returned key is the Plugin key itself.
    EXPECT_EQ(plugin->EnumKey(0, name), 0);
    EXPECT_EQ(name, "{F}");
    // Opened for reading only.
    EXPECT_EQ(plugin->SetString("x", "y"), reg::ERROR_ACCESS_DENIED);

    // Bare exists as a service but has no Plugin subkey, so the last Open fails.
    EXPECT_EQ(OpenServicePluginKey("Bare"), nullptr);  // no Plugin key
    EXPECT_EQ(OpenServicePluginKey("Missing"), nullptr);
    EXPECT_EQ(OpenServicePluginKey(nullptr), nullptr);
    EXPECT_EQ(OpenServicePluginKey(""), nullptr);
    EXPECT_EQ(OpenServicePluginKey("Tallowin\\Plugin"), nullptr);  // one key name only
}

// Without the Services key, the first Open fails before the name is looked up.
TEST(PluginKeyTest, NoServicesKeyAtAll) {
    test::TempRoot root;
    EXPECT_EQ(OpenServicePluginKey("Tallowin"), nullptr);
}

}  // namespace
}  // namespace kaldera::notify
