#include "core/base/TestSeam.hpp"
#include "core/services/MoveJournal.hpp"

#include "core/services/FinderQuickUtilitiesService.hpp"
#include "core/services/FolderOrganizerService.hpp"
#include "core/services/ItemRelocation.hpp"
#include "core/services/JournalFile.hpp"
#include "core/services/UndoOperationService.hpp"
#include "tests/support/ChannelTestSupport.hpp"
#include "tests/support/FileServiceFixture.hpp"
#include "tests/support/MachineLimits.hpp"
#include "tests/support/TestVolumes.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using testing::treeOf;

using Tree = std::map<std::string, std::string>;

// How a journal left by a killed run is damaged before the next start.
enum class Damage { none, cutAtAStep, headerByte, stepByte };

const char* nameOf(Damage damage)
{
    switch (damage) {
    case Damage::none: return "intact journal";
    case Damage::cutAtAStep: return "journal cut where a step begins";
    case Damage::headerByte: return "one byte of the journal's header changed";
    case Damage::stepByte: return "one byte of a step changed";
    }
    return "";
}

// Where each frame of a journal begins: the header's two copies, then one a step.
std::vector<std::size_t> frameStarts(const std::string& text)
{
    std::vector<std::size_t> starts;
    for (auto at = text.find("\x1EQRJ"); at != std::string::npos; at = text.find("\x1EQRJ", at + 1))
        starts.push_back(at);
    return starts;
}

class MoveJournalTest : public testing::FileServiceFixture {
protected:
    // The file contents of a tree, each once: every test file holds its own path, so a file seen
    // twice or lost shows as a different list.
    static std::vector<std::string> contentsOf(const Tree& tree)
    {
        std::vector<std::string> contents;
        for (const auto& [path, what] : tree)
            if (what.starts_with("file ")) contents.push_back(what);
        std::sort(contents.begin(), contents.end());
        return contents;
    }

    // Every file of the original tree (as treeOf saw it) is in `root` under a visible name,
    // byte-identical, once.
    static void expectEveryFileOnceAndVisible(const fs::path& root, const Tree& original)
    {
        const auto now = treeOf(root);
        for (const auto& [path, what] : now)
            EXPECT_FALSE(fs::path(path).filename().string().starts_with('.')) << "hidden: " << path;
        EXPECT_EQ(contentsOf(now), contentsOf(original));
    }

