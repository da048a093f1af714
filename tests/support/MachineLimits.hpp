#pragma once

// What a test does where this machine can't give it what it needs (a kind of volume, a mount):
// skipped with the reason here, failed with the same reason under CI (CI=true), where every
// dimension must be walked and a skip would read as a pass.

#include "tests/support/BuildPaths.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string_view>

namespace quorvex::testing {

[[nodiscard]] inline bool runsUnderCI()
{
    const char* value = std::getenv("CI");
    return value != nullptr && std::string_view(value) == "true";
}

// The hostile-world kit (fs-zoo, faultgrid, image-zoo): $QUORVEX_HOSTILE_KIT, else the shared
// folder beside the checkout.
[[nodiscard]] inline std::filesystem::path hostileKit()
{
    if (const char* given = std::getenv("QUORVEX_HOSTILE_KIT"); given != nullptr && given[0] != '\0') return given;
    return std::filesystem::path(sourceFolder()).parent_path() / "shared" / "hostile";
}

// One of the kit's tools.
[[nodiscard]] inline std::filesystem::path hostileKitTool(std::string_view name) { return hostileKit() / name; }

}  // namespace quorvex::testing

// Leaves the test: a skip locally, a failure under CI.
#define QUORVEX_CANNOT_RUN_HERE(reason)                                                   \
    do {                                                                                  \
        if (::quorvex::testing::runsUnderCI()) FAIL() << "cannot run here: " << (reason); \
        GTEST_SKIP() << (reason);                                                         \
    } while (false)
