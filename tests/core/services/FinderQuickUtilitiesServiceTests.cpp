/*
 * Runs grouping and flattening on real files in a temporary tree and checks what moved, what was
 * left and what was recorded. A test builds its tree, runs one operation, then compares names,
 * contents or a whole tree snapshot with what it expects; many go on to undo the operation and
 * compare with the snapshot taken before. The service under test and the undo service share the
 * fixture's history and bookmarks, so a record stored by the one is what the other picks up.
 * Failing runs are checked too: they must leave unmoved items in place and record just the moves
 * that were done.
 */
#include "core/services/FinderQuickUtilitiesService.hpp"

#include "core/base/FilePath.hpp"
#include "core/services/UndoOperationService.hpp"
#include "platform/FileMove.hpp"
#include "platform/LockFlags.hpp"
#include "tests/support/FileServiceFixture.hpp"
#include "tests/support/MachineLimits.hpp"
#include "tests/support/TestVolumes.hpp"
#include "tests/support/Unprivileged.hpp"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using Strategy = ConflictResolutionStrategy;
using testing::errorOf;
using testing::readFile;
using testing::treeOf;
using testing::writeFile;

class FinderQuickUtilitiesServiceTest : public testing::FileServiceFixture {
protected:
    FinderQuickUtilitiesService service{bookmarks, history};
    // Built on the same history as the service, so latestUndoable() after a partial undo shows
    // what that undo left to do.
    UndoOperationService undoService{history, bookmarks};

