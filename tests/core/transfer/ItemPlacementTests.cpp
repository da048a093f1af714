#include "core/transfer/ItemPlacement.hpp"

#include "tests/support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::TemporaryFolder;
using testing::writeFile;

TEST(ItemPlacementTest, AReservationTakesOnlyAFreeNameAndRemovesOnlyItsOwnFile)
{
    TemporaryFolder folder;
    const auto target = folder / "target.txt";

    // A name already taken is never reserved, nor touched.
    writeFile(target, "theirs");
    EXPECT_THROW(ItemPlacement::ReservedTarget(target, 0644), fs::filesystem_error);
    EXPECT_EQ(readFile(target), "theirs");
    fs::remove(target);

    {
        const ItemPlacement::ReservedTarget reserved(target, 0644);
        EXPECT_TRUE(fs::is_regular_file(target));
    }
    EXPECT_FALSE(fs::exists(target)) << "an abandoned reservation stays behind";

    {
        const ItemPlacement::ReservedTarget reserved(target, 0644);
        reserved.keep();
    }
    EXPECT_TRUE(fs::exists(target)) << "a kept reservation is taken away";
    fs::remove(target);

    // Whatever took the name after the reservation is someone else's and stays.
    {
        const ItemPlacement::ReservedTarget reserved(target, 0644);
        writeFile(folder / "other.txt", "other");
        fs::rename(folder / "other.txt", target);
    }
    EXPECT_EQ(readFile(target), "other");
}

TEST(ItemPlacementTest, AMergedFolderGoesOnlyWhenNothingButFolderSettingsAreLeft)
{
    TemporaryFolder folder;
    const auto emptied = folder / "emptied";
    fs::create_directories(emptied);
    writeFile(emptied / ".DS_Store", "settings");
    const auto holding = folder / "holding";
    fs::create_directories(holding);
    writeFile(holding / ".DS_Store", "settings");
    writeFile(holding / "late.txt", "arrived after the copy");

    ItemPlacement::removeMovedSource(emptied, true, true, nullptr);
    ItemPlacement::removeMovedSource(holding, true, true, nullptr);

    EXPECT_FALSE(fs::exists(emptied));
    EXPECT_EQ(readFile(holding / "late.txt"), "arrived after the copy");
    EXPECT_EQ(readFile(holding / ".DS_Store"), "settings");
}

}  // namespace
}  // namespace quorvex
