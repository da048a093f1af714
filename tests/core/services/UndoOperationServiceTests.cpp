#include "core/base/TestSeam.hpp"
#include "core/services/UndoOperationService.hpp"

#include "core/base/FilePath.hpp"
#include "core/services/BatchRenameService.hpp"
#include "core/services/ItemRelocation.hpp"
#include "core/services/RenameJournal.hpp"
#include "core/transfer/FileMoveService.hpp"
#include "core/transfer/HighSpeedTransferEngine.hpp"
#include "platform/FileMove.hpp"
#include "tests/support/ChannelTestSupport.hpp"
#include "tests/support/FileServiceFixture.hpp"
#include "tests/support/KilledRenames.hpp"
#include "tests/support/MachineLimits.hpp"
#include "tests/support/TestVolumes.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using testing::errorOf;
using testing::readFile;
using testing::treeOf;
using testing::writeFile;

// The undo's one failure: the item is not the one the operation left there.
void expectOneChangedSince(const UndoExecutionReport& report)
{
    ASSERT_EQ(report.failures.size(), 1u);
    EXPECT_EQ(report.failures[0].error, QuorvexError::itemChangedSince(report.failures[0].sourcePath));
}

class UndoOperationServiceTest : public testing::FileServiceFixture {
protected:
    UndoOperationService service{history, bookmarks};

    // Moves (renames) each item on disk as an operation would have, and records it.
    FileOperationRecord performed(FileOperationKind kind, const std::vector<std::pair<std::string, std::string>>& moves,
                                  const fs::path& destinationDirectory)
    {
        std::vector<MovedItemPair> pairs;
        for (const auto& [from, to] : moves) {
            fs::create_directories((work / to).parent_path());
            fs::rename(work / from, work / to);
            pairs.emplace_back((work / from).native(), (work / to).native());
        }
        FileOperationRecord record(kind, std::move(pairs), destinationDirectory.native());
        history.append(record, 50);
        return record;
    }

    // A batch rename made in one step through hidden names, so that swaps work on disk too.
    FileOperationRecord renamed(const std::vector<std::pair<std::string, std::string>>& renames)
    {
        std::vector<MovedItemPair> pairs;
        std::vector<std::pair<fs::path, fs::path>> staged;
        for (const auto& [from, to] : renames) {
            const auto hidden = work / (".staged-" + to);
            fs::rename(work / from, hidden);
            staged.emplace_back(hidden, work / to);
            pairs.emplace_back((work / from).native(), (work / to).native());
        }
        for (const auto& [hidden, to] : staged) fs::rename(hidden, to);
        FileOperationRecord record(FileOperationKind::batchRename, std::move(pairs), work.native());
        history.append(record, 50);
        return record;
    }

    // Removes the item at `path` and puts a new one of the user's there (a file "the user's new
    // file", or an empty folder), on the inode the removed one had where the file system hands
    // it out again: new items are made beside it until one gets that inode (the others are held
    // meanwhile, so that each next one gets another free inode), and that one is renamed in, as
    // an editor saves. False when no new item got the inode (another one stands there then).
    bool replacedOnItsInode(const fs::path& path, bool isFolder) const
    {
        const auto inode = ItemRelocation::identityAt(AT_FDCWD, path.native())->inode;
        fs::remove_all(path);
        std::vector<fs::path> made;
        bool recycled = false;
        for (int attempt = 0; attempt < 1000 && !recycled; ++attempt) {
            made.push_back(path.parent_path() / ("made " + std::to_string(attempt)));
            if (isFolder) fs::create_directory(made.back());
            else writeFile(made.back(), "the user's new file");
            recycled = ItemRelocation::identityAt(AT_FDCWD, made.back().native())->inode == inode;
        }
        // The one on the freed inode, else the last one made, takes the name.
        fs::rename(made.back(), path);
        made.pop_back();
        for (const auto& other : made) fs::remove(other);
        return recycled;
    }