    // Names directly in the folder, sorted.
    static std::vector<std::string> namesIn(const fs::path& folder)
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
        // A directory iterator promises no order, so the comparisons with literal lists need this
        // sort. It goes by byte value: ".hidden" comes before letters, "Bundle" before
        // "stays.txt", and "a (2).txt" before "a.txt", because a space sorts below a dot.
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(FinderQuickUtilitiesServiceTest, GroupingMovesEachItemOnceIntoANewFolderAndUndoRestoresTheTree)
{
    makeTree(work, {{"a.txt", "a"}, {"Photos/p.jpg", "p"}, {"stays.txt", "s"}});
    const auto before = treeOf(work);
    // One file is given twice under two spellings, and the folder name has blanks and a line break
    // around it. Two moves and a folder called "Bundle" are expected, so the paths are compared
    // after clean-up and the name is trimmed.
    const auto result =
        service.groupItemsIntoNewFolder({work / "a.txt", work / "Photos", work / "./a.txt"}, "  Bundle\n");
    EXPECT_EQ(result.folderURL, work / "Bundle");
    EXPECT_EQ(result.movedCount, 2);
    EXPECT_EQ(namesIn(work), (std::vector<std::string>{"Bundle", "stays.txt"}));
    EXPECT_EQ(readFile(work / "Bundle/Photos/p.jpg"), "p");
    EXPECT_EQ(result.record.kind, FileOperationKind::move);
    EXPECT_EQ(result.record.destinationDirectory, (work / "Bundle").native());
    EXPECT_EQ(history.latestUndoable()->id, result.record.id);

    EXPECT_EQ(undoService.undo(result.record).restoredCount, 2);
    EXPECT_EQ(treeOf(work), before);  // the folder the grouping made is gone too
}

TEST_F(FinderQuickUtilitiesServiceTest, GroupingNamesFolderAndItemsWithoutReplacingAnything)
{
    // A key that ends in a slash makes an empty folder; the other keys make a file along with the
    // folders above it.
    makeTree(work, {{"New Folder/", "/"},
                    {"one/My.Project/x", "1"},
                    {"two/My.Project/x", "2"},
                    {"one/a.txt", "1"},
                    {"two/a.txt", "2"}});
    const auto result = service.groupItemsIntoNewFolder(
        {work / "one/My.Project", work / "two/My.Project", work / "one/a.txt", work / "two/a.txt"}, " \t ");
    // Blank names fall back to "New Folder", numbered because it exists; it lies beside the first item.
    EXPECT_EQ(result.folderURL, work / "one/New Folder");
    // The number goes at the end of a folder's name even when it has a dot, giving "My.Project
    // (2)", but before a file's extension, giving "a (2).txt".
    EXPECT_EQ(namesIn(result.folderURL),
              (std::vector<std::string>{"My.Project", "My.Project (2)", "a (2).txt", "a.txt"}));
    EXPECT_EQ(readFile(result.folderURL / "My.Project (2)/x"), "2");
    EXPECT_EQ(readFile(result.folderURL / "a (2).txt"), "2");
    std::vector<bool> numbered;
    for (const auto& pair : result.record.pairs) numbered.push_back(pair.wasRenamedForConflict);
    // The first pair is the new folder itself (made by the run), then the moves in order.
    EXPECT_EQ(result.record.pairs.front().sourcePath, result.record.pairs.front().destinationPath);
    // In order: the new folder, My.Project from one, My.Project from two (numbered), a.txt from
    // one, a.txt from two (numbered).
    EXPECT_EQ(numbered, (std::vector<bool>{false, false, true, false, true}));

    // The first item lies in work itself, so the group is made there, where the item still holds
    // the name "New Folder"; the group takes "(2)" and the item then moves into it.
    EXPECT_EQ(service.groupItemsIntoNewFolder({work / "New Folder"}, "").folderURL, work / "New Folder (2)");
}

TEST_F(FinderQuickUtilitiesServiceTest, GroupingNothingOrOnlyVanishedItems)
{
    EXPECT_EQ(errorOf([&] { (void)service.groupItemsIntoNewFolder({}, "Group"); }), QuorvexError::emptyCutQueue());
    // The vanished item still says where the group belongs, through its parent folder, so the
    // folder is made. With no move done, not even the folder's own pair is recorded and the
    // history stays empty.
    const auto result = service.groupItemsIntoNewFolder({work / "gone.txt"}, "Group");
    EXPECT_EQ(result.movedCount, 0);
    EXPECT_TRUE(result.record.pairs.empty());
    EXPECT_TRUE(fs::is_directory(work / "Group"));
    EXPECT_TRUE(history.loadAll().empty());
}

TEST_F(FinderQuickUtilitiesServiceTest, AGroupingThatFailsPartWayRecordsWhatItMoved)
{
    // Moving the folder that holds the new folder into it cannot work.
    makeTree(work, {{"outer/a.txt", "a"}});
    // The group is made beside the first item, at outer/Group. The first move succeeds; the second
    // would put outer inside its own descendant, which no rename allows, so the run fails with one
    // item already moved.
    const auto error = errorOf([&] {
        (void)service.groupItemsIntoNewFolder({work / "outer/a.txt", work / "outer"}, "Group");
    });
    ASSERT_TRUE(error);
    const auto stored = history.latestUndoable();
    ASSERT_TRUE(stored);
    // The new folder's own pair and the one for a.txt.
    ASSERT_EQ(stored->pairs.size(), 2u);
    EXPECT_EQ(stored->pairs[1].destinationPath, (work / "outer/Group/a.txt").native());
    // The pair for the new folder is not counted as a restored item, though the undo does take the
    // emptied folder away, as the tree below shows.
    EXPECT_EQ(undoService.undo(*stored).restoredCount, 1);
    EXPECT_EQ(treeOf(work), (std::map<std::string, std::string>{{"outer", "folder"}, {"outer/a.txt", "file a"}}));
}

TEST_F(FinderQuickUtilitiesServiceTest, FlatteningMovesNestedFilesUpAndUndoRestoresTheTree)
{
    makeTree(work, {{"top.txt", "top"},
                    {"x/y/z/f.txt", "f"},
                    {"x/y/g.txt", "g"},
                    {"x/.DS_Store", ""},
                    {"x/.hidden", "h"},
                    {"w/v.txt", "v"},
                    {"w/.DS_Store", ""}});
    // The link's target is relative, so it leads to top.txt only while the link lies in w.
    fs::create_symlink("../top.txt", work / "w/link");
    auto before = treeOf(work);

    const auto result = service.flattenFolder(work);
    EXPECT_EQ(result.folderURL, work);
    // f.txt, g.txt, .hidden, v.txt and the link. top.txt is already in place, and the two
    // .DS_Store files count neither as moved nor as skipped.
    EXPECT_EQ(result.movedCount, 5);
    EXPECT_EQ(result.skippedCount, 0);
    EXPECT_EQ(result.removedSubfoldersCount, 4);  // z, y, x and w, the file browser's leftovers with them
    EXPECT_EQ(namesIn(work), (std::vector<std::string>{".hidden", "f.txt", "g.txt", "link", "top.txt", "v.txt"}));
    // The link is moved as a link with its text unchanged, even though "../top.txt" leads
    // somewhere else when read from the new place.
    EXPECT_EQ(fs::read_symlink(work / "link"), "../top.txt");
    ASSERT_TRUE(result.record);
    EXPECT_EQ(result.record->kind, FileOperationKind::move);
    EXPECT_EQ(history.latestUndoable()->id, result.record->id);

    EXPECT_TRUE(undoService.undo(*result.record).isFullSuccess());
    // The .DS_Store files went with their folders and are not part of the record, so the undo
    // cannot bring them back; the expected tree has to do without them.
    before.erase("x/.DS_Store");
    before.erase("w/.DS_Store");
    EXPECT_EQ(treeOf(work), before);
}

TEST_F(FinderQuickUtilitiesServiceTest, FlatteningAFlatFolderOrAFileDoesNothing)
{
    makeTree(work, {{"a.txt", "a"}, {"empty/", "/"}});
    const auto flat = service.flattenFolder(work);
    EXPECT_EQ(flat.movedCount, 0);
    EXPECT_EQ(flat.record, std::nullopt);
    // A folder that was empty before is the user's; no undo could bring it back, so it stays.
    EXPECT_TRUE(fs::is_directory(work / "empty"));
    EXPECT_EQ(flat.removedSubfoldersCount, 0);
    EXPECT_TRUE(history.loadAll().empty());
    // A file given in place of a folder is an error, unlike a folder with nothing to flatten,
    // which gives an empty result.
    EXPECT_EQ(errorOf([&] { (void)service.flattenFolder(work / "a.txt"); }),
              QuorvexError::destinationNotDirectory((work / "a.txt").native()));
}

TEST_F(FinderQuickUtilitiesServiceTest, FlatteningKeepsSubfoldersWhenAskedToAndFollowsALinkedFolder)
{
    makeTree(work, {{"x/y/f.txt", "f"}});
    fs::create_directory_symlink(work, folder / "linked");
    // The link is the folder asked for, so it is followed, unlike links found further down. The
    // last argument turns off the removal of emptied subfolders: x and x/y stay although nothing
    // is left in them.
    const auto result = service.flattenFolder(folder / "linked", Strategy::autoRename, false);
    EXPECT_EQ(result.movedCount, 1);
    EXPECT_EQ(result.removedSubfoldersCount, 0);
    EXPECT_TRUE(fs::is_directory(work / "x/y"));
    EXPECT_EQ(readFile(work / "f.txt"), "f");
}

TEST_F(FinderQuickUtilitiesServiceTest, FlatteningClashesFollowTheStrategy)
{
    struct Case {
        Strategy strategy;
        std::map<std::string, std::string> expected;  // what the folder holds afterwards
        int skipped;
        std::size_t trashed;
    };
    // The values are in the form treeOf() gives: "folder" for a directory, "file " and the content
    // for a file. Since y is absent here, the emptied subfolder must have been removed too.
    const std::map<std::string, std::string> bothKept{{"report.pdf", "file x"}, {"report (2).pdf", "file y"}};
    const std::map<std::string, std::string> leftInPlace{
        {"report.pdf", "file x"}, {"y", "folder"}, {"y/report.pdf", "file y"}};
    // With ask, the outcome is the same as with autoRename: the incoming file gets a number and
    // both are kept.
    const Case cases[] = {
        {Strategy::ask, bothKept, 0, 0},
        {Strategy::autoRename, bothKept, 0, 0},
        {Strategy::skip, leftInPlace, 1, 0},
        {Strategy::replaceWithTrash, {{"report.pdf", "file y"}}, 0, 1},
        // Same size, same time: not newer.
        {Strategy::replaceIfNewer, leftInPlace, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(rawValue(c.strategy)));
        fs::remove_all(work);
        makeTree(work, {{"report.pdf", "x"}, {"y/report.pdf", "y"}});
        // Both files get this one time. Files written one after the other could differ by a
        // fraction of a second, and replaceIfNewer might then take y's file for the newer one.
        const auto now = fs::file_time_type::clock::now();
        fs::last_write_time(work / "report.pdf", now);
        fs::last_write_time(work / "y/report.pdf", now);
        // The trash keeps its items from one turn of the loop to the next, so each case is judged
        // by the difference.
        const auto trashedBefore = trash->trashedItems().size();

        const auto result = service.flattenFolder(work, c.strategy);
        EXPECT_EQ(result.skippedCount, c.skipped);
        // One file clashes in every case, so it is either moved, which makes a record, or skipped,
        // which leaves nothing to record.
        EXPECT_EQ(result.record.has_value(), c.skipped == 0);
        if (result.record) {
            EXPECT_EQ(result.record->skippedCount, 0);
            EXPECT_EQ(result.record->pairs.front().wasRenamedForConflict, c.expected.contains("report (2).pdf"));
        }
        EXPECT_EQ(trash->trashedItems().size() - trashedBefore, c.trashed);
        EXPECT_EQ(treeOf(work), c.expected);
    }
}

TEST_F(FinderQuickUtilitiesServiceTest, ANewerFileReplacesTheOlderOneThroughTheTrash)
{
    makeTree(work, {{"report.pdf", "old"}, {"y/report.pdf", "newer"}});
    // Five minutes back, well beyond any rounding of file times, so the file just written to y is
    // plainly the newer one.
    fs::last_write_time(work / "report.pdf", fs::file_time_type::clock::now() - std::chrono::minutes(5));
    const auto result = service.flattenFolder(work, Strategy::replaceIfNewer);
    EXPECT_EQ(result.movedCount, 1);
    EXPECT_EQ(readFile(work / "report.pdf"), "newer");
    ASSERT_EQ(trash->trashedItems().size(), 1u);
}

TEST_F(FinderQuickUtilitiesServiceTest, AFolderIsNeverTradedForAFile)
{
    makeTree(work, {{"notes/inside.txt", "inside"}, {"y/notes", "a file called notes"}});
    // The incoming file's name is held by a folder. Even under replaceWithTrash the folder is not
    // trashed: the file is numbered instead, and the folder's content is moved up like that of any
    // other subfolder.
    const auto result = service.flattenFolder(work, Strategy::replaceWithTrash);
    EXPECT_TRUE(trash->trashedItems().empty());
    EXPECT_EQ(readFile(work / "inside.txt"), "inside");
    EXPECT_EQ(readFile(work / "notes (2)"), "a file called notes");
    EXPECT_EQ(result.movedCount, 2);
}

TEST_F(FinderQuickUtilitiesServiceTest, WhenTheTrashRefusesNothingIsDeletedAndTheMovesSoFarAreRecorded)
{
    makeTree(work, {{"report.pdf", "existing"},
                    {"a/report.pdf", "incoming"},
                    {"b/1.txt", "1"},
                    {"c/2.txt", "2"},
                    {"d/3.txt", "3"}});
    trash->refuse(EACCES);
    const auto error = errorOf([&] { (void)service.flattenFolder(work, Strategy::replaceWithTrash); });
    // The error names the file already there, which could not be trashed, and not the incoming one
    // that wanted its name.
    EXPECT_EQ(error, QuorvexError::notTrashed((work / "report.pdf").native()));
    EXPECT_EQ(readFile(work / "report.pdf"), "existing");
    EXPECT_EQ(readFile(work / "a/report.pdf"), "incoming");

    // The walk's order is the file system's: whatever moved before the refusal is recorded, and
    // only that.
    std::vector<std::string> movedUp;
    // The names are tried in ascending order, so movedUp is already sorted and can be compared
    // with the sorted record.
    for (const auto* name : {"1.txt", "2.txt", "3.txt"})
        if (fs::exists(work / name)) movedUp.push_back((work / name).native());
    std::vector<std::string> recorded;
    // If the clash is met before any other file, nothing has moved and there is no record; both
    // lists are then empty and still equal.
    if (const auto stored = history.latestUndoable())
        for (const auto& pair : stored->pairs) recorded.push_back(pair.destinationPath);
    std::sort(recorded.begin(), recorded.end());
    EXPECT_EQ(recorded, movedUp);
}

TEST_F(FinderQuickUtilitiesServiceTest, TheStartUpVolumeAndProtectedFoldersAreNeverFlattenedOrGrouped)
{
    makeTree(work, {{"a.txt", "a"}});
    fs::create_directories(home.home() / "Documents");
    // The protected folder comes second on purpose. The whole selection has to be checked before
    // anything is changed: a.txt stays where it is and the folder "G" is not made.
    EXPECT_EQ(errorOf([&] {
                  (void)service.groupItemsIntoNewFolder({work / "a.txt", home.home() / "Documents"}, "G");
              }),
              QuorvexError::protectedPath((home.home() / "Documents").native()));
    EXPECT_EQ(readFile(work / "a.txt"), "a");
    EXPECT_FALSE(fs::exists(work / "G"));

    for (const fs::path& refused : {fs::path("/"), home.home(), home.home() / "Documents"}) {
        fs::create_directories(refused);
        EXPECT_EQ(errorOf([&] { (void)service.flattenFolder(refused); }),
                  QuorvexError::protectedPath(FilePath::standardized(refused.native())))
            << refused;
    }
}

TEST_F(FinderQuickUtilitiesServiceTest, AFolderTheUserCannotReadIsRefused)
{
    makeTree(work, {{"x/a.txt", "a"}});
    openUpForOthers();
    ::chmod(work.c_str(), 0711);  // reachable, not listable
    std::string whyNot;
    // Root is not held back by permission bits, so the call runs without privileges. Its outcome
    // comes back as text, which is why the expected error below is put through the same
    // description before the two are compared.
    const auto seen = testing::runUnprivileged(
        [&]() -> std::string {
            const auto error = errorOf([&] { (void)service.flattenFolder(work); });
            return error ? TransferValidation::describeShort(*error) : "flattened";
        },
        whyNot);
    if (!seen) QUORVEX_CANNOT_RUN_HERE(whyNot);
    EXPECT_EQ(*seen, TransferValidation::describeShort(QuorvexError::permissionDenied(work.native())));
    EXPECT_EQ(readFile(work / "x/a.txt"), "a");
}

TEST_F(FinderQuickUtilitiesServiceTest, AFolderReachedThroughLinksIsJudgedWhereTheLinksLead)
{
    makeTree(home.home(), {{".ssh/id_ed25519", "key"}, {"Projects/notes.txt", "notes"}, {"Documents/d/x.txt", "x"}});
    fs::permissions(home.home() / ".ssh", fs::perms(0700));
    // Taken after the tree is built and before any link is tried, so one comparison at the end
    // covers all four refusals.
    const auto homeBefore = treeOf(home.home());
    fs::create_directory_symlink(home.home(), work / "home-link");
    fs::create_directory_symlink(work / "home-link", work / "link-to-link");
    fs::create_directory_symlink(home.home() / "Documents", work / "documents-link");
    fs::create_directory_symlink("/", work / "root-link");

    // Each pair is the link handed to the service and the path its error must name. A link to a
    // link has to be resolved all the way to the home folder, not just one step.
    const std::pair<fs::path, fs::path> cases[] = {
        {work / "home-link", home.home()},
        {work / "link-to-link", home.home()},
        {work / "documents-link", home.home() / "Documents"},
        {work / "root-link", work / "root-link"},  // the start-up volume is refused before it is opened
    };
    for (const auto& [link, reached] : cases) {
        EXPECT_EQ(errorOf([&] { (void)service.flattenFolder(link); }),
                  QuorvexError::protectedPath(FilePath::standardized(reached.native())))
            << link;
    }
    EXPECT_EQ(treeOf(home.home()), homeBefore);
    // A refusal must leave permissions alone as well, which the tree snapshot of names and
    // contents would not show.
    EXPECT_EQ(fs::status(home.home() / ".ssh").permissions(), fs::perms(0700));
    EXPECT_TRUE(history.loadAll().empty());
}

TEST_F(FinderQuickUtilitiesServiceTest, TheWalkNeverFollowsALinkBelowTheFolder)
{
    const auto elsewhere = folder / "elsewhere";
    makeTree(elsewhere, {{"deep/secret.txt", "s"}});
    makeTree(work, {{"x/a.txt", "a"}});
    fs::create_directory_symlink(elsewhere, work / "x/to-elsewhere");
    const auto result = service.flattenFolder(work);
    // a.txt and the link itself; what lies behind the link is not counted.
    EXPECT_EQ(result.movedCount, 2);
    // The target is an absolute path, so the moved link still leads to the same folder.
    EXPECT_EQ(fs::read_symlink(work / "to-elsewhere"), elsewhere);
    EXPECT_EQ(treeOf(elsewhere),
              (std::map<std::string, std::string>{{"deep", "folder"}, {"deep/secret.txt", "file s"}}));
}

TEST_F(FinderQuickUtilitiesServiceTest, AnotherVolumeMountedInsideIsLeftAsItIsAndNamed)
{
    struct Case {
        const char* kind;
        // The two kinds of mount have holders of different types. A shared_ptr<void> can keep
        // either one and still destroys it as the type it was made from; an empty one means the
        // mount failed, with the reason in whyNot.
        std::function<std::shared_ptr<void>(const fs::path&, std::string&)> mount;
    };
    const Case cases[] = {
        {"tmpfs",
         [](const fs::path& at, std::string& whyNot) {
             return std::shared_ptr<void>(testing::ScratchVolume::tmpfs(at, 1 << 20, whyNot));
         }},
        {"bind mount",
         [&](const fs::path& at, std::string& whyNot) {
             // A bind mount shows a folder of the same file system a second time, so its device
             // number equals that of its surroundings. Comparing device numbers would find the
             // tmpfs but miss this one.
             return std::shared_ptr<void>(testing::BindMount::make(folder / "shown-twice", at, whyNot));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        fs::remove_all(work);
        makeTree(work, {{"x/a.txt", "a"}, {"y/b.txt", "b"}});
        std::string whyNot;
        // Held until the end of this turn, so the holder is gone before the next turn clears the
        // work folder.
        const auto mounted = c.mount(work / "x/volume", whyNot);
        if (!mounted) QUORVEX_CANNOT_RUN_HERE(whyNot);
        // Made after mounting, so the files lie on the mounted volume and not in the folder hidden
        // beneath it.
        makeTree(work / "x/volume", {{"inner/kept.txt", "kept"}, {"top.txt", "top"}});
        const auto onVolume = treeOf(work / "x/volume");

        // The mount is one item left where it is, beside what moved; no error.
        const auto result = service.flattenFolder(work);
        EXPECT_EQ(result.movedCount, 2);
        // The mount counts once, whatever it holds: its two files are neither moved nor counted.
        // The folder x has to stay because the mount is in it, while y is emptied and goes.
        EXPECT_EQ(result.skippedCount, 1);
        EXPECT_EQ(result.skippedPaths, std::vector<fs::path>{work / "x/volume"});
        EXPECT_EQ(treeOf(work / "x/volume"), onVolume);
        EXPECT_EQ(readFile(work / "a.txt"), "a");
        EXPECT_EQ(readFile(work / "b.txt"), "b");
        EXPECT_FALSE(fs::exists(work / "y"));
        // What moved is recorded, so the rest can be undone.
        const auto stored = history.latestUndoable();
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->pairs.size(), 2u);
        EXPECT_TRUE(undoService.undo(*stored).isFullSuccess());
        EXPECT_EQ(readFile(work / "x/a.txt"), "a");
    }
}

// The user's own new file under a name the flatten gave is not carried back into the subfolder.
TEST_F(FinderQuickUtilitiesServiceTest, UndoOfAFlattenLeavesANewFileUnderAMovedFilesName)
{
    makeTree(work, {{"sub/x.txt", "moved"}, {"sub/y.txt", "y"}});
    const auto result = service.flattenFolder(work);
    ASSERT_TRUE(result.record);
    // Removing the file and writing a new one gives the same path but a different file. The undo
    // must notice this and not go by the name alone.
    fs::remove(work / "x.txt");
    writeFile(work / "x.txt", "the user's new x");

    const auto report = undoService.undo(*result.record);
    EXPECT_EQ(report.restoredCount, 1);
    ASSERT_EQ(report.failures.size(), 1u);
    // In an undo's report, the source is where the item lies now, after the flatten, and not the
    // subfolder it first came from.
    EXPECT_EQ(report.failures[0].sourcePath, (work / "x.txt").native());
    EXPECT_EQ(treeOf(work), (std::map<std::string, std::string>{
                                {"sub", "folder"}, {"sub/y.txt", "file y"}, {"x.txt", "file the user's new x"}}));
}

// What stands in the place of a folder the flatten removed is not the undo's to fill: a link
// there (to a folder elsewhere) is never followed, and a folder someone else made there is not
// taken for the removed one. The items stay where the flatten put them, reported as changed since,
// and nothing is made or moved in the other folder.
TEST_F(FinderQuickUtilitiesServiceTest, UndoOfAFlattenNeverMovesItemsThroughWhatTookARemovedFoldersPlace)
{
    struct Case {
        const char* name;
        std::map<std::string, std::string> tree;
        std::string replaced;  // the removed folder whose place is taken
        bool byLink;
    };
    // Each tree has two files in subfolders, so each case must end with two failures. In the
    // second, the link stands in for a, so the undo meets it on the way to a/b as well.
    const std::vector<Case> cases{
        {"a link to another folder", {{"sub/x.txt", "x"}, {"sub/y.txt", "y"}}, "sub", true},
        {"a link above a removed folder", {{"a/b/x.txt", "x"}, {"a/y.txt", "y"}}, "a", true},
        {"a folder made by someone else", {{"sub/x.txt", "x"}, {"sub/y.txt", "y"}}, "sub", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto root = work / "F";
        const auto other = work / "other";
        fs::remove_all(root);
        fs::remove_all(other);
        makeTree(root, c.tree);
        makeTree(other, {{"theirs.txt", "theirs"}});
        const auto result = service.flattenFolder(root);
        ASSERT_TRUE(result.record);
        ASSERT_FALSE(fs::exists(root / c.replaced));
        if (c.byLink) fs::create_directory_symlink(other, root / c.replaced);
        else makeTree(root / c.replaced, {{"mine.txt", "mine"}});
        // Taken after the link or the new folder is in place, so the comparison below shows that
        // the undo neither filled nor removed it.
        const auto flattened = treeOf(root);

        const auto report = undoService.undo(*result.record);
        EXPECT_EQ(report.restoredCount, 0);
        ASSERT_EQ(report.failures.size(), 2u);
        for (const auto& failure : report.failures)
            EXPECT_TRUE(failure.error.is<QuorvexError::ItemChangedSince>())
                << TransferValidation::describeShort(failure.error);
        EXPECT_EQ(treeOf(other), (std::map<std::string, std::string>{{"theirs.txt", "file theirs"}}));
        EXPECT_EQ(treeOf(root), flattened);
        // Nothing was restored, so the record must stay in the history for another try.
        EXPECT_TRUE(history.latestUndoable());
    }
}

// Removed folders come back as they were: mode (set-group-id included), owner and both dates to
// the nanosecond, also for a folder the user could not write into again.
TEST_F(FinderQuickUtilitiesServiceTest, UndoOfAFlattenGivesRemovedFoldersTheirModeOwnerAndDates)
{
    makeTree(work, {{"private/a.txt", "a"},
                    {"shared/b.txt", "b"},
                    {"shared/inner/c.txt", "c"},
                    {"passage/d.txt", "d"},
                    {"closed/e.txt", "e"}});
    const std::map<std::string, mode_t> modes{
        {"private", 0700}, {"shared", 02775}, {"shared/inner", 0750}, {"passage", 0711}, {"closed", 0555}};
    std::map<std::string, struct stat> before;
    // Deepest first, so that setting a folder's dates does not move its parent's.
    for (auto entry = modes.rbegin(); entry != modes.rend(); ++entry) {
        const auto path = work / entry->first;
        // One of them dated before 1970.
        const time_t modified =
            entry->first == "passage" ? -31'536'000 : 1'100'000'000 + static_cast<long>(entry->first.size());
        // Access time first, then modification time. The odd nanoseconds would show any rounding
        // to seconds or microseconds, and -31,536,000 is 365 days before 1970, where seconds are
        // negative but nanoseconds still count forwards.
        const timespec times[2] = {{1'000'000'000, 123'456'789}, {modified, 987'654'321}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }
    // Modes come after the dates, since chmod leaves access and modification times alone. The
    // folder meant to be 0555 is given 0755 for now: without write permission, an ordinary user
    // could not move its file out.
    for (const auto& [name, mode] : modes) ASSERT_EQ(::chmod((work / name).c_str(), mode == 0555 ? 0755 : mode), 0);
    for (const auto& [name, mode] : modes) {
        struct stat status {};
        ASSERT_EQ(::stat((work / name).c_str(), &status), 0);
        before[name] = status;
    }
    const auto result = service.flattenFolder(work);
    ASSERT_TRUE(result.record);
    EXPECT_EQ(result.removedSubfoldersCount, 5);
    ASSERT_EQ(result.record->removedFolders.size(), 5u);
    // A removed folder that could not be written into (recorded so here: the flatten itself had
    // to write into it) is made that way again once it is filled.
    auto record = *result.record;
    // The undo works from the record it is handed, so changing this copy is enough to ask for the
    // closed mode.
    for (auto& removed : record.removedFolders)
        if (removed.path == (work / "closed").native()) removed.mode = 0555;

    EXPECT_TRUE(undoService.undo(record).isFullSuccess());
    for (const auto& [name, mode] : modes) {
        SCOPED_TRACE(name);
        struct stat status {};
        ASSERT_EQ(::stat((work / name).c_str(), &status), 0);
        // The mask drops the file type and keeps the permission bits with the set-id and sticky
        // bits; with 0777, the lost set-group-id of 02775 would go unseen.
        EXPECT_EQ(status.st_mode & 07777, mode);
        EXPECT_EQ(status.st_uid, before[name].st_uid);
        EXPECT_EQ(status.st_gid, before[name].st_gid);
        EXPECT_EQ(status.st_mtim.tv_sec, before[name].st_mtim.tv_sec);
        EXPECT_EQ(status.st_mtim.tv_nsec, before[name].st_mtim.tv_nsec);
        EXPECT_EQ(status.st_atim.tv_sec, before[name].st_atim.tv_sec);
    }
    EXPECT_EQ(readFile(work / "closed/e.txt"), "e");
    EXPECT_EQ(readFile(work / "shared/inner/c.txt"), "c");
    ::chmod((work / "closed").c_str(), 0755);
}

// An undo stopped partway by an item that cannot move (locked here; an I/O error alike) leaves
// in the history what is still to undo, and the folders it made again for that item stay its
// own: the next undo, once the item can move, puts it back and gives every folder its mode.
TEST_F(FinderQuickUtilitiesServiceTest, AnUndoOfAFlattenStoppedByOneItemIsFinishedByTheNextUndo)
{
    const std::map<std::string, std::string> nested{{"a/one.txt", "a/one"},
                                                    {"a/b/two.txt", "a/b/two"},
                                                    {"a/b/c/one.txt", "a/b/c/one"},
                                                    {"d/four.txt", "d/four"},
                                                    {"six.txt", "six"}};
    // Three of the modes are unusual, so a folder made again with default permissions and never
    // corrected shows up.
    const std::map<std::string, mode_t> modes{{"a", 0751}, {"a/b", 0750}, {"a/b/c", 0705}, {"d", 0755}};
    const auto modesOf = [&] {
        std::map<std::string, mode_t> now;
        for (const auto& [name, mode] : modes) {
            struct stat status {};
            // A folder that does not exist gives 0, which equals none of the expected modes, so a
            // missing folder fails the comparison without a separate check.
            now[name] = ::stat((work / name).c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
        }
        return now;
    };
    // Each file that moves takes its turn as the stuck one, so the undo is stopped at the top, in
    // the middle and at the bottom of the nested folders, and in a separate one.
    for (const auto& stuck : {"a/one.txt", "a/b/two.txt", "a/b/c/one.txt", "d/four.txt"}) {
        SCOPED_TRACE(std::string("stuck: ") + stuck);
        fs::remove_all(work);
        makeTree(work, nested);
        for (const auto& [name, mode] : modes) ASSERT_EQ(::chmod((work / name).c_str(), mode), 0);
        const auto before = treeOf(work);
        // Without this, a record from an earlier turn could be what latestUndoable() finds at the
        // end.
        history.clearAll();
        const auto result = service.flattenFolder(work);
        ASSERT_TRUE(result.record);
        std::string flattened;
        // The flattened name cannot be worked out beforehand. Two files are called one.txt, and
        // which of them gets the number depends on the order of the walk, so the record is asked.
        for (const auto& pair : result.record->pairs)
            if (pair.sourcePath == (work / stuck).native()) flattened = pair.destinationPath;
        ASSERT_FALSE(flattened.empty());
        unsigned flags = 0;
        if (LockFlags::flagsAt(AT_FDCWD, flattened, flags) != 0 ||
            LockFlags::setFlagsAt(AT_FDCWD, flattened, flags | LockFlags::immutable) != 0)
            QUORVEX_CANNOT_RUN_HERE("this volume cannot lock a file (chattr +i)");

        const auto report = undoService.undo(*result.record);
        bool unlocked = false;
        // Unlocked before the checks, because a failed assertion ends the test and a file still
        // immutable could not be deleted in the clean-up.
        ASSERT_EQ(LockFlags::unlockAt(AT_FDCWD, flattened, unlocked), 0);
        EXPECT_EQ(report.restoredCount, 3);
        ASSERT_EQ(report.failures.size(), 1u);
        EXPECT_EQ(report.failures[0].sourcePath, flattened);
        const auto left = history.latestUndoable();
        ASSERT_TRUE(left);
        // The three restored items have left the stored record; passing it to the next undo moves
        // just the one that was stuck.
        EXPECT_EQ(left->itemCount(), 1u);

        EXPECT_TRUE(undoService.undo(*left).isFullSuccess());
        EXPECT_EQ(treeOf(work), before);
        EXPECT_EQ(modesOf(), modes);
        EXPECT_FALSE(history.latestUndoable());
    }
}

// Two files of the longest name a file system takes: the second has no numbered name to go to.
TEST_F(FinderQuickUtilitiesServiceTest, ANumberedNamePastTheLongestNameSaysTheNameWouldBeTooLong)
{
    // 251 and 4 make 255 bytes, the longest name common file systems take. Adding " (2)" would
    // need 259, so a clash has no way out.
    const auto longest = std::string(251, 'n') + ".txt";
    const auto isTooLong = [](const std::optional<QuorvexError>& error) {
        return error && error->is<QuorvexError::NameTooLong>();
    };
    makeTree(work, {{"a/" + longest, "first"}, {"b/" + longest, "second"}});
    EXPECT_TRUE(isTooLong(errorOf([&] { (void)service.flattenFolder(work); })));
    EXPECT_EQ(readFile(work / longest), "first");
    EXPECT_EQ(readFile(work / "b" / longest), "second");
    // What moved before is recorded.
    ASSERT_TRUE(history.latestUndoable());
    EXPECT_EQ(history.latestUndoable()->itemCount(), 1u);

    // Grouping items of two folders that share the longest name.
    fs::remove_all(work);
    makeTree(work, {{"a/" + longest, "first"}, {"b/" + longest, "second"}});
    // The group is made in a, beside the first item. The first file fits under its own name; the
    // second needs a number and has to stay in b.
    EXPECT_TRUE(isTooLong(errorOf([&] {
        (void)service.groupItemsIntoNewFolder({work / "a" / longest, work / "b" / longest}, "G");
    })));
    EXPECT_EQ(readFile(work / "b" / longest), "second");
    // And a group folder whose numbered name would be too long.
    fs::remove_all(work);
    // At 255 bytes the name is valid in itself. It fails because a folder of that name exists and
    // the numbered form is too long.
    const std::string longestFolder(255, 'g');
    makeTree(work, {{"a.txt", "a"}, {longestFolder + "/", "/"}});
    EXPECT_TRUE(isTooLong(errorOf([&] { (void)service.groupItemsIntoNewFolder({work / "a.txt"}, longestFolder); })));
    EXPECT_EQ(readFile(work / "a.txt"), "a");
}

TEST_F(FinderQuickUtilitiesServiceTest, AFolderHoldingOnlyTheFileBrowsersLeftoverGoesAndAnEmptyOneStays)
{
    makeTree(work, {{"a.txt", "a"}, {"empty/", "/"}, {"left/.DS_Store", ""}, {"deeper/left/.DS_Store", ""}});
    const auto result = service.flattenFolder(work);
    EXPECT_EQ(result.movedCount, 0);
    // left, deeper/left and then deeper, which becomes empty once its own subfolder is gone. The
    // folder that was empty from the start is not touched.
    EXPECT_EQ(result.removedSubfoldersCount, 3);
    EXPECT_EQ(namesIn(work), (std::vector<std::string>{"a.txt", "empty"}));
    // Removing leftovers is not a move, so there is no record even though three folders went.
    EXPECT_EQ(result.record, std::nullopt);
}

TEST_F(FinderQuickUtilitiesServiceTest, AGroupFolderNameMustNameOneNewItemBesideTheFirst)
{
    makeTree(work, {{"a.txt", "a"}});
    // The snapshot covers the folder above work, so anything made by "../escape" would show up in
    // it.
    const auto before = treeOf(folder.path());
    // The length is given for the last name because a string made from the literal alone would end
    // at the zero byte and be the valid name "nul".
    const std::vector<std::string> names{
        "/", "../escape", "/tmp/absolute", "a/b", ".", "..", std::string("nul\0byte", 8)};
    for (const auto& name : names) {
        EXPECT_EQ(errorOf([&] { (void)service.groupItemsIntoNewFolder({work / "a.txt"}, name); }),
                  QuorvexError::invalidName(name))
            << name;
    }
    // One name, only longer than a file system takes.
    EXPECT_EQ(errorOf([&] { (void)service.groupItemsIntoNewFolder({work / "a.txt"}, std::string(256, 'n')); }),
              QuorvexError::nameTooLong(std::string(256, 'n')));
    EXPECT_EQ(treeOf(folder.path()), before);
    // What "/" would turn into if it were taken for an existing name and given a number.
    EXPECT_FALSE(fs::exists("/ (2)"));
    EXPECT_TRUE(history.loadAll().empty());
}

TEST_F(FinderQuickUtilitiesServiceTest, GroupingAndFlatteningWorkWithoutTheNoReplaceRename)
{
    makeTree(work, {{"a.txt", "a"}, {"Photos/p.jpg", "p"}, {"Photos/deep/q.jpg", "q"}});
    const auto before = treeOf(work);
    // Lasts until the end of the test, so both operations and both undos have to do without the
    // flag.
    const FileMove::ScopedWithoutNoReplaceRename withoutFlag;

    const auto grouped = service.groupItemsIntoNewFolder({work / "a.txt", work / "Photos"}, "Bundle");
    EXPECT_EQ(grouped.movedCount, 2);
    EXPECT_EQ(readFile(work / "Bundle/Photos/deep/q.jpg"), "q");

    const auto flattened = service.flattenFolder(work / "Bundle");
    // p.jpg and q.jpg; a.txt already lies directly in the bundle.
    EXPECT_EQ(flattened.movedCount, 2);
    EXPECT_EQ(namesIn(work / "Bundle"), (std::vector<std::string>{"a.txt", "p.jpg", "q.jpg"}));

    ASSERT_TRUE(flattened.record);
    // The later operation is undone first. It puts Photos back together inside the bundle, and the
    // grouping's undo then needs the whole folder there to move it back as one item.
    EXPECT_TRUE(undoService.undo(*flattened.record).isFullSuccess());
    EXPECT_TRUE(undoService.undo(grouped.record).isFullSuccess());
    EXPECT_EQ(treeOf(work), before);
}

// A chain of `depth` folders named "d" below `root`, with a file in the deepest and one halfway;
// made through descriptors, since its paths are longer than any path call takes.
void makeDeepChain(const fs::path& root, int depth)
{
    int folder = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    for (int level = 1; level <= depth; ++level) {
        ASSERT_EQ(::mkdirat(folder, "d", 0755), 0);
        // The child is opened relative to its parent, which is then closed, so the loop holds at
        // most two descriptors however deep it goes.
        const int next = ::openat(folder, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(folder);
        ASSERT_GE(next, 0);
        folder = next;
        // With a depth of 3000, middle.txt is made at level 1500 and bottom.txt at level 3000.
        if (level == depth / 2 || level == depth) {
            const int file = ::openat(folder, level == depth ? "bottom.txt" : "middle.txt",
                                      O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            ASSERT_GE(file, 0);
            ::close(file);
        }
    }
    ::close(folder);
}

// Descriptors this process may still open, lowered for the life of the object.
class ScopedDescriptorLimit {
public:
    explicit ScopedDescriptorLimit(rlim_t headroom)
    {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        rlim_t open = 0;
        // The listing's own descriptor is among the entries and is closed after the loop, so the
        // count is one higher than what stays open.
        for (const auto& entry : fs::directory_iterator("/proc/self/fd")) (void)entry, ++open;
        rlimit lowered = saved_;
        // Just the soft limit is lowered. The hard limit stays, so the destructor can raise the
        // soft one again without privileges.
        lowered.rlim_cur = open + headroom;
        ::setrlimit(RLIMIT_NOFILE, &lowered);
    }
    ~ScopedDescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
    // A copy would put the saved limit back a second time, perhaps while another object still
    // relies on the lowered one.
    ScopedDescriptorLimit(const ScopedDescriptorLimit&) = delete;
    ScopedDescriptorLimit& operator=(const ScopedDescriptorLimit&) = delete;

private:
    rlimit saved_{};
};

TEST_F(FinderQuickUtilitiesServiceTest, ATreeThousandsOfLevelsDeepIsFlattenedWithAFewDescriptors)
{
    // Each level adds the two bytes "/d", so the bottom lies 6,000 bytes below work, past the
    // 4,096 that Linux takes for one path. The service cannot reach it by its full path.
    constexpr int depth = 3000;
    makeDeepChain(work, depth);
    FlattenFolderResult result;
    {
        // Room for 64 more descriptors against 3000 levels: a walk that kept one open per level
        // would fail. The block ends the limit before the checks, which open files of their own.
        const ScopedDescriptorLimit limit(64);
        result = service.flattenFolder(work);
    }
    EXPECT_EQ(result.movedCount, 2);
    EXPECT_EQ(result.removedSubfoldersCount, depth);
    EXPECT_EQ(namesIn(work), (std::vector<std::string>{"bottom.txt", "middle.txt"}));
    // Whatever is left of the chain on failure goes the way deep trees go.
    if (fs::exists(work / "d")) (void)std::system(("rm -rf '" + (work / "d").string() + "'").c_str());
}

}  // namespace
}  // namespace quorvex
