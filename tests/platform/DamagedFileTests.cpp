#include "platform/DamagedFile.hpp"

#include "tests/support/LogLines.hpp"
#include "tests/support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

namespace quorvex {
namespace {

namespace fs = std::filesystem;

std::vector<fs::path> keptAside(const fs::path& file)
{
    std::vector<fs::path> kept;
    for (const auto& entry : fs::directory_iterator(file.parent_path()))
        if (entry.path().filename().string().starts_with(file.filename().string() + ".damaged-"))
            kept.push_back(entry.path());
    return kept;
}

// Both programs may find the same damaged file; the one that comes second says the file was
// kept aside already instead of reporting a failure.
TEST(DamagedFileTests, ASecondReaderSaysTheFileIsKeptAsideAlready)
{
    testing::TemporaryFolder folder;
    const auto file = folder / "settings.json";
    testing::writeFile(file, "{ torn");
    const testing::LogLines log;
    DamagedFile::setAside(file, "test", "malformed");
    DamagedFile::setAside(file, "test", "malformed");
    DamagedFile::setAside(file, "test", "malformed", true);
    ASSERT_EQ(keptAside(file).size(), 1u);
    EXPECT_EQ(testing::readFile(keptAside(file).front()), "{ torn");
    EXPECT_EQ(log.count("is kept as " + keptAside(file).front().string()), 1u) << log.text();
    EXPECT_EQ(log.count("was kept aside already by another reader"), 2u) << log.text();
    EXPECT_FALSE(log.contain("could not be kept aside")) << log.text();
}

// An entry examined as damaged is set aside only while it still stands there: what another
// process put in its place meanwhile stays.
TEST(DamagedFileTests, AnEntryIsSetAsideOnlyWhileItIsTheOneExamined)
{
    testing::TemporaryFolder folder;
    const auto entry = folder / "quorvex";
    ASSERT_EQ(::mkfifo(entry.c_str(), 0600), 0);
    struct stat fifo {};
    ASSERT_EQ(::lstat(entry.c_str(), &fifo), 0);
    // Another process sets it aside and makes the folder.
    fs::rename(entry, folder / "set aside by another process");
    fs::create_directory(entry);
    EXPECT_TRUE(DamagedFile::setAside(entry, fifo, "test", "no folder"));
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(entry)));
    EXPECT_TRUE(keptAside(entry).empty());

    struct stat folderStatus {};
    ASSERT_EQ(::lstat(entry.c_str(), &folderStatus), 0);
    EXPECT_TRUE(DamagedFile::setAside(entry, folderStatus, "test", "of another user"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(entry)));
    EXPECT_EQ(keptAside(entry).size(), 1u);
    // Gone already: nothing stands in the way either.
    EXPECT_TRUE(DamagedFile::setAside(entry, folderStatus, "test", "of another user"));
}

}  // namespace
}  // namespace quorvex