    bool isUndoneInHistory(const FileOperationRecord& record) const
    {
        for (const auto& stored : history.loadAll())
            if (stored.id == record.id) return stored.isUndone;
        ADD_FAILURE() << "record not in the history";
        return false;
    }
};

TEST_F(UndoOperationServiceTest, AMoveComesBackAroundAMissingItemAndIsMarkedUndone)
{
    makeTree(work, {{"from/a.txt", "a"}, {"from/b.txt", "b"}, {"from/c.txt", "c"}, {"into/", "/"}});
    const auto record = performed(
        FileOperationKind::move,
        {{"from/a.txt", "into/a.txt"}, {"from/b.txt", "into/b.txt"}, {"from/c.txt", "into/c.txt"}}, work / "into");
    fs::remove(work / "into/a.txt");

    const auto report = service.undo(record);
    EXPECT_EQ(report.recordId, record.id);
    EXPECT_EQ(report.restoredCount, 2);
    ASSERT_EQ(report.failures.size(), 1u);
    EXPECT_EQ(report.failures[0].sourcePath, (work / "into/a.txt").native());
    EXPECT_EQ(report.failures[0].error, QuorvexError::sourceNotFound((work / "into/a.txt").native()));
    EXPECT_EQ(readFile(work / "from/b.txt"), "b");
    EXPECT_EQ(readFile(work / "from/c.txt"), "c");
    EXPECT_TRUE(isUndoneInHistory(record));
    EXPECT_EQ(errorOf([&] { (void)service.undoLatest(); }), QuorvexError::nothingToUndo());
}

TEST_F(UndoOperationServiceTest, AnOccupiedFormerPlaceKeepsTheItemWhereItIs)
{
    makeTree(work, {{"from/a.txt", "mine"}, {"into/", "/"}});
    const auto record = performed(FileOperationKind::move, {{"from/a.txt", "into/a.txt"}}, work / "into");
    writeFile(work / "from/a.txt", "someone else's");

    const auto report = service.undoLatest();
    EXPECT_EQ(report.restoredCount, 0);
    ASSERT_EQ(report.failures.size(), 1u);
    EXPECT_EQ(report.failures[0].error, QuorvexError::undoDestinationOccupied((work / "from/a.txt").native()));
    EXPECT_EQ(readFile(work / "from/a.txt"), "someone else's");
    EXPECT_EQ(readFile(work / "into/a.txt"), "mine");
    // Nothing came back, so the record is still offered.
    EXPECT_FALSE(isUndoneInHistory(record));
    EXPECT_EQ(history.latestUndoable()->id, record.id);
}

TEST_F(UndoOperationServiceTest, MissingFormerFoldersAreMadeAgain)
{
    makeTree(work, {{"x/y/z/f.txt", "f"}});
    const auto record = performed(FileOperationKind::move, {{"x/y/z/f.txt", "f.txt"}}, work);
    fs::remove_all(work / "x");
    EXPECT_TRUE(service.undo(record).isFullSuccess());
    EXPECT_EQ(readFile(work / "x/y/z/f.txt"), "f");
}

TEST_F(UndoOperationServiceTest, OnlyUndoableRecordsAreTaken)
{
    makeTree(work, {{"a.txt", "a"}});
    const auto path = (work / "a.txt").native();
    FileOperationRecord undone(FileOperationKind::move, {MovedItemPair(path, path + ".moved")}, work.native());
    undone.isUndone = true;
    const FileOperationRecord copy(FileOperationKind::copy, {MovedItemPair(path, path + ".copy")}, work.native());
    const FileOperationRecord empty(FileOperationKind::organizeFolder, {}, work.native());
    for (const auto& record : {undone, copy, empty})
        EXPECT_EQ(errorOf([&] { (void)service.undo(record); }), QuorvexError::nothingToUndo());
    EXPECT_EQ(errorOf([&] { (void)service.undoLatest(); }), QuorvexError::nothingToUndo());
}

