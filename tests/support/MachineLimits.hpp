#pragma once

// Tests that need what a machine may lack (root, a kind of volume): skipped here with the reason,
// but failed under CI, where everything they need is set up and a skip would pass unseen.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

namespace quorvex::testing {

inline bool runsUnderCI()
{
    const char* value = std::getenv("CI");
    return value != nullptr && std::string_view(value) == "true";
}

}  // namespace quorvex::testing

#define QUORVEX_SKIP_OR_FAIL_UNDER_CI(why)                      \
    do {                                                        \
        if (::quorvex::testing::runsUnderCI()) FAIL() << (why); \
        GTEST_SKIP() << (why);                                  \
    } while (false)