    std::vector<fs::path> journalsLeft() const
    {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(container.historyFileURL().parent_path()))
            if (entry.path().filename().string().starts_with("moves-")) found.push_back(entry.path());
        return found;
    }

    static bool isKeptAside(const fs::path& journal)
    {
        return journal.filename().string().find(".damaged") != std::string::npos;
    }

    // Damages the journal a killed run left; `seed` picks the step.
    void damage(Damage how, int seed) const
    {
        if (how == Damage::none) return;
        auto journals = journalsLeft();
        std::erase_if(journals, [](const fs::path& file) { return file.extension() != ".journal"; });
        ASSERT_EQ(journals.size(), 1u);
        const auto& file = journals.front();
        auto text = testing::readFile(file);
        const auto starts = frameStarts(text);
        ASSERT_GE(starts.size(), 2u);
        const auto steps = starts.size() - 2;
        const auto step = steps == 0 ? std::string::npos : starts[2 + static_cast<std::size_t>(seed) % steps];
        switch (how) {
        case Damage::none: break;
        case Damage::cutAtAStep:
            if (step != std::string::npos) text.resize(step);
            break;
        case Damage::headerByte: text[starts[0] + 20] ^= 0x01; break;
        case Damage::stepByte:
            if (step != std::string::npos) text[step + 20] ^= 0x01;
            break;
        }
        testing::writeFile(file, text);
    }

    // Runs `operation` in a child that ends right after its `steps`-th journalled step, as a
    // kill would leave it. True when it was cut short there (false: it finished before).
    static bool killedAfter(int steps, const std::function<void()>& operation)
    {
        testing::ForkedChild child([&] {
            int done = 0;
            const ScopedTestSeam killed(MoveJournal::afterEachStep, [&] {
                if (++done == steps) ::_exit(0);
            });
            operation();
            return 1;
        });
        return child.wait() == 0;
    }

    // A run cut short after each change it makes in turn (right after a move, before anything
    // else is written), its journal damaged as told, then the next start: every file stays
    // visible once; while the journal's steps are whole (a changed header byte costs nothing, the
    // header is written twice) the history holds every move, so that undoing what it holds brings
    // the tree back.
    void expectRecoveredAtEveryStep(const Tree& original, const std::function<void()>& operation)
    {
        for (const auto how : {Damage::none, Damage::headerByte, Damage::cutAtAStep, Damage::stepByte}) {
            bool finished = false;
            for (int steps = 1; !finished; ++steps) {
                SCOPED_TRACE(std::string(nameOf(how)) + ", killed after step " + std::to_string(steps));
                fs::remove_all(work);
                fs::create_directories(work);
                makeTree(work, original);
                const auto before = treeOf(work);
                history.clearAll();
                for (const auto& left : journalsLeft()) fs::remove(left);
                finished = !killedAfter(steps, operation);
                ASSERT_LT(steps, 100);
                if (finished) break;
                damage(how, steps);

                const UndoOperationService nextStart{history, bookmarks};
                expectEveryFileOnceAndVisible(work, before);
                for (const auto& left : journalsLeft()) EXPECT_TRUE(how != Damage::none && isKeptAside(left)) << left;
                // A changed byte spoils its frame: the journal is kept aside, never deleted.
                if (how == Damage::headerByte || how == Damage::stepByte) {
                    EXPECT_EQ(journalsLeft().size(), 1u);
                }

                // A run killed before its first item moved has nothing to record, and the folder
                // it made is gone again.
                if (const auto undoable = history.latestUndoable()) (void)nextStart.undo(*undoable);
                if (how == Damage::none || how == Damage::headerByte) {
                    EXPECT_EQ(treeOf(work), before);
                } else {
                    expectEveryFileOnceAndVisible(work, before);
                }
            }
        }
    }
};

// A name with a tab, a line feed, a backslash and a byte that is no UTF-8 among them: the
// journal's lines must carry any name.
const Tree nested{{"a/one.txt", "a/one"},
                  {"a/b/two.txt", "a/b/two"},
                  {"a/b/c/three.txt", "a/b/c/three"},
                  {"d/four.txt", "d/four"},
                  {"d/e/five.txt", "d/e/five"},
                  {"six.txt", "six"},
                  {"d/e/f/one.txt", "d/e/f/one"},
                  {"d/e/tab\tline\nback\\slash \xff.txt", "odd"}};

TEST_F(MoveJournalTest, AFlattenKilledAtAnyStepIsRecordedAtTheNextStart)
{
    const FinderQuickUtilitiesService service{bookmarks, history};
    expectRecoveredAtEveryStep(nested, [&] { (void)service.flattenFolder(work); });
}

TEST_F(MoveJournalTest, AGroupingKilledAtAnyStepIsRecordedAtTheNextStart)
{
    const FinderQuickUtilitiesService service{bookmarks, history};
    expectRecoveredAtEveryStep({{"a.txt", "a"}, {"b.txt", "b"}, {"c/d.txt", "c/d"}, {"e.txt", "e"}}, [&] {
        (void)service.groupItemsIntoNewFolder({work / "a.txt", work / "b.txt", work / "c", work / "e.txt"}, "Bundle");
    });
}

