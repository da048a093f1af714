#include "platform/Log.hpp"

#include "tests/support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvex {
namespace {

struct Entry {
    LogLevel level;
    std::string category;
    std::string message;
    bool operator==(const Entry&) const = default;
};

Log::Sink recordInto(std::vector<Entry>& entries)
{
    return [&entries](LogLevel level, std::string_view category, std::string_view message) {
        entries.push_back({level, std::string(category), std::string(message)});
    };
}

TEST(Log, MessagesReachTheSinkInPlaceWithTheirLevelAndCategory)
{
    std::vector<Entry> outer;
    std::vector<Entry> inner;
    {
        const Log::ScopedSink outerSink(recordInto(outer));
        Log::debug("transfer", "scanning");
        {
            const Log::ScopedSink innerSink(recordInto(inner));
            Log::info("sharedstate", "settings saved");
            Log::error("transfer", "cannot write");
        }
        Log::error("sharedstate", "history damaged");
    }
    // With no sink left the line goes to syslog, and no sink sees it.
    Log::info("platform", "a line for the system log");

    EXPECT_EQ(outer, (std::vector<Entry>{{LogLevel::debug, "transfer", "scanning"},
                                         {LogLevel::error, "sharedstate", "history damaged"}}));
    EXPECT_EQ(inner, (std::vector<Entry>{{LogLevel::info, "sharedstate", "settings saved"},
                                         {LogLevel::error, "transfer", "cannot write"}}));
}

TEST(Log, TheIdentifierIsTheBundlesOrTheFallback)
{
    struct Case {
        std::string infoPlist;
        std::string identifier;
    };
    const Case cases[] = {
        {"<key>CFBundleIdentifier</key><string>io.quorvex.halvetto.app</string>", "io.quorvex.halvetto.app"},
        {"", "io.quorvex"},
        {"<key>CFBundleIdentifier</key><string></string>", "io.quorvex"},
        {"<key>CFBundleIdentifier</key><true/>", "io.quorvex"},
    };
    for (const auto& [infoPlist, identifier] : cases) {
        SCOPED_TRACE(infoPlist);
        const testing::TestBundle bundle(infoPlist);
        EXPECT_EQ(Log::identifier(), identifier);
    }
}

}  // namespace
}  // namespace quorvex
