#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

namespace quorvex::testing {

// Whether the suite runs in CI, where a test that cannot run is a failure, not a skip.
inline bool runsInCI()
{
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::string_view(ci) == "true";
}

}  // namespace quorvex::testing

// Ends the test for want of what this machine lacks: skipped here, failed in CI.
#define QUORVEX_SKIP_UNLESS_CI(reason)                          \
    do {                                                        \
        if (::quorvex::testing::runsInCI()) FAIL() << (reason); \
        GTEST_SKIP() << (reason);                               \
    } while (false)
