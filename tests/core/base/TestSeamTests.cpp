/*
 * Checks that a body set through ScopedTestSeam is called only during the life of that scope;
 * calls of the seam before and after it do nothing.
 */
#include "core/base/TestSeam.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvex {
namespace {

TEST(TestSeamTests, AScopedBodyRunsAtTheSeamOnlyWhileItLives)
{
    TestSeam<const std::string&> seam;
    std::vector<std::string> heard;
    seam("before");
    {
        const ScopedTestSeam scoped(seam, [&](const std::string& text) { heard.push_back(text); });
        seam("during");
    }
    seam("after");
    EXPECT_EQ(heard, std::vector<std::string>{"during"});
}

}  // namespace
}  // namespace quorvex
