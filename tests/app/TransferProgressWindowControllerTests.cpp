/*
 * Drives the controller that shows the transfer progress panel, with fake panels that record what
 * was asked of them and a clock that moves only when a test advances it. The tests present view
 * models, then look at the records for the panel's options, visibility and destruction, and at the
 * controller for its current model and pending automatic close. The 2.5 second delay is checked to
 * the millisecond without waiting in real time.
 */
#include "app/transfer/TransferProgressWindowController.hpp"

#include "app/transfer-windows/TransferProgressViewModel.hpp"
#include "core/sharedstate/QuorvexIdentifiers.hpp"
#include "core/transfer/TransferControlHandle.hpp"
#include "tests/support/app/FakePanels.hpp"
#include "tests/support/app/TransferQueueFixture.hpp"

#include <gtest/gtest.h>

namespace quorvex {
namespace {

using namespace std::chrono_literals;
using testing::FakePanels;

class TransferProgressWindowControllerTests : public testing::TransferTestEnvironment {
protected:
    // Only the automatic-close switch varies between the tests. The shared pointer lets a test
    // keep its model after the controller has let go of it.
    std::shared_ptr<TransferProgressViewModel> makeViewModel(bool autoClose = true)
    {
        return std::make_shared<TransferProgressViewModel>(TransferProgressSnapshot{},
                                                           std::make_shared<TransferControlHandle>(false),
                                                           *localization, autoClose, std::nullopt, false, false);
    }