TEST_F(UndoOperationServiceTest, AnOrganizeUndoRemovesOnlyTheFoldersItMadeOnceEmptied)
{
    makeTree(work,
             {{"a.jpg", "a"}, {"b.pdf", "b"}, {"c.txt", "c"}, {"d.docx", "d"}, {"e.mp4", "e"}, {"Documents/", "/"}});
    // The organizer records each folder it makes, and which folder it was.
    std::vector<MovedItemPair> pairs;
    for (const auto* made : {"Images", "PDFs", "Text", "Videos"}) {
        fs::create_directory(work / made);
        struct stat status {};
        ASSERT_EQ(::stat((work / made).c_str(), &status), 0);
        auto& marker = pairs.emplace_back((work / made).native(), (work / made).native());
        marker.identity = RecordedIdentity{status.st_dev, status.st_ino};
    }
    for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{{"a.jpg", "Images/a.jpg"},
                                                                                   {"b.pdf", "PDFs/b.pdf"},
                                                                                   {"c.txt", "Text/c.txt"},
                                                                                   {"d.docx", "Documents/d.docx"},
                                                                                   {"e.mp4", "Videos/e.mp4"}}) {
        fs::rename(work / from, work / to);
        pairs.emplace_back((work / from).native(), (work / to).native());
    }
    const FileOperationRecord record(FileOperationKind::organizeFolder, std::move(pairs), work.native());
    history.append(record, 50);
    writeFile(work / "Images/.DS_Store", "");
    writeFile(work / "PDFs/later.pdf", "the user's");
    // The user renamed one it made and put a folder of their own in its place.
    fs::rename(work / "Videos", work / "Clips");
    fs::create_directory(work / "Videos");
    fs::rename(work / "Clips/e.mp4", work / "Videos/e.mp4");

    const auto report = service.undo(record);
    EXPECT_EQ(report.restoredCount, 5);
    // Emptied folders it made go, with or without the file browser's leftover in them; one that
    // still holds something stays, and so do the user's own folders, empty or not, whatever names
    // the categories had.
    EXPECT_FALSE(fs::exists(work / "Images"));
    EXPECT_FALSE(fs::exists(work / "Text"));
    EXPECT_EQ(readFile(work / "PDFs/later.pdf"), "the user's");
    EXPECT_TRUE(fs::is_directory(work / "Documents"));
    EXPECT_TRUE(fs::is_directory(work / "Videos"));
    EXPECT_TRUE(fs::is_directory(work / "Clips"));
    EXPECT_EQ(readFile(work / "e.mp4"), "e");
}

TEST_F(UndoOperationServiceTest, AnOrganizeRecordedWithoutItsFoldersRemovesNone)
{
    makeTree(work, {{"a.jpg", "a"}});
    const auto record = performed(FileOperationKind::organizeFolder, {{"a.jpg", "Images/a.jpg"}}, work);
    EXPECT_EQ(service.undo(record).restoredCount, 1);
    EXPECT_EQ(readFile(work / "a.jpg"), "a");
    EXPECT_TRUE(fs::is_directory(work / "Images"));
}

TEST_F(UndoOperationServiceTest, AnOrganizedFolderLeftEmptyIsNeverRemoved)
{
    const auto organized = work / "organized";
    makeTree(work, {{"organized/a.jpg", "a"}});
    const FileOperationRecord record(
        FileOperationKind::organizeFolder,
        {MovedItemPair((work / "elsewhere/a.jpg").native(), (organized / "a.jpg").native())}, organized.native());
    EXPECT_EQ(service.undo(record).restoredCount, 1);
    EXPECT_EQ(readFile(work / "elsewhere/a.jpg"), "a");
    EXPECT_TRUE(fs::is_directory(organized));
}

