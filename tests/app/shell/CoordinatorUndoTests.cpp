#include "app/shell/AppCoordinatorViewModel.hpp"

#include "app/shell/TransferCommands.hpp"
#include "core/sharedstate/CommandQueue.hpp"
#include "core/sharedstate/OperationHistoryRepository.hpp"
#include "core/sharedstate/SettingsRepository.hpp"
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
        ASSERT_TRUE(testing::processEventsUntil([&] { return !coordinator->transferCommands().isUndoInProgress(); }));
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
    EXPECT_TRUE(coordinator.transferCommands().isUndoInProgress());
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

}  // namespace
}  // namespace quorvex
