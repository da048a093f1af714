#include "app/shell/AppCoordinatorViewModel.hpp"
#include "app/shell/UndoCommands.hpp"

#include "app/shell/FileCommands.hpp"
#include "app/shell/TransferCommands.hpp"
#include "core/sharedstate/CommandQueue.hpp"
#include "core/sharedstate/OperationHistoryRepository.hpp"
#include "core/sharedstate/SettingsRepository.hpp"
#include "platform/FileCoordination.hpp"
#include "tests/support/app/CoordinatorFixture.hpp"
#include "tests/support/app/ViewHarness.hpp"

#include <QCoreApplication>
#include <QThreadPool>

#include <gtest/gtest.h>

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using A = FinderCommandAction;

class CoordinatorUndoTests : public testing::CoordinatorFixture {
protected:
    CoordinatorUndoTests()
    {
        settings.dimCutIcons = false;
        SettingsRepository(container).save(settings);
    }

    [[nodiscard]] OperationHistoryRepository history() const { return OperationHistoryRepository(container); }

    // A move of the named files from `from` to `to`, done and recorded as a paste would.
    FileOperationRecord recordMove(const fs::path& from, const fs::path& to, const std::vector<std::string>& names,
                                   FileOperationKind kind = FileOperationKind::move) const
    {
        std::vector<MovedItemPair> pairs;
        for (const auto& name : names) {
            testing::writeFile(to / name, name);
            pairs.emplace_back((from / name).string(), (to / name).string());
        }
        FileOperationRecord record(kind, pairs, to.string());
        history().append(record, 50);
        return record;
    }

    // Runs an in-place undo to its end: the worker done and its result delivered.
    void waitForUndo() const
    {
        ASSERT_TRUE(testing::processEventsUntil([&] { return !coordinator->undoCommands().isUndoInProgress(); }));
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
    }
    std::size_t notificationsPosted()
    {
        fakes.mainThread.runPending();
        return fakes.notifications.posted.size();
    }

    AppSettings settings;
    fs::path before = makeFolder("before");
    fs::path after = makeFolder("after");
};

// The undo command through the coordinator: the history it publishes, its banner and sound.
// What the undo itself does is tested with TransferCommands.
TEST_F(CoordinatorUndoTests, TheUndoCommandUndoesTheLatestMoveInPlaceAndPublishesTheHistory)
{
    const auto record = recordMove(before, after, {"x.txt", "y.txt"});
    auto& coordinator = start();
    int banners = 0;
    QObject::connect(&coordinator, &AppCoordinatorViewModel::feedbackBannerChanged, [&] { ++banners; });

    CommandQueueRepository(container).enqueue(A::undoLastMove());
    coordinator.processPendingCommands();
    EXPECT_TRUE(coordinator.undoCommands().isUndoInProgress());
    waitForUndo();

    EXPECT_EQ(banners, 1);
    EXPECT_EQ(banner(), coordinator.t(LocalizationKey::feedbackUndoSuccess, {2}));
    EXPECT_FALSE(bannerIsError());
    EXPECT_TRUE(fs::exists(before / "x.txt"));
    ASSERT_EQ(coordinator.history().size(), 1u);
    EXPECT_EQ(coordinator.history()[0].id, record.id);
    EXPECT_TRUE(coordinator.history()[0].isUndone);
    EXPECT_EQ(fakes.sounds.played.size(), 1u);
    EXPECT_EQ(notificationsPosted(), 0u);

    // Nothing left to undo: the coordinator's error banner.
    coordinator.undoLatestMove();
    EXPECT_EQ(banner(), coordinator.t(LocalizationKey::errorNothingToUndo));
    EXPECT_TRUE(bannerIsError());
}

// Items an undo leaves where they are are told beside the ones it brought back, with a reason.
TEST_F(CoordinatorUndoTests, AnUndoThatLeavesSomeItemsTellsThemBesideTheRestored)
{
    recordMove(before, after, {"x.txt", "y.txt"});
    fs::remove(after / "y.txt");
    auto& coordinator = start();
    coordinator.undoLatestMove();
    waitForUndo();
    EXPECT_TRUE(fs::exists(before / "x.txt"));
    const auto restored = coordinator.t(LocalizationKey::feedbackUndoSuccess, {1});
    const std::string left = "\nLeft as they were: 1. ";
    EXPECT_TRUE(banner().starts_with(restored + left)) << banner();
    EXPECT_GT(banner().size(), (restored + left).size()) << "the reason is given";
    EXPECT_TRUE(bannerIsError());
}

