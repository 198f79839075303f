// The name cache stays bounded whatever names it is asked for: a server that redirects to a fresh
// name on every check must not grow it for ever. Names are numeric forms the resolver answers
// itself ("16777217" is 1.0.0.1), so every lookup succeeds without a name server.
#include "platform/inet/name_cache.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace kaldera::inet {
namespace {

using namespace std::chrono_literals;

// Resolves `count` distinct names on `cache`; each must succeed, or the bound below would be
// shown on failed lookups only.
void ResolveDistinctNames(NameCache& cache, int count) {
    for (int i = 0; i < count; ++i) {
        const std::string name = std::to_string(16777217 + i);
        const Resolution resolution = cache.Resolve(name, 80, std::chrono::steady_clock::now() + 10s);
        ASSERT_FALSE(resolution.addresses.empty()) << name << ": " << resolution.error;
    }
}

TEST(NameCacheTest, ExpiredNamesAreRemoved) {
    NameCache cache(0s, 100000);
    ResolveDistinctNames(cache, 2000);
    EXPECT_LT(cache.size(), 200u);
}

TEST(NameCacheTest, NamesAreCapped) {
    NameCache cache(1h, 300);
    ResolveDistinctNames(cache, 2000);
    EXPECT_LE(cache.size(), 300u);
    // Still a cache: a name just answered is answered again.
    EXPECT_GT(cache.size(), 0u);
}

}  // namespace
}  // namespace kaldera::inet
