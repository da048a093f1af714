/*
 * Moves files, folders and symlinks inside temporary folders and then reads the disk back, because
 * the returned code alone would not show lost contents or a leftover at the destination. A move
 * returns 0 or an errno value, and a destination name that is taken gives EEXIST with both sides
 * as they were. The same rules are checked with the ordinary rename, with the no-replace rename
 * switched off by a scoped object, between folders pinned by descriptor, across volumes, and on
 * FUSE volumes that lack hard links as well. Tests that need another volume obtain it first and
 * cannot go on without it.
 */
#include "platform/FileMove.hpp"

#include "platform/DirectoryHandle.hpp"
#include "tests/support/MachineLimits.hpp"
#include "tests/support/TestSupport.hpp"
#include "tests/support/TestVolumes.hpp"
#include "tests/support/ZooVolume.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <string>

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryFolder;

TEST(FileMoveTest, MovesFilesFoldersAndLinksThemselves)
{
    TemporaryFolder folder;
    testing::writeFile(folder / "a.txt", "alpha");
    fs::create_directories(folder / "tree/inner");
    testing::writeFile(folder / "tree/inner/b.txt", "beta");
    // The target is relative, so it is resolved from the folder the link stands in. A move that
    // rewrote or followed it would show up in the read_symlink checks below.
    fs::create_symlink("a.txt", folder / "link");
    fs::create_symlink("nowhere", folder / "dangling");
    fs::create_directory(folder / "to");

    // The file goes first, so by the time the link is moved its target is gone and it dangles as
    // well. A move that followed links would then fail with ENOENT instead of returning 0.
    EXPECT_EQ(FileMove::moveNoReplace(folder / "a.txt", folder / "to/a.txt"), 0);
    EXPECT_EQ(FileMove::moveNoReplace(folder / "tree", folder / "to/tree"), 0);
    EXPECT_EQ(FileMove::moveNoReplace(folder / "link", folder / "to/link"), 0);
    EXPECT_EQ(FileMove::moveNoReplace(folder / "dangling", folder / "to/dangling"), 0);

    EXPECT_FALSE(fs::exists(folder / "a.txt"));
    EXPECT_EQ(testing::readFile(folder / "to/a.txt"), "alpha");
    EXPECT_EQ(testing::readFile(folder / "to/tree/inner/b.txt"), "beta");
    // The links moved as links with their relative targets untouched.
    EXPECT_TRUE(fs::is_symlink(folder / "to/link"));
    EXPECT_EQ(fs::read_symlink(folder / "to/link"), "a.txt");
    // fs::exists follows links and would report false here, so only is_symlink and read_symlink
    // can show that a dangling link arrived.
    EXPECT_TRUE(fs::is_symlink(folder / "to/dangling"));
    EXPECT_EQ(fs::read_symlink(folder / "to/dangling"), "nowhere");
}

TEST(FileMoveTest, NeverReplacesAnythingStandingAtTheDestination)
{
    TemporaryFolder folder;
    testing::writeFile(folder / "source.txt", "new");
    fs::create_directory(folder / "sourceFolder");
    testing::writeFile(folder / "existing.txt", "precious");
    fs::create_directory(folder / "emptyFolder");  // rename(2) would replace an empty folder
    fs::create_symlink("nowhere", folder / "danglingLink");

    struct Case {
        fs::path source;
        fs::path destination;
    };
    // Each pair is a way in which a plain rename could destroy something: a file or a dangling
    // link is replaced by a file, and an empty folder by a folder. The mixed pairs must give
    // EEXIST too, not the EISDIR or ENOTDIR of rename(2).
    const Case cases[] = {
        {folder / "source.txt", folder / "existing.txt"},   {folder / "source.txt", folder / "emptyFolder"},
        {folder / "source.txt", folder / "danglingLink"},   {folder / "sourceFolder", folder / "emptyFolder"},
        {folder / "sourceFolder", folder / "existing.txt"},
    };
    // The pairs share their sources, which works only because every move here is refused and
    // leaves its source in place.
    for (const auto& each : cases) {
        EXPECT_EQ(FileMove::moveNoReplace(each.source, each.destination), EEXIST) << each.destination;
        EXPECT_TRUE(fs::exists(each.source)) << each.source;
    }
    EXPECT_EQ(testing::readFile(folder / "existing.txt"), "precious");
    EXPECT_TRUE(fs::is_directory(folder / "emptyFolder"));
    // A check that tested the destination with fs::exists would take this name for free, since the
    // link leads nowhere. Reading the link proves that it is still the same one.
    EXPECT_EQ(fs::read_symlink(folder / "danglingLink"), "nowhere");
}

TEST(FileMoveTest, ReportsTheErrorsACallerActsOn)
{
    TemporaryFolder folder;
    fs::create_directories(folder / "tree/inner");
    EXPECT_EQ(FileMove::moveNoReplace(folder / "missing", folder / "elsewhere"), ENOENT);
    // A folder cannot become its own descendant. The destination's parent tree/inner exists, so
    // the answer is EINVAL and not ENOENT.
    EXPECT_EQ(FileMove::moveNoReplace(folder / "tree", folder / "tree/inner/tree"), EINVAL);
    EXPECT_TRUE(fs::is_directory(folder / "tree/inner"));
}