// An operation whose record cannot be written says so with the reason, and Undo never reverts
// anything older in its stead (a grouping once left "undo" to move an older paste back). A new
// item was never what Undo reverts, so the move before it stays the one to undo.
TEST_F(CoordinatorUndoTests, AnOperationWhoseRecordCouldNotBeWrittenLeavesNothingOlderToUndo)
{
    auto& coordinator = start();
    const auto notUndoable = coordinator.t(LocalizationKey::feedbackNotUndoable, {""});
    struct Case {
        std::string name;
        std::function<void(FileCommands&, const fs::path&)> run;
        bool hidesOlder;
    };
    const std::vector<Case> cases{
        {"group", [](FileCommands& files, const fs::path& work) { files.executeGroupIntoFolder({work / "a.txt"}); },
         true},
        {"flatten",
         [](FileCommands& files, const fs::path& work) {
             testing::writeFile(work / "sub" / "b.txt", "b");
             files.executeFlattenFolder(work);
         },
         true},
        {"new file", [](FileCommands& files, const fs::path& work) { files.executeCreateNewFile(work, "builtin.md"); },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto work = makeFolder("work " + c.name);
        testing::writeFile(work / "a.txt", "a");
        const auto older = recordMove(before, after, {"older " + c.name + ".txt"});
        // The record written here as by another program reaches the coordinator on its notice.
        testing::refreshAllAndWait(coordinator);
        {
            const AtomicFile::ScopedWriteFaults full({container.historyFileURL()}, ENOSPC);
            c.run(*coordinator.fileCommands(), work);
        }
        EXPECT_TRUE(banner().starts_with(notUndoable)) << banner();
        EXPECT_GT(banner().size(), notUndoable.size()) << "the reason is given";
        EXPECT_TRUE(bannerIsError());
        EXPECT_EQ(notified().back(), banner());

        coordinator.undoLatestMove();
        if (c.hidesOlder) {
            EXPECT_TRUE(banner().starts_with(notUndoable)) << banner();
            EXPECT_FALSE(coordinator.undoCommands().isUndoInProgress());
            EXPECT_FALSE(coordinator.latestUndoableRecord());
        } else {
            waitForUndo();
            EXPECT_EQ(banner(), coordinator.t(LocalizationKey::feedbackUndoSuccess, {1}));
        }
        EXPECT_EQ(fs::exists(after / ("older " + c.name + ".txt")), c.hidesOlder);
        EXPECT_EQ(history().loadAll().front().id, older.id);
        EXPECT_EQ(history().loadAll().front().isUndone, !c.hidesOlder);
    }
}

// An undo in place whose record could not be marked undone: the items are back, the user is told,
// and neither "undo the latest" nor the record itself undoes anything again.
TEST_F(CoordinatorUndoTests, AnUndoWhoseRecordCouldNotBeMarkedIsNeverUndoneTwice)
{
    const auto older = recordMove(before, after, {"older.txt"});
    const auto latest = recordMove(before, after, {"x.txt"});
    auto& coordinator = start();
    const auto notUndoable = coordinator.t(LocalizationKey::feedbackNotUndoable, {""});
    {
        const AtomicFile::ScopedWriteFaults full({container.historyFileURL()}, ENOSPC);
        coordinator.undoLatestMove();
        waitForUndo();
    }
    EXPECT_TRUE(fs::exists(before / "x.txt"));
    EXPECT_TRUE(banner().starts_with(notUndoable)) << banner();
    ASSERT_TRUE(coordinator.history().front().canUndo());
    EXPECT_EQ(coordinator.history().front().id, latest.id);

    // Another item now where the first one was: undoing the record again would move it.
    testing::writeFile(after / "x.txt", "new");
    coordinator.undoLatestMove();
    EXPECT_FALSE(coordinator.undoCommands().isUndoInProgress());
    EXPECT_TRUE(banner().starts_with(notUndoable)) << banner();
    coordinator.undoCommands().undoRecord(coordinator.history().front());
    EXPECT_FALSE(coordinator.undoCommands().isUndoInProgress());
    EXPECT_EQ(banner(), coordinator.t(LocalizationKey::errorNothingToUndo));
    EXPECT_EQ(testing::readFile(after / "x.txt"), "new");
    EXPECT_TRUE(fs::exists(after / "older.txt"));
    EXPECT_FALSE(history().loadAll().back().isUndone);
    EXPECT_EQ(history().loadAll().back().id, older.id);
}

}  // namespace
}  // namespace quorvex