TEST_F(UndoOperationServiceTest, ABatchRenameSwapAndACaseChangeComeBackThroughHiddenNames)
{
    makeTree(work, {{"a.txt", "first"}, {"b.txt", "second"}, {"photo.JPG", "photo"}, {"keep.txt", "keep"}});
    const auto before = treeOf(work);
    const auto record = renamed({{"a.txt", "b.txt"}, {"b.txt", "a.txt"}, {"photo.JPG", "photo.jpg"}});
    ASSERT_EQ(readFile(work / "a.txt"), "second");

    const auto report = service.undo(record);
    EXPECT_EQ(report.restoredCount, 3);
    EXPECT_TRUE(report.isFullSuccess());
    EXPECT_EQ(treeOf(work), before);  // no hidden name left behind
    EXPECT_TRUE(isUndoneInHistory(record));
}

TEST_F(UndoOperationServiceTest, ABatchRenameItemWhoseFormerNameWasTakenKeepsItsName)
{
    makeTree(work, {{"a.txt", "a"}, {"b.txt", "b"}});
    const auto record = renamed({{"a.txt", "a-renamed.txt"}, {"b.txt", "b-renamed.txt"}});
    writeFile(work / "a.txt", "a newcomer");
    fs::remove(work / "b-renamed.txt");

    const auto report = service.undo(record);
    EXPECT_EQ(report.restoredCount, 0);
    ASSERT_EQ(report.failures.size(), 2u);
    // Reverse order: the last renamed item first.
    EXPECT_EQ(report.failures[0].error, QuorvexError::sourceNotFound((work / "b-renamed.txt").native()));
    EXPECT_EQ(report.failures[1].error, QuorvexError::undoDestinationOccupied((work / "a.txt").native()));
    EXPECT_EQ(readFile(work / "a-renamed.txt"), "a");
    EXPECT_EQ(readFile(work / "a.txt"), "a newcomer");
    EXPECT_FALSE(isUndoneInHistory(record));
}

TEST_F(UndoOperationServiceTest, AFormerNameStillHeldAfterStagingFallsBackToTheCurrentName)
{
    // A chain a -> b, b -> c: b's former name is free only once a leaves it, which a newcomer at
    // a.txt prevents.
    makeTree(work, {{"a.txt", "a"}, {"b.txt", "b"}});
    const auto record = renamed({{"a.txt", "b.txt"}, {"b.txt", "c.txt"}});
    writeFile(work / "a.txt", "a newcomer");
    const auto before = treeOf(work);

    const auto report = service.undo(record);
    EXPECT_EQ(report.restoredCount, 0);
    ASSERT_EQ(report.failures.size(), 2u);
    EXPECT_EQ(report.failures[0].error, QuorvexError::undoDestinationOccupied((work / "a.txt").native()));
    EXPECT_EQ(report.failures[1].sourcePath, (work / "c.txt").native());
    EXPECT_EQ(report.failures[1].error, QuorvexError::undoDestinationOccupied((work / "b.txt").native()));
    EXPECT_EQ(treeOf(work), before);  // every item under its current name, no hidden one left
}

// A file the user put at a renamed item's name since (the renamed one moved elsewhere) is not
// taken for it: the undo leaves it alone, and a record from before identities were kept is undone
// as it stands.
TEST_F(UndoOperationServiceTest, ABatchRenameItemReplacedSinceByAnotherIsLeftAlone)
{
    makeTree(work, {{"a.txt", "a"}, {"b.txt", "b"}});
    const BatchRenameService renamer{bookmarks, history};
    const auto result = renamer.execute({work / "a.txt", work / "b.txt"}, BatchRenameOptions({.suffix = "-1"}));
    ASSERT_TRUE(result.record);
    fs::rename(work / "a-1.txt", folder / "kept elsewhere.txt");
    writeFile(work / "a-1.txt", "a newcomer");

    const auto report = service.undo(*result.record);
    EXPECT_EQ(report.restoredCount, 1);
    ASSERT_NO_FATAL_FAILURE(expectOneChangedSince(report));
    EXPECT_EQ(report.failures[0].sourcePath, (work / "a-1.txt").native());
    EXPECT_EQ(treeOf(work), (std::map<std::string, std::string>{{"a-1.txt", "file a newcomer"}, {"b.txt", "file b"}}));

    auto recordedBefore = renamed({{"b.txt", "c.txt"}});
    ASSERT_FALSE(recordedBefore.pairs[0].identity);
    EXPECT_EQ(service.undo(recordedBefore).restoredCount, 1);
    EXPECT_EQ(readFile(work / "b.txt"), "b");
}

