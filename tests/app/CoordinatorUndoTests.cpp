/*
 * Undoes recorded moves through the coordinator and checks both roads it can take. On one volume
 * the files are moved back in place by a worker, one undo at a time; from another volume the undo
 * becomes a request to the transfer queue. The tests write the history straight to the repository,
 * so a coordinator that is already running has to refresh before undoLatestMove() can find a new
 * record, while undoRecord() is handed the record itself. Clearing the history is covered at the
 * end.
 */
#include "app/shell/AppCoordinatorViewModel.hpp"

#include "core/sharedstate/CommandQueue.hpp"
#include "core/sharedstate/OperationHistoryRepository.hpp"
#include "core/sharedstate/SettingsRepository.hpp"
#include "platform/FileCoordination.hpp"
#include "tests/support/TestVolumes.hpp"
#include "tests/support/app/CoordinatorFixture.hpp"
#include "tests/support/app/ViewHarness.hpp"

#include <QCoreApplication>
#include <QThreadPool>

#include <gtest/gtest.h>

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using A = FinderCommandAction;

// Unlike a fixture that starts at once, this one leaves start() to each test, so that records and
// changed settings can be in the container before the coordinator comes up.
class CoordinatorUndoTests : public testing::CoordinatorFixture {
protected:
    CoordinatorUndoTests()
    {
        settings.dimCutIcons = false;
        SettingsRepository(container).save(settings);
    }

    // A new repository on each call, working on the same container as the coordinator, so both see
    // the same stored history.
    [[nodiscard]] OperationHistoryRepository history() const { return OperationHistoryRepository(container); }

    // A move of the named files from `from` to `to`, done and recorded as a paste would.
    FileOperationRecord recordMove(const fs::path& from, const fs::path& to, const std::vector<std::string>& names,
                                   FileOperationKind kind = FileOperationKind::move) const
    {
        // Nothing is really moved: the files are created at the destination, and the pairs claim
        // that they came from the source. For "x.txt" the pair is before/x.txt, then after/x.txt,
        // and the undo has to bring the file to the first of the two.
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
        // The flag can drop before all queued events are delivered, so the pool is drained and the
        // events processed once more. A timeout here ends only this helper; the calling test goes
        // on.
        ASSERT_TRUE(testing::processEventsUntil([&] { return !coordinator->isUndoInProgress(); }));
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
    }
    std::size_t notificationsPosted()
    {
        // Notifications are handed over on the fake main thread, so its pending work has to run
        // before they are counted.
        fakes.mainThread.runPending();
        return fakes.notifications.posted.size();
    }

    AppSettings settings;
    // Both folders exist before the constructor body runs. In the tests, files lie in "after" and
    // are expected back in "before".
    fs::path before = makeFolder("before");
    fs::path after = makeFolder("after");
};

TEST_F(CoordinatorUndoTests, WhatCannotBeUndoneSaysSoAndChangesNothing)
{
    auto& coordinator = start();
    // The history is still empty at this point, the simplest case of nothing to undo.
    coordinator.undoLatestMove();
    EXPECT_EQ(banner(), coordinator.t(LocalizationKey::errorNothingToUndo));
    EXPECT_TRUE(bannerIsError());

    auto undone = recordMove(before, after, {"undone.txt"});
    // Marks the stored record only. The local copy is changed by hand on the next line, because
    // undoRecord() below is given that copy.
    history().markUndone(undone.id);
    undone.isUndone = true;
    // Four separate reasons for a refusal: a copy, a created file, a move already undone and a
    // move without any items.
    const std::vector<FileOperationRecord> records{
        recordMove(before, after, {"copied.txt"}, FileOperationKind::copy),
        recordMove(after, after, {"created.txt"}, FileOperationKind::createFile),
        undone,
        FileOperationRecord(FileOperationKind::move, {}, after.string()),
    };
    testing::refreshAllAndWait(coordinator);
    for (const auto& record : records) {
        // Cleared in each round, so that the message of the round before cannot satisfy the check.
        coordinator.setFeedbackBanner(std::nullopt);
        coordinator.undoRecord(record);
        EXPECT_EQ(banner(), coordinator.t(LocalizationKey::errorNothingToUndo)) << rawValue(record.kind);
        EXPECT_FALSE(coordinator.isUndoInProgress());
    }
    coordinator.setFeedbackBanner(std::nullopt);
    // The stored history now holds a copy, a created file and an undone move. None of them may be
    // picked as the latest move.
    coordinator.undoLatestMove();
    EXPECT_EQ(banner(), coordinator.t(LocalizationKey::errorNothingToUndo));
    EXPECT_TRUE(fs::exists(after / "undone.txt"));
    EXPECT_TRUE(fakes.transferQueue.enqueued.empty());
    EXPECT_EQ(notificationsPosted(), 0u);
}