    // The order of these two matters: the controller's initializer takes its factory from the
    // panels, and the panels have to outlive it.
    FakePanels panels;
    TransferProgressWindowController controller{panels.factory(), clock.scheduler()};
};

TEST_F(TransferProgressWindowControllerTests, TheFirstPresentationMakesAFloatingPanelTopRightThatTakesNoFocus)
{
    const auto model = makeViewModel();
    controller.present(model);
    // Fatal on purpose, since the next line indexes the first record.
    ASSERT_EQ(panels.records.size(), 1u);
    const auto& record = *panels.records[0];
    EXPECT_EQ(record.view.fileName(), "TransferProgressView.qml");
    EXPECT_EQ(record.model, model.get());
    EXPECT_TRUE(record.visible);
    EXPECT_EQ(record.options.width, 460);
    EXPECT_EQ(record.options.height, 0);  // the view's own height
    EXPECT_TRUE(record.options.nonActivating);
    EXPECT_TRUE(record.options.floating);
    EXPECT_EQ(record.options.placement, PanelOptions::Placement::topRight);
    EXPECT_EQ(record.options.screenInset, 20);
    EXPECT_EQ(record.title.toStdString(), QuorvexIdentifiers::displayName());
    EXPECT_EQ(controller.currentViewModel(), model.get());
}

TEST_F(TransferProgressWindowControllerTests, TheSameModelKeepsItsPanelAndAnotherModelReplacesIt)
{
    const auto first = makeViewModel();
    controller.present(first);
    controller.present(first);
    ASSERT_EQ(panels.records.size(), 1u);
    // The second call showed the existing panel again and made no new one.
    EXPECT_EQ(panels.records[0]->showCount, 2);

    // Hidden by close, or by the user's close button: the same panel comes back in place.
    controller.close();
    EXPECT_FALSE(panels.records[0]->visible);
    // After close the controller reports no model, though it keeps the hidden panel for the next
    // presentation.
    EXPECT_EQ(controller.currentViewModel(), nullptr);
    controller.present(first);
    FakePanels::userCloses(*panels.records[0]);
    EXPECT_EQ(controller.currentViewModel(), first.get());  // the user's close tells the controller nothing
    controller.present(first);
    ASSERT_EQ(panels.records.size(), 1u);
    EXPECT_TRUE(panels.records[0]->visible);

    const auto second = makeViewModel();
    controller.present(second);
    ASSERT_EQ(panels.records.size(), 2u);
    EXPECT_FALSE(panels.records[0]->visible);
    EXPECT_EQ(panels.records[1]->model, second.get());
    EXPECT_TRUE(panels.records[1]->visible);
    EXPECT_EQ(controller.currentViewModel(), second.get());
    // The replaced panel goes on a later turn of the main loop, its view may still be running.
    EXPECT_FALSE(panels.records[0]->destroyed);
    // Runs the deferred destruction of the replaced panel.
    testing::drainMainLoop();
    EXPECT_TRUE(panels.records[0]->destroyed);
}

TEST_F(TransferProgressWindowControllerTests, TheModelsCloseRequestHidesThePanel)
{
    const auto model = makeViewModel();
    controller.present(model);
    ASSERT_TRUE(model->onCloseRequested);
    // Presenting the model installed this callback, so calling it takes the same path as a request
    // from the model.
    model->onCloseRequested();
    EXPECT_FALSE(panels.records[0]->visible);
    EXPECT_EQ(controller.currentViewModel(), nullptr);
}

TEST_F(TransferProgressWindowControllerTests, AutomaticCloseFollowsTheModelsSwitchAndTheFailures)
{
    // One row of the table: the first two flags are the inputs, closedFirst hides the panel before
    // scheduling, and closesAfterDelay is the expected result.
    struct Case {
        const char* name;
        bool autoCloseEnabled;
        bool hasFailures;
        bool closedFirst;
        bool closesAfterDelay;
    };
    // A close is scheduled only with the switch on, no failures and a panel shown; the last three
    // rows each break one of these conditions.
    const std::vector<Case> cases{
        {"clean end", true, false, false, true},
        {"failures keep it", true, true, false, false},
        {"switch off keeps it", false, false, false, false},
        {"nothing shown", true, false, true, false},
    };
    for (const auto& c : cases) {
        const auto model = makeViewModel(c.autoCloseEnabled);
        controller.present(model);
        if (c.closedFirst) controller.close();
        controller.scheduleAutoCloseIfNeeded(c.hasFailures);
        EXPECT_EQ(controller.isAutoClosePending(), c.closesAfterDelay) << c.name;
        // Stops one millisecond short of the delay, where the panel must still stand; the next
        // millisecond reaches 2500 and closes it.
        clock.advance(2499ms);
        EXPECT_EQ(controller.isShown(), !c.closedFirst) << c.name;
        clock.advance(1ms);
        EXPECT_EQ(controller.isShown(), !c.closedFirst && !c.closesAfterDelay) << c.name;
        EXPECT_EQ(controller.currentViewModel() == nullptr, c.closedFirst || c.closesAfterDelay) << c.name;
        controller.close();
        // Lets a step left over from this case run out before the next case presents its model.
        clock.advance(10s);
    }
}

TEST_F(TransferProgressWindowControllerTests, ANewJobCancelsThePendingAutomaticClose)
{
    const auto finished = makeViewModel();
    controller.present(finished);
    controller.scheduleAutoCloseIfNeeded(false);
    // The close was due at 2.5 s and the new model arrives at 2 s. Were the old step still alive,
    // it would hide the new panel half a second later.
    clock.advance(2s);
    const auto next = makeViewModel();
    controller.present(next);
    EXPECT_FALSE(controller.isAutoClosePending());
    clock.advance(10s);
    EXPECT_TRUE(controller.isShown());
    EXPECT_EQ(controller.currentViewModel(), next.get());

    // A later schedule replaces the earlier one: one close, 2.5 s after the last.
    controller.scheduleAutoCloseIfNeeded(false);
    // Counted from the first schedule, the second comes at 2 s and moves the close from 2.5 s to
    // 4.5 s. So the panel stands at 4 s and is gone at 4.5 s.
    clock.advance(2s);
    controller.scheduleAutoCloseIfNeeded(false);
    clock.advance(2s);
    EXPECT_TRUE(controller.isShown());
    clock.advance(500ms);
    EXPECT_FALSE(controller.isShown());
}

TEST_F(TransferProgressWindowControllerTests, AStepOutlivingTheControllerDoesNothing)
{
    auto owned = std::make_unique<TransferProgressWindowController>(panels.factory(), clock.scheduler());
    const auto model = makeViewModel();
    owned->present(model);
    owned->scheduleAutoCloseIfNeeded(false);
    // Destroyed while its step still waits in the clock; advancing past the delay then runs the
    // step without its controller.
    owned.reset();
    clock.advance(3s);
    // The model outlives the controller, so its callback must be empty by now; one left behind
    // would call into a destroyed object.
    ASSERT_TRUE(model->onCloseRequested == nullptr);
}

}  // namespace
}  // namespace quorvex