// A file system hands a freed inode to the next new file: the user's new file under the name an
// operation gave is told from the item it moved by its birth time (else its change time and
// size), and stays where it is, whatever the kind of the record.
TEST_F(UndoOperationServiceTest, ANewFileOnTheRecycledInodeOfAMovedItemIsLeftAlone)
{
    for (const auto kind :
         {FileOperationKind::batchRename, FileOperationKind::move, FileOperationKind::organizeFolder}) {
        SCOPED_TRACE(std::string(rawValue(kind)));
        fs::remove_all(work);
        makeTree(work, {{"a.txt", "mine"}});
        fs::rename(work / "a.txt", work / "new_a.txt");
        MovedItemPair pair((work / "a.txt").native(), (work / "new_a.txt").native());
        // As the operation records it, once the item has its new place.
        pair.identity = ItemRelocation::identityAt(AT_FDCWD, pair.destinationPath);
        ASSERT_TRUE(pair.identity);
        fs::remove(work / "new_a.txt");
        writeFile(work / "new_a.txt", "the user's new file");
        // The inode handed out again, as ext4 does.
        const auto newcomer = ItemRelocation::identityAt(AT_FDCWD, pair.destinationPath);
        pair.identity->device = newcomer->device;
        pair.identity->inode = newcomer->inode;
        FileOperationRecord record(kind, {pair}, work.native());
        history.append(record, 50);

        const auto report = service.undo(record);
        EXPECT_EQ(report.restoredCount, 0);
        ASSERT_NO_FATAL_FAILURE(expectOneChangedSince(report));
        EXPECT_EQ(treeOf(work), (std::map<std::string, std::string>{{"new_a.txt", "file the user's new file"}}));
        EXPECT_FALSE(isUndoneInHistory(record));

        // A record from before birth and change times were kept knows the place alone: as before.
        record.pairs[0].identity = record.pairs[0].identity->placeOnly();
        EXPECT_EQ(service.undo(record).restoredCount, 1);
        EXPECT_EQ(readFile(work / "a.txt"), "the user's new file");
    }
}

