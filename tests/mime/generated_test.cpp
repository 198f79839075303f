// Differential tests of Quillet's decoder against Python's email package, over seeded random messages
// that generate.py writes, each compared with Python's reading (oracle.py):
// - AgreesWithPython: nested multiparts, boundaries of any length, every transfer encoding, folded
//   fields, file names in every form mail programs write: the message text, and each part's grouping,
//   type, name and decoded bytes. The seed is new for every run unless KALDERA_MIME_SEED gives one.
// - TreesKeepEveryLeaf: part trees three and four levels deep as mail programs nest them (mixed,
//   alternative, related, digest, message/rfc822; HTML mail with inline images and attachments): the
//   same comparison, and every leaf part Python finds anywhere in the tree is in the decoder's output,
//   byte for byte, as a text part, an attachment or inside an attached multipart or message, and
//   nothing else is (the decoder drops no part). The seed is new for every run unless KALDERA_MIME_SEED
//   gives one.
//
// KALDERA_MIME_COUNT sets the number of messages (300, and 200 trees). Both are printed, and every
// failure names them with the message, so that
//   KALDERA_MIME_SEED=<seed> KALDERA_MIME_COUNT=<count> mime_suite_test --gtest_filter=MimeGenerated.*
// replays it, and generate.py <folder> <seed> <count> [trees] writes the very messages.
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

// Compares `count` messages that generate.py writes for `seed` (part trees when `trees`) with Python's
// reading, for trees also every leaf part in them, up to the first message that differs. Seed and
// count are printed and recorded, and trace every failure.
void CompareGenerated(bool trees, unsigned long seed, unsigned long count) {
    const char* kind = trees ? "trees" : "messages";
    const std::string replay =
        "KALDERA_MIME_SEED=" + std::to_string(seed) + " KALDERA_MIME_COUNT=" + std::to_string(count);
    std::cout << "generated " << kind << ": " << replay << std::endl;
    testing::Test::RecordProperty("seed", std::to_string(seed));
    testing::Test::RecordProperty("count", std::to_string(count));
    SCOPED_TRACE(replay);

    TempRoot root;
    int status = -1;
    RunCommand("/usr/bin/python3 " + ShellQuote(SuiteDir() + "/generate.py") + " " + ShellQuote(root.path()) +
                   " " + std::to_string(seed) + " " + std::to_string(count) + " " + kind,
               &status);
    ASSERT_EQ(status, 0);
    std::vector<std::string> paths;
    for (unsigned long i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "%s-%04lu.eml", trees ? "tree" : "gen", i);
        paths.push_back(root.Path(name));
    }
    const std::map<std::string, MessageView> python = DecodeAllWithPython(paths, trees);
    ASSERT_EQ(python.size(), paths.size());
    size_t kept = 0;
    for (const std::string& path : paths) {
        const std::string name = std::filesystem::path(path).filename().string();
        SCOPED_TRACE(name);
        const std::string scratch = root.Path(name + ".parts");
        std::filesystem::create_directories(scratch);
        const MessageView ours = DecodeWithQuillet(path, scratch);
        ASSERT_EQ(ours.result, 0);
        CompareWithPython(ours, python.at(name));
        if (trees) {
            const std::vector<LeafView> found = QuilletLeaves(path, scratch);
            ExpectSameLeaves(found, python.at(name).leaves);
            kept += found.size();
        }
        if (testing::Test::HasFailure()) {
            return;  // the first message that differs is enough to replay
        }
    }
    if (trees) {
        std::cout << "leaf parts kept: " << kept << std::endl;
    }
}

TEST(MimeGenerated, AgreesWithPython) {
    KALDERA_REQUIRE_PYTHON();
    CompareGenerated(false, EnvNumber("KALDERA_MIME_SEED", std::random_device{}() % 1000000000u),
                     EnvNumber("KALDERA_MIME_COUNT", 300));
}

TEST(MimeGenerated, TreesKeepEveryLeaf) {
    KALDERA_REQUIRE_PYTHON();
    CompareGenerated(true, EnvNumber("KALDERA_MIME_SEED", std::random_device{}() % 1000000000u),
                     EnvNumber("KALDERA_MIME_COUNT", 200));
}

}  // namespace
