#include "core/services/BatchRenameService.hpp"
#include "core/services/FinderQuickUtilitiesService.hpp"
#include "core/services/FolderOrganizerService.hpp"
#include "core/services/UndoOperationService.hpp"
#include "tests/support/FileServiceFixture.hpp"
#include "tests/support/ZooVolume.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::treeOf;
using testing::writeFile;

// The file services and their undo on the kinds of volume where identity and moves work least
// alike: ext4 without birth times (whole-second times, recycled inodes), an overlay (a file of
// the lower layer is copied up on its first rename, with a new birth time), and FAT and exFAT
// through FUSE (no no-replace rename, no hard links). The same file is recognised there through
// an edit and a rename, and another file is never taken for it. Every kind of the kit is walked
// by bench/fs_attack.sh.
class VolumeKindsTest : public testing::FileServiceFixture, public ::testing::WithParamInterface<std::string> {
protected:
    static dev_t deviceOf(const fs::path& path)
    {
        struct stat status {};
        return ::stat(path.c_str(), &status) == 0 ? status.st_dev : 0;
    }

    BatchRenameService renames{bookmarks, history};
    FolderOrganizerService organizer{bookmarks, history};
    FinderQuickUtilitiesService utilities{bookmarks, history};
    UndoOperationService undo{history, bookmarks};
    std::unique_ptr<testing::ZooVolume> volume;
    fs::path root;

    // The files of `tree`, on the volume: in the lower layer of an overlay, so that every
    // operation meets files that have not been copied up yet.
    void bringUp(const std::map<std::string, std::string>& tree, std::string& whyNot)
    {
        const std::string& kind = GetParam();
        const auto zoo = folder / "zoo";
        fs::create_directories(zoo);
        if (kind == "overlay") makeTree(zoo / "overlay-lower/w", tree);
        volume = testing::ZooVolume::up(zoo, kind, whyNot);
        if (!volume) return;
        root = volume->path() / "w";
        if (kind != "overlay") makeTree(root, tree);
    }

    void TearDown() override { volume.reset(); }
};

TEST_P(VolumeKindsTest, AnEditedFileIsStillTheRenamedOneAndANewOneOnItsNameNever)
{
    std::string whyNot;
    bringUp({{"keep.txt", "keep"}, {"edit.txt", "edit"}, {"swap.txt", "swap"}}, whyNot);
    if (!volume) QUORVEX_CANNOT_RUN_HERE(whyNot);

    const auto result = renames.execute({root / "edit.txt", root / "keep.txt", root / "swap.txt"},
                                        BatchRenameOptions({.prefix = "n-"}));
    ASSERT_TRUE(result.failures.empty()) << TransferValidation::describeShort(result.failures.front().error);
    ASSERT_EQ(result.renamedCount, 3);
    ASSERT_TRUE(result.record);
    // Edited where it is, and replaced in the same second by a file of the same size, which a file
    // system hands the inode just freed.
    // (FAT through FUSE refuses to write into a file that exists: there it stays as it is.)
    bool edited = false;
    if (const int file = ::open((root / "n-edit.txt").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC); file >= 0) {
        edited = ::write(file, "ed", 2) == 2;
        ::close(file);
    }
    EXPECT_TRUE(edited || GetParam() == "fat-fuse");
    fs::remove(root / "n-swap.txt");
    writeFile(root / "n-swap.txt", "SWAP");

    const auto report = undo.undo(*result.record);
    EXPECT_EQ(report.restoredCount, 2);
    ASSERT_EQ(report.failures.size(), 1u);
    EXPECT_EQ(report.failures[0].sourcePath, (root / "n-swap.txt").native());
    EXPECT_EQ(treeOf(root), (std::map<std::string, std::string>{{"edit.txt", edited ? "file edited" : "file edit"},
                                                                {"keep.txt", "file keep"},
                                                                {"n-swap.txt", "file SWAP"}}));
}