// A paste records each item as it left it at the destination: a file or folder the user puts
// under that name since, even on the freed inode, stays where it is at the undo, while the rest
// of the paste comes back. Pastes through the transfer engine and through the move service alike.
TEST_F(UndoOperationServiceTest, AnItemReplacedSinceAPasteIsLeftAloneByItsUndo)
{
    const HighSpeedTransferEngine engine{CutClipboardService(container), history, bookmarks};
    const FileMoveService mover{CutClipboardService(container), history, bookmarks};
    const auto pasted = [&](bool byEngine, TransferOperationMode mode, const std::vector<fs::path>& items) {
        if (!byEngine) return mover.moveItems(items, work / "into", ConflictResolutionStrategy::skip).record;
        TransferControlHandle control(false);
        return engine
            .execute({.sourceURLs = items, .destinationDirectory = work / "into", .mode = mode}, control, {}, {})
            .record;
    };
    for (const bool byEngine : {true, false})
        for (const bool isFolder : {false, true}) {
            SCOPED_TRACE(std::string(byEngine ? "the transfer engine" : "the move service") +
                         (isFolder ? ", a folder" : ", a file"));
            fs::remove_all(work);
            history.clearAll();
            const std::string name = isFolder ? "F" : "a.txt";
            makeTree(work,
                     {{isFolder ? "from/F/inside.txt" : "from/a.txt", "mine"}, {"from/b.txt", "b"}, {"into/", "/"}});
            const auto record =
                pasted(byEngine, TransferOperationMode::cut, {work / "from" / name, work / "from/b.txt"});
            ASSERT_TRUE(record);
            ASSERT_EQ(history.loadAll().front().pairs, record->pairs);
            const auto& pair = *std::find_if(record->pairs.begin(), record->pairs.end(),
                                             [&](const MovedItemPair& each) { return each.fileName() == name; });
            EXPECT_TRUE(pair.identity);
            // A folder's change time and size follow its contents.
            if (pair.identity) {
                EXPECT_EQ(pair.identity->changeTime.has_value(), !isFolder);
            }
            const bool recycled = replacedOnItsInode(work / "into" / name, isFolder);
            // Without a birth time only a file's change time and size tell it from the old one.
            if (recycled && isFolder && pair.identity && !pair.identity->birthTime) continue;

            const auto report = service.undo(history.loadAll().front());
            EXPECT_EQ(report.restoredCount, 1);
            ASSERT_NO_FATAL_FAILURE(expectOneChangedSince(report));
            EXPECT_EQ(report.failures[0].sourcePath, (work / "into" / name).native());
            EXPECT_EQ(treeOf(work), (std::map<std::string, std::string>{
                                        {"from", "folder"},
                                        {"from/b.txt", "file b"},
                                        {"into", "folder"},
                                        {"into/" + name, isFolder ? "folder" : "file the user's new file"}}))
                << (recycled ? "on the freed inode" : "on another inode");
        }

    // A copy's record is history only: its undo never removes a copy, nor what replaced one.
    fs::remove_all(work);
    makeTree(work, {{"from/a.txt", "mine"}, {"into/", "/"}});
    const auto copied = pasted(true, TransferOperationMode::copy, {work / "from/a.txt"});
    ASSERT_TRUE(copied);
    EXPECT_EQ(errorOf([&] { (void)service.undo(*copied); }), QuorvexError::nothingToUndo());
    EXPECT_EQ(treeOf(work),
              (std::map<std::string, std::string>{
                  {"from", "folder"}, {"from/a.txt", "file mine"}, {"into", "folder"}, {"into/a.txt", "file mine"}}));
}

// A second process undoes a batch rename and is killed after its n-th rename; the next start
// puts every item under a hidden name back, and marks the record undone when items came back.
TEST_F(UndoOperationServiceTest, AnUndoKilledMidwayIsRecoveredAtTheNextStart)
{
    using Tree = std::map<std::string, std::string>;
    const Tree original{{"1", "file 1"}, {"2", "file 2"}, {"3", "file 3"}};
    const Tree shifted{{"2", "file 1"}, {"3", "file 2"}, {"4", "file 3"}};
    // Three items leave their names (renames 1-3), then take their former ones (4-6).
    struct Cut {
        std::string title;
        int killedAfter;
        Tree after;
        bool undone;
    };
    const Cut cuts[] = {
        {"in the first phase: back to the renamed names", 2, shifted, false},
        {"in the second phase: on to the former names", 4, original, true},
        {"before the record was marked", 6, original, true},
    };
    for (const auto& cut : cuts) {
        SCOPED_TRACE(cut.title);
        fs::remove_all(work);
        makeTree(work, {{"1", "1"}, {"2", "2"}, {"3", "3"}});
        const auto record = renamed({{"3", "4"}, {"2", "3"}, {"1", "2"}});
        ASSERT_EQ(testing::runKilledAfterRenames(cut.killedAfter, [&] { (void)service.undo(record); }), 0);

        const UndoOperationService nextStart{history, bookmarks};
        EXPECT_EQ(treeOf(work), cut.after);
        EXPECT_EQ(isUndoneInHistory(record), cut.undone);
        for (const auto& entry : fs::directory_iterator(container.rootDirectory))
            EXPECT_FALSE(entry.path().filename().string().starts_with("renames-")) << entry.path();
    }
}

