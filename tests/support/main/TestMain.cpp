// The main of the test programs that need nothing else started first.

#include "tests/support/TestSupport.hpp"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    quorvex::testing::startProcessWideLibraries();
    ::testing::InitGoogleTest(&argc, argv);
    return quorvex::testing::runAllTests();
}
