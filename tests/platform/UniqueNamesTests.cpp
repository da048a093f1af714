#include "platform/UniqueNames.hpp"

#include <gtest/gtest.h>

#include <set>

namespace quorvex {
namespace {

namespace fs = std::filesystem;

TEST(UniqueNamesTest, TheNumberGoesBeforeAFilesExtension)
{
    const struct {
        const char* name;
        bool isFolder;
        long long n;
        const char* expected;
    } cases[] = {
        {"report.pdf", false, 1, "report.pdf"},
        {"report.pdf", false, 12, "report (12).pdf"},
        {"archive.tar.gz", false, 2, "archive.tar (2).gz"},
        {".env", false, 2, ".env (2)"},
        {".config.json", false, 3, ".config (3).json"},
        {"notes.", false, 2, "notes. (2)"},
        {"Photos.2024", false, 2, "Photos (2).2024"},
        {"Photos.2024", true, 2, "Photos.2024 (2)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(UniqueNames::candidate(c.name, c.isFolder, c.n), c.expected);
    }
}

TEST(UniqueNamesTest, TheFirstFreeNameSkipsWhatTheCallerCallsTaken)
{
    const std::set<fs::path> taken{"/into/a.txt", "/into/a (2).txt", "/into/a (3).txt"};
    const auto isTaken = [&](const fs::path& path) { return taken.contains(path); };
    EXPECT_EQ(UniqueNames::firstFree("/into", "a.txt", false, isTaken), "/into/a (4).txt");
    // The name itself is never the answer, even when it is free.
    EXPECT_EQ(UniqueNames::firstFree("/into", "b.txt", false, isTaken), "/into/b (2).txt");
}

}  // namespace
}  // namespace quorvex
