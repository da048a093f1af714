/*
 * Checks that LogOnChange writes a message only when it differs from the one before it, and writes
 * it afresh after reset().
 */
#include "app/platform/LogOnChange.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvex {
namespace {

TEST(LogOnChangeTests, AStateMetAgainAndAgainIsToldOncePerChange)
{
    std::vector<std::string> lines;
    // Collects the lines while the sink is in scope; an error is marked E, any other level I.
    const Log::ScopedSink sink([&](LogLevel level, std::string_view category, std::string_view message) {
        lines.push_back(std::string(level == LogLevel::error ? "E " : "I ") + std::string(category) + ": " +
                        std::string(message));
    });
    LogOnChange once;
    for (int press = 0; press < 3; ++press) once.write(LogLevel::info, "keys", "scripting denied");
    once.write(LogLevel::info, "keys", "the folder is unknown");
    // Told again because another message came between: only the latest one counts. In all, seven
    // writes leave four lines.
    once.write(LogLevel::info, "keys", "scripting denied");
    once.write(LogLevel::info, "keys", "scripting denied");
    // The state was over: the next time it is told again.
    once.reset();
    once.write(LogLevel::error, "keys", "scripting denied");

    EXPECT_EQ(lines, (std::vector<std::string>{"I keys: scripting denied", "I keys: the folder is unknown",
                                               "I keys: scripting denied", "E keys: scripting denied"}));
}

}  // namespace
}  // namespace quorvex