TEST_F(CoordinatorUndoTests, AMoveOnOneVolumeIsUndoneInPlaceOnceAtATime)
{
    const auto record = recordMove(before, after, {"x.txt", "y.txt"});
    auto& coordinator = start();
    int banners = 0;
    QObject::connect(&coordinator, &AppCoordinatorViewModel::feedbackBannerChanged, [&] { ++banners; });

    // The first undo comes in through the stored command queue, so this also covers the way from a
    // queued command to the undo.
    CommandQueueRepository(container).enqueue(A::undoLastMove());
    coordinator.processPendingCommands();
    EXPECT_TRUE(coordinator.isUndoInProgress());
    // Asked again before the first has ended: dropped without a word.
    coordinator.undoRecord(record);
    coordinator.undoLatestMove();
    waitForUndo();

    EXPECT_EQ(banners, 1);
    EXPECT_EQ(banner(), coordinator.t(LocalizationKey::feedbackUndoSuccess, {2}));
    EXPECT_FALSE(bannerIsError());
    EXPECT_TRUE(fs::exists(before / "x.txt"));
    EXPECT_TRUE(fs::exists(before / "y.txt"));
    EXPECT_FALSE(fs::exists(after / "x.txt"));
    ASSERT_EQ(coordinator.history().size(), 1u);
    EXPECT_TRUE(coordinator.history()[0].isUndone);
    EXPECT_EQ(fakes.sounds.played.size(), 1u);
    EXPECT_EQ(notificationsPosted(), 0u);
    EXPECT_TRUE(fakes.transferQueue.enqueued.empty());
    // The file manager hears of both folders.
    std::set<fs::path> told(fakes.workspace.changed.begin(), fakes.workspace.changed.end());
    EXPECT_EQ(told, (std::set<fs::path>{before, after}));

    // Once it has ended, the next undo runs.
    recordMove(before, after, {"z.txt"});
    // The new record was written behind the coordinator's back, and undoLatestMove() picks from
    // the list the coordinator has loaded.
    testing::refreshAllAndWait(coordinator);
    coordinator.undoLatestMove();
    waitForUndo();
    EXPECT_EQ(banners, 2);
    EXPECT_TRUE(fs::exists(before / "z.txt"));
}

TEST_F(CoordinatorUndoTests, PartialAndFailedInPlaceUndos)
{
    auto& coordinator = start();

    // One former place is taken: the other two come back and only success is told.
    const auto partly = recordMove(before, after, {"a.txt", "b.txt", "c.txt"});
    // The foreign file must survive with its content, so b.txt stays where the move put it. The
    // banner counts only what came back: two of three.
    testing::writeFile(before / "b.txt", "someone else's");
    coordinator.undoRecord(partly);
    waitForUndo();
    EXPECT_EQ(banner(), coordinator.t(LocalizationKey::feedbackUndoSuccess, {2}));
    EXPECT_FALSE(bannerIsError());
    EXPECT_EQ(testing::readFile(before / "b.txt"), "someone else's");
    EXPECT_TRUE(fs::exists(after / "b.txt"));

    // Nothing is where the move left it: the first failure (the undo starts from the last item
    // moved) is shown, and the record stays undoable.
    const auto gone = recordMove(before, after, {"m.txt", "n.txt"});
    // Both files are removed, so each step fails. The undo begins with n.txt, the last pair, which
    // is why the banner names that file and not m.txt.
    fs::remove(after / "m.txt");
    fs::remove(after / "n.txt");
    coordinator.undoRecord(gone);
    waitForUndo();
    EXPECT_EQ(banner(), coordinator.describeError(QuorvexError::sourceNotFound((after / "n.txt").string())));
    EXPECT_TRUE(bannerIsError());
    ASSERT_TRUE(coordinator.latestUndoableRecord());
    EXPECT_EQ(coordinator.latestUndoableRecord()->id, gone.id);
    // The one sound belongs to the partial undo before; the failed one adds none.
    EXPECT_EQ(fakes.sounds.played.size(), 1u);
    EXPECT_EQ(notificationsPosted(), 0u);
}