TEST_F(MoveJournalTest, AnOrganizeKilledAtAnyStepIsRecordedAtTheNextStart)
{
    const FolderOrganizerService service{bookmarks, history};
    const auto resolver = [](OrganizeFileCategory) { return std::string("Other"); };
    expectRecoveredAtEveryStep(
        {{"a.jpg", "a"}, {"b.pdf", "b"}, {"c.jpg", "c"}, {"d.txt", "d"}, {"PDF/b.pdf", "an earlier b"}}, [&] {
            (void)service.execute(
                service.buildPlan(work, FolderOrganizeOptions(FolderOrganizeMode::byExtension, false), resolver));
        });
}

// The undo of a flatten and of an organize cut short: the next start leaves a record of what is
// still to undo (or marks it undone when nothing is), whatever the journal's state, and no file is
// lost or doubled.
TEST_F(MoveJournalTest, AnUndoKilledAtAnyStepLeavesEveryFileOnceAndTheHistoryTellsIt)
{
    const FinderQuickUtilitiesService quickUtilities{bookmarks, history};
    const FolderOrganizerService organizer{bookmarks, history};
    const auto resolver = [](OrganizeFileCategory) { return std::string("Other"); };
    struct Case {
        const char* kind;
        Tree original;
        std::function<FileOperationRecord()> perform;
    };
    const Case cases[] = {
        {"flatten", nested, [&] { return *quickUtilities.flattenFolder(work).record; }},
        {"organize",
         {{"a.jpg", "a"}, {"b.pdf", "b"}, {"c.jpg", "c"}, {"d.txt", "d"}},
         [&] {
             return *organizer
                         .execute(organizer.buildPlan(
                             work, FolderOrganizeOptions(FolderOrganizeMode::byExtension, false), resolver))
                         .record;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        for (const auto how : {Damage::none, Damage::headerByte}) {
            for (int steps = 1;; ++steps) {
                SCOPED_TRACE(std::string(nameOf(how)) + ", killed after step " + std::to_string(steps));
                fs::remove_all(work);
                fs::create_directories(work);
                makeTree(work, c.original);
                const auto before = treeOf(work);
                history.clearAll();
                for (const auto& left : journalsLeft()) fs::remove(left);
                const auto record = c.perform();
                const UndoOperationService undo{history, bookmarks};
                if (!killedAfter(steps, [&] { (void)undo.undo(record); })) break;
                ASSERT_LT(steps, 100);
                damage(how, steps);

                const UndoOperationService nextStart{history, bookmarks};
                expectEveryFileOnceAndVisible(work, before);
                const auto stored = history.loadAll();
                ASSERT_EQ(stored.size(), 1u);
                // Undone only once nothing is left to undo; else it holds what is (every item
                // when the kill came after a folder made again, before an item moved), and a
                // second undo finishes the job.
                EXPECT_EQ(stored.front().isUndone, treeOf(work) == before);
                if (!stored.front().isUndone) {
                    EXPECT_LE(stored.front().itemCount(), record.itemCount());
                    const auto second = nextStart.undo(stored.front());
                    EXPECT_TRUE(second.isFullSuccess());
                }
                EXPECT_EQ(treeOf(work), before);
            }
        }
    }
}

// An organize killed midway on a volume that is unplugged at the next start (its mount point left
// empty): the journal stays and nothing is recorded; once the volume is back, the history holds
// what moved, and undoing it brings the tree back.
TEST_F(MoveJournalTest, AJournalWhoseFolderIsMissingStaysUntilItIsBack)
{
    std::string whyNot;
    const auto backing = folder / "backing";
    auto mounted = testing::BindMount::make(backing, work, whyNot);
    if (!mounted) {
        QUORVEX_CANNOT_RUN_HERE(whyNot);
    }
    const FolderOrganizerService organizer{bookmarks, history};
    const auto resolver = [](OrganizeFileCategory) { return std::string("Other"); };
    // A folder on the volume: its root is never organized.
    const auto organized = work / "photos";
    makeTree(organized, {{"a.jpg", "a"}, {"b.pdf", "b"}, {"c.jpg", "c"}, {"d.txt", "d"}});
    const auto before = treeOf(work);
    ASSERT_TRUE(killedAfter(4, [&] {
        (void)organizer.execute(
            organizer.buildPlan(organized, FolderOrganizeOptions(FolderOrganizeMode::byExtension, false), resolver));
    }));

    mounted.reset();
    for (int start = 0; start < 2; ++start) {
        const UndoOperationService nextStart{history, bookmarks};
        EXPECT_EQ(journalsLeft().size(), 1u);
        EXPECT_FALSE(isKeptAside(journalsLeft().front()));
        EXPECT_TRUE(history.loadAll().empty());
    }
    mounted = testing::BindMount::make(backing, work, whyNot);
    ASSERT_TRUE(mounted) << whyNot;
    const UndoOperationService nextStart{history, bookmarks};
    EXPECT_TRUE(journalsLeft().empty());
    const auto undoable = history.latestUndoable();
    ASSERT_TRUE(undoable);
    EXPECT_TRUE(nextStart.undo(*undoable).isFullSuccess());
    EXPECT_EQ(treeOf(work), before);
    mounted.reset();
}

// Where a volume has neither the no-replace rename nor hard links, a run claims an item's new name
// with an empty file and then moves the item onto it (FileMove); a kill between the two leaves that
// file. The next start removes it only when it is the run's own: empty, with the run's date, at the
// place the journal names, while the item is still where it was. A user's file never goes.
TEST_F(MoveJournalTest, AfterAKillOnlyTheRunsOwnClaimOfANameIsRemoved)
{
    const struct {
        const char* name;
        bool runsDate;
        std::string contents;
        bool itemLeft;
        bool removed;
    } cases[] = {
        {"the run's claim, its item not moved yet", true, "", true, true},
        {"an empty file of another date", false, "", true, false},
        {"the run's date, not empty", true, "mine", true, false},
        {"the run's date, its item gone from its place", true, "", false, false},
    };
    int index = 0;
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        const auto root = work / ("claim-" + std::to_string(index++));
        makeTree(root, {{"a.txt", "a"}, {"To/b.txt", "b"}});
        const auto source = (root / "a.txt").native(), target = (root / "To" / "a.txt").native();
        const FileOperationRecord record(FileOperationKind::move, {}, (root / "To").native());
        {
            MoveJournal journal(history, record, 50,
                                {JournalFile::folderAt(root.native()), JournalFile::folderAt((root / "To").native())});
            journal.noteMoving(source, target, ItemRelocation::identityAt(AT_FDCWD, source));
            // Killed here: the journal stays for the next start.
        }
        testing::writeFile(target, row.contents);
        const auto date = row.runsDate ? JournalFile::placeholderDate(record.id) : 1000000000;
        const struct timespec dates[2] = {{date, 0}, {date, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, target.c_str(), dates, 0), 0);
        if (!row.itemLeft) fs::remove(source);

        const UndoOperationService nextStart{history, bookmarks};
        EXPECT_EQ(fs::exists(target), !row.removed);
        if (row.itemLeft) {
            EXPECT_EQ(testing::readFile(source), "a");
        }
        EXPECT_EQ(testing::readFile(root / "To" / "b.txt"), "b");
        EXPECT_TRUE(journalsLeft().empty());
    }
}

// The date of a run's claims is its own, early in 1980, in even seconds (FAT keeps no odd ones).
TEST_F(MoveJournalTest, EveryRunDatesItsClaimsOfNamesItsOwnWay)
{
    std::set<std::int64_t> dates;
    for (int run = 0; run < 1000; ++run) {
        const auto date = JournalFile::placeholderDate(Uuid::random());
        EXPECT_EQ(date % 2, 0);
        EXPECT_GE(date, 315532800);  // 1980-01-01
        EXPECT_LT(date, 347155200);  // 1981-01-01
        dates.insert(date);
    }
    EXPECT_GE(dates.size(), 995u);
}

TEST_F(MoveJournalTest, AJournalWithoutAReadableFirstLineIsSetAsideNotDeleted)
{
    const auto folder = container.historyFileURL().parent_path();
    fs::create_directories(folder);
    const auto file = folder / "moves-0A6F2B54-1111-4C2A-9B7E-3E2C9D6A7F10.journal";
    testing::writeFile(file, "not a journal\n");
    const UndoOperationService nextStart{history, bookmarks};
    EXPECT_FALSE(fs::exists(file));
    const auto left = journalsLeft();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(isKeptAside(left.front()));
    EXPECT_EQ(testing::readFile(left.front()), "not a journal\n");
    EXPECT_TRUE(history.loadAll().empty());
}

// A journal as an earlier version wrote it, each item with its id and whole paths, is still
// recorded at the next start.
TEST_F(MoveJournalTest, AJournalWithWholePathsAndItemIdsIsStillRecorded)
{
    // FNV-1a over the fields, as the journal checks each line.
    const auto line = [](const std::string& fields) {
        std::uint64_t hash = 0xcbf29ce484222325ULL;
        for (const char c : fields) {
            hash ^= static_cast<unsigned char>(c);
            hash *= 0x100000001b3ULL;
        }
        char digits[17];
        std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(hash));
        return std::string(digits) + " " + fields + "\n";
    };
    makeTree(work, {{"TXT/a.txt", "a"}});
    const auto root = work.native();
    const auto folder = container.historyFileURL().parent_path();
    fs::create_directories(folder);
    const std::string recordId = "0A6F2B54-2222-4C2A-9B7E-3E2C9D6A7F10";
    const std::string pairId = "0A6F2B54-3333-4C2A-9B7E-3E2C9D6A7F10";
    testing::writeFile(folder / "moves-0A6F2B54-1111-4C2A-9B7E-3E2C9D6A7F10.journal",
                       line("quorvex moves 1\torganizeFolder\t" + recordId + "\t" + root + "\t50") +
                           line("pair\t" + pairId + "\t" + root + "/a.txt\t" + root + "/TXT/a.txt\t0\t1\t2\t-\t-\t-"));

    const UndoOperationService nextStart{history, bookmarks};
    EXPECT_TRUE(journalsLeft().empty());
    const auto stored = history.loadAll();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored.front().id.uuidString(), recordId);
    ASSERT_EQ(stored.front().pairs.size(), 1u);
    const auto& pair = stored.front().pairs.front();
    EXPECT_EQ(pair.id.uuidString(), pairId);
    EXPECT_EQ(pair.sourcePath, root + "/a.txt");
    EXPECT_EQ(pair.destinationPath, root + "/TXT/a.txt");
}