// Where the file system has no no-replace rename, a file is linked into place and a folder is
// renamed onto an empty folder made for it; neither ever replaces anything standing there.
TEST(FileMoveTest, WithoutTheNoReplaceRenameNothingIsReplacedEither)
{
    TemporaryFolder folder;
    fs::create_directory(folder / "emptyFolder");  // rename(2) alone would replace it
    fs::create_directories(folder / "fullFolder/inside");
    testing::writeFile(folder / "existing.txt", "precious");
    fs::create_symlink("nowhere", folder / "danglingLink");
    fs::create_directory(folder / "group");
    // In force until the end of the test, so every move in the loop takes the fallback path. It
    // must stay a named object, as a temporary would end at the semicolon.
    const FileMove::ScopedWithoutNoReplaceRename withoutFlag;

    struct Case {
        const char* name;
        const char* source;
        const char* destination;
        int result;
    };
    // The destinations are shared between cases and not rebuilt, so a case that wrongly replaced
    // one would also spoil the checks after the loop. The free names moved.txt, renamedTree and
    // group/tree are used once each, since a second move to them would give EEXIST.
    const Case cases[] = {
        {"file onto a file", "a.txt", "existing.txt", EEXIST},
        {"file onto an empty folder", "a.txt", "emptyFolder", EEXIST},
        {"file to a free name", "a.txt", "moved.txt", 0},
        {"folder onto an empty folder", "tree", "emptyFolder", EEXIST},
        {"folder onto a folder with something in it", "tree", "fullFolder", EEXIST},
        {"folder onto a file", "tree", "existing.txt", EEXIST},
        {"folder onto a dangling link", "tree", "danglingLink", EEXIST},
        {"folder into itself", "tree", "tree/inner/tree", EINVAL},
        {"folder into a missing folder", "tree", "missing/tree", ENOENT},
        {"folder to a free name", "tree", "renamedTree", 0},
        {"folder into another folder", "tree", "group/tree", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both sources are set up again on each pass, because a successful move takes its source
        // away. After "folder to a free name", for example, tree is gone and the next case needs a
        // new one.
        testing::writeFile(folder / "a.txt", "alpha");
        fs::create_directories(folder / "tree/inner");
        testing::writeFile(folder / "tree/inner/b.txt", "beta");
        EXPECT_EQ(FileMove::moveNoReplace(folder / c.source, folder / c.destination), c.result);
        // The source must be gone exactly when the move succeeded: result 0 expects false, while
        // EEXIST, EINVAL and ENOENT expect true.
        EXPECT_EQ(fs::exists(folder / c.source), c.result != 0);
        // The conversion to std::string makes this compare text; two const char pointers would
        // compare addresses.
        if (c.result == 0 && std::string(c.source) == "tree") {
            EXPECT_EQ(testing::readFile(folder / c.destination / "inner/b.txt"), "beta");
        }
    }
    EXPECT_EQ(testing::readFile(folder / "existing.txt"), "precious");
    EXPECT_TRUE(fs::is_directory(folder / "emptyFolder"));
    // Had tree been renamed onto this folder, it would now contain inner, so being a folder is not
    // proof enough.
    EXPECT_TRUE(fs::is_empty(folder / "emptyFolder"));
    EXPECT_TRUE(fs::is_empty(folder / "fullFolder/inside"));
    EXPECT_EQ(fs::read_symlink(folder / "danglingLink"), "nowhere");
    EXPECT_EQ(testing::readFile(folder / "moved.txt"), "alpha");
    // No empty folder made for a move that failed is left behind.
    EXPECT_FALSE(fs::exists(folder / "tree/inner/tree"));
    EXPECT_FALSE(fs::exists(folder / "missing"));
}

// Relative to pinned folders, as the batch rename moves, and across volumes, where the folder made
// for the move goes again.
TEST(FileMoveTest, WithoutTheNoReplaceRenameFoldersMoveBetweenPinnedFoldersAndNotAcrossVolumes)
{
    TemporaryFolder folder;
    fs::create_directories(folder / "from/tree/inner");
    fs::create_directory(folder / "to");
    const FileMove::ScopedWithoutNoReplaceRename withoutFlag;

    // The descriptors are used by the moves below, so both handles must stay alive until the last
    // of them.
    const auto from = DirectoryHandle::open(folder / "from");
    const auto to = DirectoryHandle::open(folder / "to");
    ASSERT_TRUE(from.isOpen() && to.isOpen());
    // Each name is resolved from the descriptor before it, so the same name on both sides means
    // from/tree and to/tree.
    EXPECT_EQ(FileMove::moveNoReplaceAt(from.descriptor(), "tree", to.descriptor(), "tree"), 0);
    EXPECT_TRUE(fs::is_directory(folder / "to/tree/inner"));
    EXPECT_EQ(FileMove::moveNoReplaceAt(to.descriptor(), "tree", to.descriptor(), "tree/inner/tree"), EINVAL);
    EXPECT_FALSE(fs::exists(folder / "to/tree/inner/tree"));
    // The first move took from/tree away. An empty folder is put back because that is the one kind
    // of folder rename(2) would replace without an error.
    fs::create_directory(folder / "from/tree");
    EXPECT_EQ(FileMove::moveNoReplaceAt(to.descriptor(), "tree", from.descriptor(), "tree"), EEXIST);
    EXPECT_TRUE(fs::is_empty(folder / "from/tree"));

    std::string whyNot;
    auto volume = testing::ScratchVolume::tmpfs(folder / "volume", 1 << 20, whyNot);
    // The checks below dereference volume, so the test must not continue without it.
    if (!volume) QUORVEX_CANNOT_RUN_HERE(whyNot);
    // The fallback makes the destination folder before it tries the rename, and only the rename
    // finds out that the volumes differ. The folder has to be removed again, which the last check
    // confirms.
    EXPECT_EQ(FileMove::moveNoReplace(folder / "to/tree", volume->path() / "tree"), EXDEV);
    EXPECT_TRUE(fs::is_directory(folder / "to/tree/inner"));
    EXPECT_FALSE(fs::exists(volume->path() / "tree"));
}

TEST(FileMoveTest, AcrossVolumesReportsEXDEVAndLeavesBothSidesAlone)
{
    TemporaryFolder folder;
    std::string whyNot;
    auto volume = testing::ScratchVolume::tmpfs(folder / "volume", 1 << 20, whyNot);
    if (!volume) QUORVEX_CANNOT_RUN_HERE(whyNot);
    testing::writeFile(folder / "file.txt", "stays");
    fs::create_directory(folder / "tree");

    // A rename cannot cross file systems. EXDEV is handed to the caller, and no copy is made in
    // its place, so the source stays whole and the volume stays empty.
    EXPECT_EQ(FileMove::moveNoReplace(folder / "file.txt", volume->path() / "file.txt"), EXDEV);
    EXPECT_EQ(FileMove::moveNoReplace(folder / "tree", volume->path() / "tree"), EXDEV);
    EXPECT_EQ(testing::readFile(folder / "file.txt"), "stays");
    EXPECT_TRUE(fs::is_directory(folder / "tree"));
    EXPECT_FALSE(fs::exists(volume->path() / "file.txt"));
    EXPECT_FALSE(fs::exists(volume->path() / "tree"));
}

// FAT and exFAT through FUSE have neither the no-replace rename nor hard links: a file still moves
// by a rename there, onto nothing but an empty file made for it, and a name that is taken stays
// as it is.
TEST(FileMoveTest, WithoutNoReplaceRenameOrHardLinksFilesMoveAndNothingIsReplaced)
{
    // The loop variable is a std::string and not a const char pointer, so that the comparison with
    // "fat-fuse" below goes by text.
    for (const std::string kind : {"exfat-fuse", "fat-fuse"}) {
        SCOPED_TRACE(kind);
        TemporaryFolder folder;
        std::string whyNot;
        const auto volume = testing::ZooVolume::up(folder.path(), kind, whyNot);
        if (!volume) QUORVEX_CANNOT_RUN_HERE(whyNot);
        const auto at = volume->path();
        testing::writeFile(at / "a.txt", "alpha");
        testing::writeFile(at / "taken.txt", "theirs");
        fs::create_directories(at / "tree/inner");

        // The file now at b.txt is the source of the next move, so these lines depend on their
        // order.
        EXPECT_EQ(FileMove::moveNoReplace(at / "a.txt", at / "b.txt"), 0);
        EXPECT_EQ(FileMove::moveNoReplace(at / "b.txt", at / "taken.txt"), EEXIST);
        // A missing source must not leave behind the empty file made for the move; c.txt would
        // then appear in the tree compared below.
        EXPECT_EQ(FileMove::moveNoReplace(at / "missing.txt", at / "c.txt"), ENOENT);
        // FAT through FUSE would empty a folder it renames: one that holds anything stays.
        const bool keepsFolders = kind != "fat-fuse";
        // On exfat-fuse the folder moves and the result is 0. On fat-fuse the same call is refused
        // with ENOTSUP, and tree keeps its inner folder.
        EXPECT_EQ(FileMove::moveNoReplace(at / "tree", at / "moved"), keepsFolders ? 0 : ENOTSUP);
        const std::string kept = keepsFolders ? "moved" : "tree";
        // Comparing the whole tree also catches entries nobody asked about, such as a leftover
        // placeholder. For exfat-fuse it holds b.txt, moved, moved/inner and taken.txt.
        EXPECT_EQ(
            testing::treeOf(at),
            (std::map<std::string, std::string>{
                {"b.txt", "file alpha"}, {kept, "folder"}, {kept + "/inner", "folder"}, {"taken.txt", "file theirs"}}));
    }
}

}  // namespace
}  // namespace quorvex