TEST_F(CoordinatorUndoTests, AMoveFromAnotherVolumeGoesBackThroughTheQueueWithoutExclusionsSkippingConflicts)
{
    std::string whyNot;
    // A separate file system is needed to make the move cross volumes. Where it cannot be mounted,
    // the test is skipped with the reason.
    const auto external = testing::ScratchVolume::tmpfs(folder / "external", 1 << 20, whyNot);
    if (!external) GTEST_SKIP() << whyNot;
    const auto source = external->path() / "photos";
    fs::create_directories(source);
    // These choices are set against what the undo needs. The pattern "*.txt" would exclude both
    // files, and the replace strategy could push aside a file at the old place. The request has to
    // ignore both, yet carry over the speed profile and the history limit.
    settings.conflictStrategy = ConflictResolutionStrategy::replaceWithTrash;
    settings.enableSmartExclusions = true;
    settings.excludedPatterns = {"*.txt"};
    settings.speedProfile = TransferSpeedProfile::balanced;
    settings.maxHistoryEntries = 9;
    SettingsRepository(container).save(settings);
    const auto record = recordMove(source, after, {"one.txt", "two.txt"});
    auto& coordinator = start();

    coordinator.undoLatestMove();
    // The flag covers in-place undos only, so handing the work to the queue leaves it off.
    EXPECT_FALSE(coordinator.isUndoInProgress());
    ASSERT_EQ(fakes.transferQueue.enqueued.size(), 1u);
    // A copy: the next request moves the list.
    const auto [request, isRetry] = fakes.transferQueue.enqueued[0];
    EXPECT_FALSE(isRetry);
    // The latest moved first; each back to the folder it came from.
    EXPECT_EQ(request.sourceURLs, (std::vector<fs::path>{after / "two.txt", after / "one.txt"}));
    EXPECT_EQ(request.destinationDirectory, source);
    EXPECT_EQ(request.explicitDestinationDirectoriesBySourcePath.size(), 2u);
    // Each source path has its own target folder, so files that came from different places could
    // all go home in one request.
    EXPECT_EQ(request.explicitDestinationDirectoriesBySourcePath.at((after / "one.txt").string()), source);
    EXPECT_EQ(request.mode, TransferOperationMode::cut);
    EXPECT_EQ(request.conflictStrategy, ConflictResolutionStrategy::skip);
    EXPECT_TRUE(request.excludedPatterns.empty());
    EXPECT_FALSE(request.clearCutSessionAfterSuccess);
    EXPECT_EQ(request.speedProfile, TransferSpeedProfile::balanced);
    EXPECT_EQ(request.maxHistoryEntries, 9);
    // The request carries the record's identifier, which ties the later transfer to the history
    // entry it undoes.
    EXPECT_EQ(request.undoRecordIDToMarkDone, record.id);
    // Another request may go to the queue meanwhile: this road is not the in-place one.
    coordinator.undoRecord(record);
    EXPECT_EQ(fakes.transferQueue.enqueued.size(), 2u);

    TransferExecutionSummary summary;
    summary.completedPairs = {MovedItemPair((after / "two.txt").string(), (source / "two.txt").string()),
                              MovedItemPair((after / "one.txt").string(), (source / "one.txt").string())};
    // The fake queue moves nothing, so the test reports the end of the transfer itself. The
    // finished request gives the undo message for two files and, unlike the in-place road, also a
    // notification.
    fakes.transferQueue.onTransferFinished(summary, request);
    EXPECT_EQ(banner(), coordinator.t(LocalizationKey::feedbackUndoSuccess, {2}));
    EXPECT_EQ(notificationsPosted(), 1u);
    EXPECT_EQ(fakes.sounds.played.size(), 1u);
}

TEST_F(CoordinatorUndoTests, ClearingTheHistoryEmptiesTheListEvenWhenTheFileStays)
{
    recordMove(before, after, {"x.txt"});
    auto& coordinator = start();
    coordinator.clearHistory();
    EXPECT_TRUE(coordinator.history().empty());
    EXPECT_TRUE(history().loadAll().empty());

    recordMove(before, after, {"y.txt"});
    testing::refreshAllAndWait(coordinator);
    // While this object lives, writing the history file fails. The visible list must be emptied
    // all the same, and no error banner may appear.
    const AtomicFile::ScopedWriteFaults failingWrites({container.historyFileURL()});
    coordinator.clearHistory();
    EXPECT_TRUE(coordinator.history().empty());
    EXPECT_FALSE(coordinator.feedbackBanner());
}

}  // namespace
}  // namespace quorvex