TEST_F(MoveJournalTest, AJournalOfARunStillUnderWayIsLeftAlone)
{
    makeTree(work, {{"a/one.txt", "one"}});
    const FinderQuickUtilitiesService service{bookmarks, history};
    const ScopedTestSeam meanwhile(MoveJournal::afterEachStep, [&] {
        // Another start while the flatten runs: its journal is locked, so it stays.
        const UndoOperationService otherStart{history, bookmarks};
        EXPECT_EQ(journalsLeft().size(), 1u);
        EXPECT_TRUE(history.loadAll().empty());
    });
    const auto result = service.flattenFolder(work);
    EXPECT_EQ(result.movedCount, 1);
    EXPECT_TRUE(journalsLeft().empty());
    EXPECT_EQ(history.loadAll().size(), 1u);
}

// A journal on a volume with no room left neither ends the run (a mapped page without room for
// it would) nor stops it: the items move all the same.
TEST_F(MoveJournalTest, AJournalOnAFullVolumeNeitherEndsNorStopsTheRun)
{
    std::string whyNot;
    const auto volume = testing::ScratchVolume::tmpfs(folder / "full", 256 * 1024, whyNot);
    if (!volume) QUORVEX_CANNOT_RUN_HERE(std::string("no full volume can be made for the journal: ") + whyNot);
    const SharedContainerStore fullState{folder / "full" / "shared", true, true};
    makeTree(work, {{"from/a.txt", "a"}, {"into/", "/"}});
    fs::rename(work / "from" / "a.txt", work / "into" / "a.txt");
    const FileOperationRecord record(
        FileOperationKind::move,
        {MovedItemPair((work / "from" / "a.txt").native(), (work / "into" / "a.txt").native())},
        (work / "into").native());
    volume->fillUp();

    testing::ForkedChild child([&] {
        return UndoOperationService(OperationHistoryRepository(fullState), SecurityBookmarkManager(fullState))
            .undo(record)
            .restoredCount;
    });
    EXPECT_EQ(child.wait(), 1);
    EXPECT_EQ(treeOf(work), (Tree{{"from", "folder"}, {"from/a.txt", "file a"}, {"into", "folder"}}));
}

