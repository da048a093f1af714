#include "tests/support/BuildPaths.hpp"
#include "tests/support/TestProgram.hpp"
#include "tests/support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <optional>
#include <string>

namespace quorvex {
namespace {

// A test that lacks what it needs is skipped with its reason on a developer's machine; under CI,
// where a skip would read as a pass, it fails with the same reason.
TEST(CannotRunHereTest, ASkipFailsUnderCIAndOnlyThere)
{
    const struct {
        std::optional<std::string> ci;
        bool fails;
    } cases[] = {
        {std::nullopt, false},
        {"false", false},
        {"1", false},
        {"true", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ci.value_or("unset"));
        testing::TemporaryFolder folder;
        testing::ScopedEnvironment environment;
        if (c.ci) environment.set("CI", *c.ci);
        else environment.unset("CI");
        const auto output = folder / "probe.out";
        testing::Program probe({testing::cannotRunHereProbe()}, output);
        const auto status = probe.waitForExit(std::chrono::seconds(120));
        ASSERT_TRUE(status && WIFEXITED(*status));
        const auto report = testing::readFile(output);
        EXPECT_NE(report.find("no such volume on this machine"), std::string::npos) << report;
        if (c.fails) {
            EXPECT_NE(WEXITSTATUS(*status), 0) << report;
            EXPECT_NE(report.find("[  FAILED  ] CannotRunHereProbe.LacksWhatItNeeds"), std::string::npos) << report;
            EXPECT_NE(report.find("cannot run here: "), std::string::npos) << report;
        } else {
            EXPECT_EQ(WEXITSTATUS(*status), 0) << report;
            EXPECT_NE(report.find("[  SKIPPED ] CannotRunHereProbe.LacksWhatItNeeds"), std::string::npos) << report;
        }
    }
}

}  // namespace
}  // namespace quorvex