// Both names of an item taken between the phases: it goes back beside its name under the first
// free numbered one, the failure says where, and nothing is left hidden, now or at the next start.
TEST_F(UndoOperationServiceTest, AnItemWhoseNamesAreBothTakenBetweenThePhasesTakesAFreeNameBesideIt)
{
    makeTree(work, {{"a.txt", "mine"}});
    const auto record = renamed({{"a.txt", "b.txt"}});
    const ScopedTestSeam meanwhile(RenameJournal::afterEachRename, [&] {
        if (fs::exists(work / "a.txt")) return;
        writeFile(work / "a.txt", "theirs");
        writeFile(work / "b.txt", "theirs too");
    });
    const auto report = service.undo(record);
    EXPECT_EQ(report.restoredCount, 0);
    ASSERT_EQ(report.failures.size(), 1u);
    EXPECT_EQ(report.failures[0].error,
              QuorvexError::itemKeptAs((work / "b.txt").native(), (work / "b (2).txt").native()));
    const std::map<std::string, std::string> expected{
        {"a.txt", "file theirs"}, {"b.txt", "file theirs too"}, {"b (2).txt", "file mine"}};
    EXPECT_EQ(treeOf(work), expected);
    for (const auto& entry : fs::directory_iterator(container.rootDirectory))
        EXPECT_FALSE(entry.path().filename().string().starts_with("renames-")) << entry.path();

    const UndoOperationService nextStart{history, bookmarks};
    EXPECT_EQ(treeOf(work), expected);
}

// A batch rename records the item's whole identity once it has its new name, also where the next
// start records a run that was killed: a file the user makes later under that name, on the same
// inode handed out again, is left alone by the undo.
TEST_F(UndoOperationServiceTest, TheUndoOfABatchRenameLeavesAFileOnTheRecycledInodeAlone)
{
    const BatchRenameOptions toNew({.findText = "a", .replaceText = "new_a"});
    for (const bool killed : {false, true}) {
        SCOPED_TRACE(killed ? "recorded at the next start after a kill" : "recorded by the run");
        // Another program making files meanwhile may take the freed inode first: the case is
        // made again until the user's new file gets it.
        std::vector<FileOperationRecord> records;
        bool recycled = false;
        for (int attempt = 0; attempt < 10 && !recycled; ++attempt) {
            fs::remove_all(work);
            history.clearAll();
            makeTree(work, {{"a.txt", "mine"}});
            const std::vector<fs::path> urls{work / "a.txt"};
            if (killed) {
                ASSERT_EQ(testing::runKilledAfterRenames(
                              1, [&] { (void)BatchRenameService(bookmarks, history).execute(urls, toNew); }),
                          0);
            } else {
                ASSERT_TRUE(BatchRenameService(bookmarks, history).execute(urls, toNew).record);
            }
            const BatchRenameService nextStart{bookmarks, history};
            records = history.loadAll();
            ASSERT_EQ(records.size(), 1u);
            ASSERT_EQ(readFile(work / "new_a.txt"), "mine");
            recycled = replacedOnItsInode(work / "new_a.txt", false);
        }
        if (!recycled) QUORVEX_CANNOT_RUN_HERE("this file system does not hand out a freed inode again");

        const auto report = service.undo(records.front());
        EXPECT_EQ(report.restoredCount, 0);
        ASSERT_NO_FATAL_FAILURE(expectOneChangedSince(report));
        EXPECT_EQ(treeOf(work), (std::map<std::string, std::string>{{"new_a.txt", "file the user's new file"}}));
    }
}

TEST_F(UndoOperationServiceTest, ABatchRenameOfFoldersComesBackWithoutTheNoReplaceRename)
{
    makeTree(work, {{"a/inside.txt", "a"}, {"b/inside.txt", "b"}, {"Photos/p.jpg", "p"}});
    const auto before = treeOf(work);
    const auto record = renamed({{"a", "b"}, {"b", "a"}, {"Photos", "photos"}});
    const FileMove::ScopedWithoutNoReplaceRename withoutFlag;
    const auto report = service.undo(record);
    EXPECT_EQ(report.restoredCount, 3);
    EXPECT_TRUE(report.isFullSuccess());
    EXPECT_EQ(treeOf(work), before);
}

