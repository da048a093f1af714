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

// A name cut to fit keeps its number and extension and loses the end of its base, never half a
// UTF-8 sequence.
TEST(UniqueNamesTest, ANameCutToFitLosesTheEndOfItsBase)
{
    const std::string e = "\xC3\xA9";  // é, two bytes
    const struct {
        std::string name;
        bool isFolder;
        long long n;
        std::size_t limit;
        std::string expected;
    } cases[] = {
        {"report.pdf", false, 2, 245, "report (2).pdf"},
        {std::string(250, 'a') + ".txt", false, 1, 245, std::string(241, 'a') + ".txt"},
        {std::string(250, 'a') + ".txt", false, 3, 245, std::string(237, 'a') + " (3).txt"},
        {std::string(250, 'a'), true, 2, 245, std::string(241, 'a') + " (2)"},
        // 123 × é is 246 bytes: 241 left for the base would split the 121st é.
        {[&] {
             std::string n;
             for (int i = 0; i < 123; ++i) n += e;
             return n + ".txt";
         }(),
         false, 1, 245,
         [&] {
             std::string n;
             for (int i = 0; i < 120; ++i) n += e;
             return n + ".txt";
         }()},
        // An extension too long to keep goes with the base.
        {"a." + std::string(250, 'x'), false, 2, 245, ("a." + std::string(250, 'x')).substr(0, 241) + " (2)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.substr(0, 20) + " n=" + std::to_string(c.n));
        const auto cut = UniqueNames::candidateWithin(c.name, c.isFolder, c.n, c.limit);
        EXPECT_EQ(cut, c.expected);
        EXPECT_LE(cut.size(), c.limit);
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
