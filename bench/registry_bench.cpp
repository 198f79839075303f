// How fast the service's parameter reads are: opening the parameters key and reading a value, reading
// from a key held open, and setting a value, from one and from eight threads; beside the floor, one
// prepared SQLite SELECT of the same row on a connection of its own.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "platform/base/locations.h"
#include "platform/registry/registry.h"

namespace {

using namespace kaldera::reg;

constexpr const char* kParameters = "SOFTWARE\\Brenholt\\KALDERA\\Services\\Tallowin\\Parameters";

void BM_OpenKeyAndReadValue(benchmark::State& state) {
    for (auto _ : state) {
        Key key;
        if (key.Open(HKEY_LOCAL_MACHINE, kParameters) != ERROR_SUCCESS) {
            state.SkipWithError("open failed");
            break;
        }
        benchmark::DoNotOptimize(key.DwordOr("WaitTime", 180));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OpenKeyAndReadValue)->Threads(1)->Threads(8)->UseRealTime();

void BM_ReadValueOfOpenKey(benchmark::State& state) {
    Key key;
    if (key.Open(HKEY_LOCAL_MACHINE, kParameters) != ERROR_SUCCESS) {
        state.SkipWithError("open failed");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(key.StringOr("LogFile", ""));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReadValueOfOpenKey)->Threads(1)->Threads(8)->UseRealTime();

void BM_SetValue(benchmark::State& state) {
    Key key;
    if (key.Create(HKEY_LOCAL_MACHINE, kParameters + std::string("\\Bench") +
                                           std::to_string(state.thread_index())) != ERROR_SUCCESS) {
        state.SkipWithError("create failed");
        return;
    }
    DWORD n = 0;
    for (auto _ : state) {
        if (key.SetDword("Counter", ++n) != ERROR_SUCCESS) {
            state.SkipWithError("set failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SetValue)->Threads(1)->Threads(8)->UseRealTime();

// The floor: the same row through one prepared statement, no transaction, no name folding.
void BM_FloorPreparedSelect(benchmark::State& state) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(kaldera::RegistryDatabasePath().c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT type, data FROM vals WHERE key = ?1 AND fold = ?2", -1, &stmt,
                           nullptr) != SQLITE_OK) {
        state.SkipWithError("prepare failed");
        sqlite3_close(db);
        return;
    }
    sqlite3_bind_int64(stmt, 1, 8);  // the Parameters key made by main()
    sqlite3_bind_blob(stmt, 2, "LOGFILE", 7, SQLITE_STATIC);
    for (auto _ : state) {
        if (sqlite3_step(stmt) == SQLITE_ROW) {
            benchmark::DoNotOptimize(sqlite3_column_blob(stmt, 1));
        }
        sqlite3_reset(stmt);
    }
    state.SetItemsProcessed(state.iterations());
    sqlite3_finalize(stmt);
    sqlite3_close(db);
}
BENCHMARK(BM_FloorPreparedSelect)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    char pattern[] = "/tmp/kaldera-bench-registry-XXXXXX";
    const char* root = ::mkdtemp(pattern);
    if (root == nullptr) {
        return 1;
    }
    ::setenv("KALDERA_ROOT", root, 1);
    {
        Key key;
        if (key.Create(HKEY_LOCAL_MACHINE, kParameters) != ERROR_SUCCESS ||
            key.SetString("LogFile", "c:\\maillog\\Tallowin%d%m%y.log") != ERROR_SUCCESS ||
            key.SetDword("WaitTime", 5) != ERROR_SUCCESS) {
            return 1;
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
    return 0;
}