TEST_F(UndoOperationServiceTest, NoCrossVolumePlanForRenamesOrganizingOrMovesWithinOneVolume)
{
    makeTree(work, {{"a.txt", "a"}, {"b.txt", "b"}, {"c.txt", "c"}, {"into/", "/"}});
    const auto rename = renamed({{"a.txt", "a2.txt"}});
    const auto organize = performed(FileOperationKind::organizeFolder, {{"b.txt", "Text/b.txt"}}, work);
    const auto move = performed(FileOperationKind::move, {{"c.txt", "into/c.txt"}}, work / "into");
    for (const auto& record : {rename, organize, move})
        EXPECT_EQ(service.crossVolumeHighSpeedPlan(record), std::nullopt);
}

TEST_F(UndoOperationServiceTest, ACrossVolumePlanListsTheLastMovedItemFirst)
{
    std::string whyNot;
    const auto other = testing::BindMount::make(folder / "other-disk", work / "external", whyNot);
    if (!other) QUORVEX_CANNOT_RUN_HERE(whyNot);
    makeTree(work, {{"external/a.txt", "a"}, {"external/b.txt", "b"}, {"home/", "/"}});
    // Items moved from the other mount into home (a copy there, as across disks).
    std::vector<MovedItemPair> pairs;
    for (const auto* name : {"a.txt", "b.txt"}) {
        fs::copy_file(work / "external" / name, work / "home" / name);
        fs::remove(work / "external" / name);
        pairs.emplace_back((work / "external" / name).native(), (work / "home" / name).native());
    }
    const FileOperationRecord record(FileOperationKind::move, pairs, (work / "home").native());

    const auto plan = service.crossVolumeHighSpeedPlan(record);
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->recordId, record.id);
    EXPECT_EQ(plan->sourceURLs, (std::vector<fs::path>{work / "home/b.txt", work / "home/a.txt"}));
    EXPECT_EQ(plan->primaryDestinationDirectory, work / "external");
    EXPECT_EQ(plan->explicitDestinationDirectoriesBySourcePath.at((work / "home/a.txt").native()), work / "external");

    // An item another has replaced since is not planned either: the in-place undo reports it.
    auto replacedSince = record;
    replacedSince.pairs[1].identity = ItemRelocation::identityAt(AT_FDCWD, replacedSince.pairs[1].destinationPath);
    ASSERT_TRUE(replacedSince.pairs[1].identity);
    auto& another = *replacedSince.pairs[1].identity;
    if (another.birthTime) ++*another.birthTime;
    else ++*another.size;
    EXPECT_EQ(service.crossVolumeHighSpeedPlan(replacedSince), std::nullopt);
    replacedSince.pairs[1].identity = ItemRelocation::identityAt(AT_FDCWD, replacedSince.pairs[1].destinationPath);
    EXPECT_TRUE(service.crossVolumeHighSpeedPlan(replacedSince));

    // An item renamed on a conflict is not planned.
    auto renamedOnConflict = record;
    fs::rename(work / "home/a.txt", work / "home/a (2).txt");
    renamedOnConflict.pairs[0].destinationPath = (work / "home/a (2).txt").native();
    EXPECT_EQ(service.crossVolumeHighSpeedPlan(renamedOnConflict), std::nullopt);

    // The in-place undo copies across instead.
    const auto report = service.undo(renamedOnConflict);
    EXPECT_EQ(report.restoredCount, 2);
    EXPECT_EQ(readFile(work / "external/a.txt"), "a");
    EXPECT_EQ(readFile(work / "external/b.txt"), "b");
    EXPECT_FALSE(fs::exists(work / "home/a (2).txt"));
}

}  // namespace
}  // namespace quorvex
