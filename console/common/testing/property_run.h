// The seed and the count of a seeded property test of the console: given by KALDERA_<NAME>_SEED and
// KALDERA_<NAME>_COUNT, or a new seed and the test's own count. Both are printed and recorded, and
// `replay` is the environment that runs the same cases again, for failure messages.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <random>
#include <string>

namespace watchmere::testing {

struct PropertyRun {
    unsigned long seed;
    unsigned long count;
    std::string replay;
};

inline PropertyRun StartPropertyRun(const std::string& name, unsigned long count) {
    const auto number = [](const std::string& variable, unsigned long fallback) {
        const char* value = std::getenv(variable.c_str());
        return value != nullptr && *value != '\0' ? std::strtoul(value, nullptr, 10) : fallback;
    };
    const std::string seedVariable = "KALDERA_" + name + "_SEED";
    const std::string countVariable = "KALDERA_" + name + "_COUNT";
    PropertyRun run;
    run.seed = number(seedVariable, std::random_device{}() % 1000000000u);
    run.count = number(countVariable, count);
    run.replay =
        seedVariable + "=" + std::to_string(run.seed) + " " + countVariable + "=" + std::to_string(run.count);
    std::cout << "property run: " << run.replay << std::endl;
    ::testing::Test::RecordProperty("seed", std::to_string(run.seed));
    ::testing::Test::RecordProperty("count", std::to_string(run.count));
    return run;
}

}  // namespace watchmere::testing
