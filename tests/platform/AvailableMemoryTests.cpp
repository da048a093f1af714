/*
 * Checks how the memory figure is worked out by writing imitation kernel files into a temporary
 * folder, one set for each table row, and passing their paths in. A last call without paths asks
 * the real machine.
 */
#include "platform/AvailableMemory.hpp"

#include "tests/support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace quorvex {
namespace {

using testing::TemporaryFolder;

// What the kernel reports available, bounded by what the control group still allows.
TEST(AvailableMemoryTests, TheSmallerOfWhatIsAvailableAndWhatTheControlGroupAllows)
{
    // A field left empty means that its file is not written, so the row also covers a missing
    // file.
    struct Case {
        std::string title;
        std::optional<std::string> meminfo;
        std::optional<std::string> limit;
        std::optional<std::string> current;
        std::optional<std::int64_t> expected;
    };
    const std::string meminfo =
        "MemTotal:       24681472 kB\nMemFree:         8000000 kB\nMemAvailable:    2000000 kB\n";
    // MemAvailable counts units of 1024 bytes: 2,000,000 kB are 2,048,000,000 bytes. A limit of
    // 1,000,000,000 with 400,000,000 in use leaves 600,000,000, the smaller amount; with
    // 1,200,000,000 in use the answer stops at 0 and does not turn negative.
    const Case cases[] = {
        {"no control group", meminfo, std::nullopt, std::nullopt, 2'048'000'000},
        {"no limit", meminfo, "max", "500000000", 2'048'000'000},
        {"a limit lower than what is available", meminfo, "1000000000", "400000000", 600'000'000},
        {"a limit passed", meminfo, "1000000000", "1200000000", 0},
        {"a limit and no meminfo", std::nullopt, "1000000000", "400000000", 600'000'000},
        {"nothing to read", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        TemporaryFolder folder;
        if (c.meminfo) testing::writeFile(folder / "meminfo", *c.meminfo);
        if (c.limit) testing::writeFile(folder / "memory.max", *c.limit + "\n");
        if (c.current) testing::writeFile(folder / "memory.current", *c.current + "\n");
        EXPECT_EQ(AvailableMemory::bytes(folder / "meminfo", folder.path()), c.expected);
    }
    // This machine's own answer is a plausible amount.
    const auto own = AvailableMemory::bytes();
    ASSERT_TRUE(own.has_value());
    EXPECT_GT(*own, 0);
}

}  // namespace
}  // namespace quorvex
