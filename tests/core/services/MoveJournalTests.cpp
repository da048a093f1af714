#include "core/base/TestSeam.hpp"
#include "core/services/MoveJournal.hpp"

#include "core/services/FinderQuickUtilitiesService.hpp"
#include "core/services/FolderOrganizerService.hpp"
#include "core/services/UndoOperationService.hpp"
#include "tests/support/ChannelTestSupport.hpp"
#include "tests/support/FileServiceFixture.hpp"
#include "tests/support/TestVolumes.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using testing::treeOf;

using Tree = std::map<std::string, std::string>;

// How a journal left by a killed run is damaged before the next start.
enum class Damage { none, truncated, flippedByte };

const char* nameOf(Damage damage)
{
    switch (damage) {
    case Damage::none: return "intact journal";
    case Damage::truncated: return "journal cut to 60 %";
    case Damage::flippedByte: return "one byte of the journal changed";
    }
    return "";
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

    void damage(Damage how) const
    {
        if (how == Damage::none) return;
        auto journals = journalsLeft();
        std::erase_if(journals, [](const fs::path& file) { return file.extension() != ".journal"; });
        ASSERT_EQ(journals.size(), 1u);
        const auto& file = journals.front();
        // The lines end where the file's unwritten rest (NUL bytes) begins.
        const auto text = testing::readFile(file);
        const auto written = std::min(text.find('\0'), text.size());
        if (how == Damage::truncated) {
            fs::resize_file(file, written * 6 / 10);
            return;
        }
        std::fstream stream(file, std::ios::in | std::ios::out | std::ios::binary);
        const auto middle = static_cast<std::streamoff>(written / 2);
        stream.seekg(middle);
        const char byte = static_cast<char>(stream.get() ^ 0x01);
        stream.seekp(middle);
        stream.put(byte);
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

    // A run cut short after each of its steps in turn, its journal damaged as told, then the next
    // start: every file stays visible once, and the history holds what moved, so that undoing
    // what it holds brings the tree back.
    void expectRecoveredAtEveryStep(const Tree& original, const std::function<void()>& operation)
    {
        for (const auto how : {Damage::none, Damage::truncated, Damage::flippedByte}) {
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
                damage(how);

                const UndoOperationService nextStart{history, bookmarks};
                expectEveryFileOnceAndVisible(work, before);
                for (const auto& left : journalsLeft())
                    EXPECT_TRUE(how != Damage::none && left.extension() == ".damaged") << left;
                // A changed byte spoils its line: the journal is kept aside, never deleted.
                if (how == Damage::flippedByte) EXPECT_EQ(journalsLeft().size(), 1u);

                // A run killed before its first item moved has nothing to record, and the folder
                // it made is gone again.
                if (const auto undoable = history.latestUndoable()) (void)nextStart.undo(*undoable);
                if (how == Damage::none) {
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

// The undo of a flatten and of an organize cut short: the next start marks the record undone
// when anything came back, and no file is lost or doubled whatever the journal's state.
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
        for (const auto how : {Damage::none, Damage::truncated, Damage::flippedByte}) {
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
                damage(how);

                const UndoOperationService nextStart{history, bookmarks};
                expectEveryFileOnceAndVisible(work, before);
                const auto stored = history.loadAll();
                ASSERT_EQ(stored.size(), 1u);
                if (how == Damage::none) {
                    EXPECT_TRUE(stored.front().isUndone);
                }
                // Whatever the history says, a second undo finishes the job or refuses cleanly.
                if (!stored.front().isUndone) (void)nextStart.undo(stored.front());
                expectEveryFileOnceAndVisible(work, before);
            }
        }
    }
}

TEST_F(MoveJournalTest, AJournalWithoutAReadableFirstLineIsSetAsideNotDeleted)
{
    const auto folder = container.historyFileURL().parent_path();
    fs::create_directories(folder);
    const auto file = folder / "moves-0A6F2B54-1111-4C2A-9B7E-3E2C9D6A7F10.journal";
    testing::writeFile(file, "not a journal\n");
    const UndoOperationService nextStart{history, bookmarks};
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(testing::readFile(file.string() + ".damaged"), "not a journal\n");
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
    if (!volume) GTEST_SKIP() << "no full volume can be made for the journal: " << whyNot;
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

}  // namespace
}  // namespace quorvex
