#include "platform/Log.hpp"

#include "tests/support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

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

// A folder pinned by descriptor is named in the log by its own path, which a person can look at.
TEST(Log, PathsThroughADescriptorNameTheFolderItself)
{
    testing::TemporaryFolder folder;
    const int descriptor = ::open(folder.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(descriptor, 0);
    const auto pinned = "/proc/self/fd/" + std::to_string(descriptor);
    std::vector<Entry> entries;
    {
        const Log::ScopedSink sink(recordInto(entries));
        Log::error("sharedstate", "cannot read " + pinned + "/a.json or " + pinned + "/b.json");
        Log::info("sharedstate", "left alone: /proc/self/fd/ and /proc/self/fd/99999/x");
    }
    ::close(descriptor);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].message,
              "cannot read " + (folder.path() / "a.json").string() + " or " + (folder.path() / "b.json").string());
    EXPECT_EQ(entries[1].message, "left alone: /proc/self/fd/ and /proc/self/fd/99999/x");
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