TEST_P(VolumeKindsTest, OrganizeFlattenAndGroupMoveEveryFileAndComeBackWhole)
{
    std::string whyNot;
    bringUp({{"o/a.jpg", "a"},
             {"o/b.pdf", "b"},
             {"o/c.txt", "c"},
             {"f/top.txt", "t"},
             {"f/sub/x.txt", "x"},
             {"f/sub/deeper/y.txt", "y"},
             {"g/one.txt", "1"},
             {"g/two.txt", "2"}},
            whyNot);
    if (!volume) QUORVEX_CANNOT_RUN_HERE(whyNot);
    const auto before = treeOf(root);

    const auto organized =
        organizer.execute(organizer.buildPlan(root / "o", FolderOrganizeOptions(FolderOrganizeMode::byExtension, false),
                                              [](OrganizeFileCategory) { return std::string("Other"); }));
    EXPECT_TRUE(organized.failures.empty()) << TransferValidation::describeShort(organized.failures.front().error);
    EXPECT_EQ(organized.movedCount, 3);
    ASSERT_TRUE(organized.record);

    const auto flattened = utilities.flattenFolder(root / "f");
    EXPECT_EQ(flattened.movedCount, 2);
    EXPECT_EQ(flattened.removedSubfoldersCount, 2);
    ASSERT_TRUE(flattened.record);

    const auto grouped = utilities.groupItemsIntoNewFolder({root / "g/one.txt", root / "g/two.txt"}, "Both");
    EXPECT_EQ(grouped.movedCount, 2);
    EXPECT_EQ(readFile(root / "g/Both/two.txt"), "2");

    EXPECT_EQ(readFile(root / "o/JPG/a.jpg"), "a");
    EXPECT_EQ(readFile(root / "f/y.txt"), "y");
    for (const auto* record : {&grouped.record, &*flattened.record, &*organized.record}) {
        const auto report = undo.undo(*record);
        EXPECT_TRUE(report.failures.empty()) << TransferValidation::describeShort(report.failures.front().error);
    }
    EXPECT_EQ(treeOf(root), before);
}

// A folder the volume cannot move (one of an overlay's lower layer; one that holds anything on FAT
// through FUSE, which would lose its contents) stops a grouping as a whole, after a file was moved
// already: the user hears why, every item is where it was, no folder is left and nothing is
// recorded. Elsewhere the same grouping moves everything and comes back whole.
TEST_P(VolumeKindsTest, AGroupingOfAFolderTheVolumeCannotMoveChangesNothing)
{
    std::string whyNot;
    bringUp({{"a.txt", "a"}, {"sub/b.txt", "b"}, {"c.txt", "c"}}, whyNot);
    if (!volume) QUORVEX_CANNOT_RUN_HERE(whyNot);
    const auto before = treeOf(root);
    const bool movesFolders = GetParam() != "overlay" && GetParam() != "fat-fuse";

    try {
        const auto grouped = utilities.groupItemsIntoNewFolder({root / "a.txt", root / "sub", root / "c.txt"}, "Both");
        EXPECT_TRUE(movesFolders);
        EXPECT_EQ(grouped.movedCount, 3);
        EXPECT_EQ(readFile(root / "Both/sub/b.txt"), "b");
        EXPECT_TRUE(undo.undo(grouped.record).isFullSuccess());
    } catch (const QuorvexException& error) {
        EXPECT_FALSE(movesFolders) << TransferValidation::describeShort(error.error());
        const auto* notMovable = error.error().as<QuorvexError::FolderNotMovableHere>();
        ASSERT_NE(notMovable, nullptr) << TransferValidation::describeShort(error.error());
        EXPECT_EQ(notMovable->path, (root / "sub").native());
        EXPECT_TRUE(history.loadAll().empty());
    }
    EXPECT_EQ(treeOf(root), before);
}

// A kind of volume without the no-replace rename and hard links takes the moves another way; a
// name already taken there is still never replaced.
TEST_P(VolumeKindsTest, ATakenNameIsNeverReplaced)
{
    std::string whyNot;
    bringUp({{"a.txt", "a"}, {"b.txt", "b"}, {"sub/b.txt", "nested"}}, whyNot);
    if (!volume) QUORVEX_CANNOT_RUN_HERE(whyNot);

    const auto result = renames.execute({root / "a.txt"}, BatchRenameOptions({.findText = "a", .replaceText = "b"}));
    EXPECT_EQ(result.renamedCount, 0);
    const auto flattened = utilities.flattenFolder(root, ConflictResolutionStrategy::autoRename);
    EXPECT_EQ(flattened.movedCount, 1);
    EXPECT_EQ(treeOf(root), (std::map<std::string, std::string>{
                                {"a.txt", "file a"}, {"b (2).txt", "file nested"}, {"b.txt", "file b"}}));
}

