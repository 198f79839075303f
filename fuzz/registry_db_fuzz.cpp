// Feeds the input to the registry as its database file (a damaged or hostile registry.db must give
// error codes, never a crash or a hang) and as key paths and names.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/locations.h"
#include "platform/registry/names.h"
#include "platform/registry/registry.h"

namespace {

using namespace kaldera::reg;

// A private KALDERA_ROOT for the whole run, made on first use and removed at exit.
class FuzzRoot {
public:
    FuzzRoot() {
        char pattern[] = "/tmp/kaldera-fuzz-registry-XXXXXX";
        if (const char* made = ::mkdtemp(pattern)) {
            path_ = made;
            ::setenv("KALDERA_ROOT", path_.c_str(), 1);
            kaldera::MakeDirectories(path_ + "/var/lib/kaldera");
        }
    }
    ~FuzzRoot() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    bool ok() const { return !path_.empty(); }

private:
    std::string path_;
};

// Replaces the database with `bytes` as a new file (so the registry sees a new file, not stale pages).
void InstallDatabase(const uint8_t* data, size_t size) {
    const std::string path = kaldera::RegistryDatabasePath();
    ::unlink((path + "-wal").c_str());
    ::unlink((path + "-shm").c_str());
    const std::string next = path + ".next";
    if (FILE* file = std::fopen(next.c_str(), "wb")) {
        if (size != 0) {
            std::fwrite(data, 1, size, file);
        }
        std::fclose(file);
        std::rename(next.c_str(), path.c_str());
    }
}

// Reads every key and value below `key` (bounded), with every typed getter.
void Visit(const Key& key, int depth, int& budget) {
    KeyInfo info;
    (void)key.QueryInfo(info);
    std::string name;
    for (DWORD i = 0; budget > 0 && key.EnumValue(i, name) == ERROR_SUCCESS; ++i, --budget) {
        std::string text;
        DWORD number;
        std::vector<std::string> strings;
        std::vector<BYTE> bytes;
        (void)key.GetString(name, text);
        (void)key.GetDword(name, number);
        (void)key.GetMultiString(name, strings);
        (void)key.GetBinary(name, bytes);
        char buffer[8];
        DWORD size = sizeof buffer;
        (void)key.QueryValue(name, nullptr, buffer, &size);
    }
    if (depth >= 8) {
        return;
    }
    for (DWORD i = 0; budget > 0 && key.EnumKey(i, name) == ERROR_SUCCESS; ++i, --budget) {
        Key sub;
        if (sub.Open(key, name, KEY_ALL_ACCESS) == ERROR_SUCCESS) {
            Visit(sub, depth + 1, budget);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const FuzzRoot fuzz_root;
    if (!fuzz_root.ok()) {
        return 0;
    }
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)kaldera::reg::detail::FoldName(text);
    std::vector<std::string_view> parts;
    (void)kaldera::reg::detail::SplitKeyPath(text, parts);
    (void)ExpandEnvironmentStrings(text);

    InstallDatabase(data, size);
    Key root;
    if (root.Open(HKEY_LOCAL_MACHINE, "", KEY_ALL_ACCESS) == ERROR_SUCCESS) {
        int budget = 2000;
        Visit(root, 0, budget);
        Key made;
        if (made.Create(root, "SOFTWARE\\Fuzz\\Key") == ERROR_SUCCESS) {
            (void)made.SetString("v", "x");
        }
        (void)root.DeleteTree("SOFTWARE\\Fuzz");
    }
    Key classes;
    (void)classes.Open(HKEY_CLASSES_ROOT, std::string(text.substr(0, 64)));
    return 0;
}