// A header that lists thousands of items is written a piece at a time, never held whole: the
// bytes are those of the header held whole, for pieces of any size, and read back the same. A
// rename journal's header of the form that listed every item is read back too.
TEST(JournalFileTest, AHeaderListedPieceByPieceIsTheHeaderHeldWhole)
{
    JournalFile::Header header;
    header.kind = JournalFile::Kind::batchRename;
    header.recordId = Uuid::random();
    header.renameCount = 3;
    header.folders = {{"/data/photos", RecordedIdentity{7, 11, 13, {}, {}, {}, {}}}};
    const RecordedIdentity identity{7, 21, 23, {}, {}, {}, {}};
    header.renames = {{"/data/photos/a.jpg", "/data/photos/.hidden-a", "/data/photos/b.jpg", identity},
                      {"/data/photos/c.jpg", "/data/photos/.hidden-c", "/data/photos/d.jpg", std::nullopt},
                      {"/data/photos/e.jpg", "/", "/data/photos/f.jpg", identity}};
    auto moves = header;
    moves.kind = JournalFile::Kind::organizeFolder;
    moves.renameCount.reset();
    moves.renames.clear();
    moves.made = {{"/data/photos/JPG", std::nullopt}};
    moves.planned = {{"/data/photos/a.jpg", "/data/photos/JPG/a.jpg", identity, false, std::nullopt, std::nullopt},
                     {"/data/photos/sub", "/data/photos/JPG/sub", std::nullopt, true, std::nullopt, std::nullopt}};

    const auto whole = [](const JournalFile::Header& of) {
        std::string text;
        JournalFile::appendStart(text, of);
        return text;
    };
    for (const std::size_t pieceSize : {std::size_t{1}, std::size_t{40}, std::size_t{64 * 1024}}) {
        SCOPED_TRACE(pieceSize);
        const auto pieces = [&](const std::function<void(std::string&, const JournalFile::Spill&)>& write) {
            std::string written;
            std::string text;
            write(text, [&](std::string& piece) {
                EXPECT_GE(piece.size(), pieceSize);
                written += piece;
                piece.clear();
            });
            return written + text;
        };
        auto listedMoves = moves;
        listedMoves.planned.clear();
        const auto planned = pieces([&](std::string& text, const JournalFile::Spill& spill) {
            JournalFile::appendStartListingMoves(
                text, listedMoves, moves.planned.size(),
                [&](std::size_t index) {
                    const auto& move = moves.planned[index];
                    return JournalFile::MoveView{move.source, move.destination,
                                                 move.identity ? &*move.identity : nullptr, move.isFolder};
                },
                pieceSize, spill);
        });
        EXPECT_EQ(planned, whole(moves));
        const auto read = JournalFile::read(planned);
        ASSERT_TRUE(read && read->header);
        EXPECT_EQ(read->header->planned.size(), moves.planned.size());
        EXPECT_EQ(read->header->made, moves.made);
    }
    const auto renames = JournalFile::read(whole(header));
    ASSERT_TRUE(renames && renames->header);
    EXPECT_EQ(*renames->header, header);
}

}  // namespace
}  // namespace quorvex