// In place of a folder a flatten removed, a link (where the kind has links) or a folder made by
// someone else: the undo moves nothing into it.
TEST_P(VolumeKindsTest, UndoOfAFlattenTakesNothingInARemovedFoldersPlace)
{
    std::string whyNot;
    bringUp({{"f/sub/x.txt", "x"}, {"elsewhere/theirs.txt", "theirs"}}, whyNot);
    if (!volume) QUORVEX_CANNOT_RUN_HERE(whyNot);
    std::vector<bool> byLink{false};
    if (volume->has("symlinks")) byLink.push_back(true);
    for (const bool link : byLink) {
        SCOPED_TRACE(link ? "a link" : "another folder");
        const auto flattened = utilities.flattenFolder(root / "f");
        ASSERT_TRUE(flattened.record);
        if (link) fs::create_directory_symlink(root / "elsewhere", root / "f/sub");
        else fs::create_directory(root / "f/sub");

        const auto report = undo.undo(*flattened.record);
        EXPECT_EQ(report.restoredCount, 0);
        EXPECT_EQ(report.failures.size(), 1u);
        EXPECT_EQ(readFile(root / "f/x.txt"), "x");
        EXPECT_EQ(treeOf(root / "elsewhere"), (std::map<std::string, std::string>{{"theirs.txt", "file theirs"}}));
        // Back as it was for the next round.
        fs::remove(root / "f/sub");
        fs::create_directory(root / "f/sub");
        fs::rename(root / "f/x.txt", root / "f/sub/x.txt");
    }
}

// A volume unplugged and plugged back comes back under another device number: the undo of a
// rename and of an organize still knows its files there, and a file put on one of their names
// since is still not taken for the one that was there.
class ReplugTest : public VolumeKindsTest {};

TEST_P(ReplugTest, UndoKnowsTheSameFilesAfterTheVolumeCameBackUnderAnotherDevice)
{
    std::string whyNot;
    bringUp({{"r/a.txt", "a"}, {"r/b.txt", "b"}, {"r/c.txt", "c"}, {"o/x.jpg", "x"}, {"o/y.pdf", "y"}}, whyNot);
    if (!volume) QUORVEX_CANNOT_RUN_HERE(whyNot);
    const auto renamed =
        renames.execute({root / "r/a.txt", root / "r/b.txt", root / "r/c.txt"}, BatchRenameOptions({.prefix = "n-"}));
    ASSERT_EQ(renamed.renamedCount, 3);
    ASSERT_TRUE(renamed.record);
    const auto organized = organizer.execute(organizer.buildPlan(
        root / "o", FolderOrganizeOptions(FolderOrganizeMode::byExtension, false), [](auto) { return "Other"; }));
    ASSERT_EQ(organized.movedCount, 2);
    ASSERT_TRUE(organized.record);
    const auto deviceBefore = deviceOf(root);

    if (!volume->unplugAndPlugBackElsewhere(whyNot)) QUORVEX_CANNOT_RUN_HERE(whyNot);
    ASSERT_NE(deviceOf(root), deviceBefore) << "the volume came back under the same device number";
    // Another file on one of the names, made after the volume came back.
    fs::remove(root / "r/n-c.txt");
    writeFile(root / "r/n-c.txt", "C");

    const auto organizeUndone = undo.undo(*history.latestUndoable());
    EXPECT_EQ(organizeUndone.restoredCount, 2);
    EXPECT_TRUE(organizeUndone.failures.empty());
    const auto renameUndone = undo.undo(*history.latestUndoable());
    EXPECT_EQ(renameUndone.restoredCount, 2);
    ASSERT_EQ(renameUndone.failures.size(), 1u);
    EXPECT_EQ(renameUndone.failures[0].error, QuorvexError::itemChangedSince((root / "r/n-c.txt").native()));
    EXPECT_EQ(treeOf(root), (std::map<std::string, std::string>{{"o", "folder"},
                                                                {"o/x.jpg", "file x"},
                                                                {"o/y.pdf", "file y"},
                                                                {"r", "folder"},
                                                                {"r/a.txt", "file a"},
                                                                {"r/b.txt", "file b"},
                                                                {"r/n-c.txt", "file C"}}));
}

INSTANTIATE_TEST_SUITE_P(Zoo, ReplugTest, ::testing::Values("ext4-nobtime", "xfs"), [](const auto& info) {
    std::string name = info.param;
    std::erase(name, '-');
    return name;
});

// The kinds the suite samples; bench/fs_attack.sh names every kind the kit makes.
std::vector<std::string> kinds()
{
    std::vector<std::string> named;
    const char* chosen = std::getenv("QUORVEX_ZOO_KINDS");
    std::string list = chosen != nullptr && *chosen != '\0' ? chosen : "ext4-nobtime,overlay,exfat-fuse,fat-fuse";
    for (std::size_t at = 0; at <= list.size();) {
        const auto comma = std::min(list.find(',', at), list.size());
        if (comma > at) named.push_back(list.substr(at, comma - at));
        at = comma + 1;
    }
    return named;
}

INSTANTIATE_TEST_SUITE_P(Zoo, VolumeKindsTest, ::testing::ValuesIn(kinds()), [](const auto& info) {
    std::string name = info.param;
    std::erase(name, '-');
    return name;
});

}  // namespace
}  // namespace quorvex
