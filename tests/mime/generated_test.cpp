// Differential test of Quillet's decoder against Python's email package: generate.py writes seeded
// random messages (nested multiparts, boundaries of any length, every transfer encoding, folded
// fields, file names in every form mail programs write), and each is compared with Python's reading
// (oracle.py): the message text, and each part's grouping, type, name and decoded bytes.
//
// The seed is new for every run unless KALDERA_MIME_SEED gives one; KALDERA_MIME_COUNT sets the number
// of messages (300). Both are printed, and every failure names them with the message, so that
//   KALDERA_MIME_SEED=<seed> KALDERA_MIME_COUNT=<count> mime_suite_test --gtest_filter=MimeGenerated.*
// replays it, and generate.py <folder> <seed> <count> writes the very messages.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "tests/mime/mime_test_util.h"
#include "tests/support/test_support.h"

namespace {

using namespace kaldera::mime_test;
using kaldera::test::TempRoot;

unsigned long EnvNumber(const char* name, unsigned long fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? std::strtoul(value, nullptr, 10) : fallback;
}

TEST(MimeGenerated, AgreesWithPython) {
    if (!std::filesystem::exists("/usr/bin/python3")) {
        if (kaldera::test::PeersRequired()) {
            FAIL() << "/usr/bin/python3 missing";
        }
        GTEST_SKIP() << "/usr/bin/python3 not installed";
    }
    const unsigned long seed = EnvNumber("KALDERA_MIME_SEED", std::random_device{}() % 1000000000u);
    const unsigned long count = EnvNumber("KALDERA_MIME_COUNT", 300);
    const std::string replay =
        "KALDERA_MIME_SEED=" + std::to_string(seed) + " KALDERA_MIME_COUNT=" + std::to_string(count);
    std::cout << "generated messages: " << replay << std::endl;
    RecordProperty("seed", std::to_string(seed));
    RecordProperty("count", std::to_string(count));
    SCOPED_TRACE(replay);

    TempRoot root;
    int status = -1;
    RunCommand("/usr/bin/python3 " + ShellQuote(SuiteDir() + "/generate.py") + " " + ShellQuote(root.path()) +
                   " " + std::to_string(seed) + " " + std::to_string(count),
               &status);
    ASSERT_EQ(status, 0);
    std::vector<std::string> paths;
    for (unsigned long i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "gen-%04lu.eml", i);
        paths.push_back(root.Path(name));
    }
    const std::map<std::string, MessageView> python = DecodeAllWithPython(paths);
    ASSERT_EQ(python.size(), paths.size());
    for (const std::string& path : paths) {
        const std::string name = std::filesystem::path(path).filename().string();
        SCOPED_TRACE(name);
        const std::string scratch = root.Path(name + ".parts");
        std::filesystem::create_directories(scratch);
        const MessageView ours = DecodeWithQuillet(path, scratch);
        ASSERT_EQ(ours.result, 0);
        CompareWithPython(ours, python.at(name));
        if (HasFailure()) {
            return;  // the first message that differs is enough to replay
        }
    }
}

}  // namespace
