// One test that cannot run anywhere: the suite's own tests run it to see what a skip becomes.

#include "tests/support/MachineLimits.hpp"
#include "tests/support/TestSupport.hpp"

#include <gtest/gtest.h>

TEST(CannotRunHereProbe, LacksWhatItNeeds) { QUORVEX_CANNOT_RUN_HERE("no such volume on this machine"); }

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    return quorvex::testing::runAllTests();
}
