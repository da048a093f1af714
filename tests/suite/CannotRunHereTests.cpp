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

struct CIValue {
    std::optional<std::string> ci;
    bool fails;
};

// Unset, or any value but "true", is a developer's machine.
const CIValue ciValues[] = {
    {std::nullopt, false},
    {"false", false},
    {"1", false},
    {"true", true},
};

struct Run {
    int exitCode = -1;
    std::string report;
};

Run run(const std::vector<std::string>& arguments, const std::filesystem::path& output)
{
    testing::Program program(arguments, output);
    const auto status = program.waitForExit(std::chrono::seconds(120));
    Run result;
    if (status && WIFEXITED(*status)) result.exitCode = WEXITSTATUS(*status);
    result.report = std::filesystem::exists(output) ? testing::readFile(output) : std::string();
    return result;
}

// A test that lacks what it needs is skipped with its reason on a developer's machine; under CI,
// where a skip would read as a pass, it fails with the same reason.
TEST(CannotRunHereTest, ASkipFailsUnderCIAndOnlyThere)
{
    for (const auto& c : ciValues) {
        SCOPED_TRACE(c.ci.value_or("unset"));
        testing::TemporaryFolder folder;
        testing::ScopedEnvironment environment;
        if (c.ci) environment.set("CI", *c.ci);
        else environment.unset("CI");
        const auto probe = run({testing::cannotRunHereProbe()}, folder / "probe.out");
        EXPECT_NE(probe.report.find("no such volume on this machine"), std::string::npos) << probe.report;
        if (c.fails) {
            EXPECT_EQ(probe.exitCode, 1) << probe.report;
            EXPECT_NE(probe.report.find("[  FAILED  ] CannotRunHereProbe.LacksWhatItNeeds"), std::string::npos)
                << probe.report;
            EXPECT_NE(probe.report.find("cannot run here: "), std::string::npos) << probe.report;
        } else {
            EXPECT_EQ(probe.exitCode, testing::skippedExitCode) << probe.report;
            EXPECT_NE(probe.report.find("[  SKIPPED ] CannotRunHereProbe.LacksWhatItNeeds"), std::string::npos)
                << probe.report;
        }
    }
}

// The same probe registered as the suites of a program are: ctest shows the suite as not run on a
// developer's machine, and as failed under CI, never as passed.
TEST(CannotRunHereTest, ASuiteThatOnlySkippedIsNotRunInCtestAndFailedUnderCI)
{
    testing::TemporaryFolder folder;
    const auto listed =
        run({testing::cmakeCommand(), "-D", "PROGRAM=" + testing::cannotRunHereProbe(), "-D",
             "OUTPUT=" + (folder / "CTestTestfile.cmake").string(), "-D", "WORKING_DIRECTORY=" + folder.path().string(),
             "-P", testing::sourceFolder() + "/tests/cmake/ListSuites.cmake"},
            folder / "list.out");
    ASSERT_EQ(listed.exitCode, 0) << listed.report;
    for (const auto& c : ciValues) {
        SCOPED_TRACE(c.ci.value_or("unset"));
        testing::ScopedEnvironment environment;
        if (c.ci) environment.set("CI", *c.ci);
        else environment.unset("CI");
        const auto output = folder / ("ctest-" + c.ci.value_or("unset") + ".out");
        const auto ctest = run({testing::ctestCommand(), "--test-dir", folder.path().string()}, output);
        if (c.fails) {
            EXPECT_NE(ctest.exitCode, 0) << ctest.report;
            EXPECT_NE(ctest.report.find("CannotRunHereProbe (Failed)"), std::string::npos) << ctest.report;
        } else {
            EXPECT_EQ(ctest.exitCode, 0) << ctest.report;
            EXPECT_NE(ctest.report.find("CannotRunHereProbe (Skipped)"), std::string::npos) << ctest.report;
        }
    }
}

}  // namespace
}  // namespace quorvex
