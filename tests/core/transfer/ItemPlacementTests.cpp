/*
 * Checks that clearing away a source folder after a merged move deletes it only when it is empty.
 * Three folders go through the same call: the bare one must disappear, the two that hold a file
 * must keep both folder and file.
 */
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

TEST(ItemPlacementTest, AMergedFolderGoesOnlyWhenNothingIsLeftInIt)
{
    TemporaryFolder folder;
    const auto emptied = folder / "emptied";
    fs::create_directories(emptied);
    // Folder settings of another system are files like any other here: they keep their folder.
    const auto withSettings = folder / "with settings";
    fs::create_directories(withSettings);
    writeFile(withSettings / ".DS_Store", "settings");
    const auto holding = folder / "holding";
    fs::create_directories(holding);
    // This file has no copy elsewhere, so deleting the folder with its contents would lose the
    // only one.
    writeFile(holding / "late.txt", "arrived after the copy");

    for (const auto& merged : {emptied, withSettings, holding}) ItemPlacement::removeMovedFolder(merged, true, nullptr);

    EXPECT_FALSE(fs::exists(emptied));
    EXPECT_EQ(readFile(withSettings / ".DS_Store"), "settings");
    EXPECT_EQ(readFile(holding / "late.txt"), "arrived after the copy");
}

}  // namespace
}  // namespace quorvex
