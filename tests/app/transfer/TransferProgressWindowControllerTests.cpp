/*
 * Drives the controller that shows transfer progress in one reused panel, through presenting,
 * closing, replacing the model and closing by timer. Most tests use fake panels, whose records
 * tell how often a panel was shown and how often its model changed, and a fake clock that moves
 * when a test advances it. The usual order is to present a model, schedule the automatic close,
 * then advance the clock. The last test runs the same controller on real Qt windows to check that
 * the window keeps its place and the view reads the new model.
 */
#include "app/transfer/TransferProgressWindowController.hpp"

#include "app/transfer-windows/TransferProgressViewModel.hpp"
#include "core/sharedstate/QuorvexIdentifiers.hpp"
#include "core/transfer/TransferControlHandle.hpp"
#include "tests/support/app/FakePanels.hpp"
#include "tests/support/app/TransferQueueFixture.hpp"
#include "tests/support/app/ViewHarness.hpp"

#include <QQuickItem>
#include <QQuickWindow>

#include <gtest/gtest.h>

namespace quorvex {
namespace {

using namespace std::chrono_literals;
using testing::FakePanels;

class TransferProgressWindowControllerTests : public testing::TransferTestEnvironment {
protected:
    // Models made here have an empty snapshot and no volume name, so the controller can tell them
    // apart by identity alone. The last test builds its models by hand because it needs a volume
    // name for the eject row.
    std::shared_ptr<TransferProgressViewModel> makeViewModel(bool autoClose = true)
    {
        return std::make_shared<TransferProgressViewModel>(TransferProgressSnapshot{},
                                                           std::make_shared<TransferControlHandle>(false),
                                                           *localization, autoClose, std::nullopt, false, false);
    }

    FakePanels panels;
    TransferProgressWindowController controller{panels.factory(), clock.scheduler()};
};

TEST_F(TransferProgressWindowControllerTests, TheFirstPresentationMakesAFloatingPanelTopRightThatTakesNoFocus)
{
    const auto model = makeViewModel();
    controller.present(model);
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
    EXPECT_TRUE(record.options.titleHidden);
    EXPECT_EQ(controller.currentViewModel(), model.get());
}

TEST_F(TransferProgressWindowControllerTests, EveryModelShowsInTheOnePanelWhereItIs)
{
    const auto first = makeViewModel();
    controller.present(first);
    controller.present(first);
    ASSERT_EQ(panels.records.size(), 1u);
    EXPECT_EQ(panels.records[0]->showCount, 2);
    EXPECT_EQ(panels.records[0]->modelChangeCount, 0);

    // Hidden by close, or by the user's close button: the same panel comes back in place.
    controller.close();
    EXPECT_FALSE(panels.records[0]->visible);
    EXPECT_EQ(controller.currentViewModel(), nullptr);
    controller.present(first);
    FakePanels::userCloses(*panels.records[0]);
    EXPECT_EQ(controller.currentViewModel(), first.get());  // the user's close tells the controller nothing
    controller.present(first);
    ASSERT_EQ(panels.records.size(), 1u);
    EXPECT_TRUE(panels.records[0]->visible);

    // The next job, shown or hidden before: the same panel shows its model.
    for (const bool hiddenFirst : {false, true}) {
        // The first round replaces a model that is still shown, the second one that close() has
        // already let go; neither may make a second panel.
        if (hiddenFirst) controller.close();
        auto next = makeViewModel();
        controller.present(next);
        ASSERT_EQ(panels.records.size(), 1u) << hiddenFirst;
        EXPECT_EQ(panels.records[0]->model, next.get());
        EXPECT_TRUE(panels.records[0]->visible);
        EXPECT_EQ(controller.currentViewModel(), next.get());
    }
    // Two rounds of the loop, one new model each. Presenting the first model again, also after a
    // close, added nothing.
    EXPECT_EQ(panels.records[0]->modelChangeCount, 2);
    EXPECT_FALSE(panels.records[0]->destroyed);
}

TEST_F(TransferProgressWindowControllerTests, AReplacedModelOutlivesTheTurnThatReplacedIt)
{
    // A weak pointer watches the lifetime without extending it, and the inner block drops the
    // test's own reference, so whatever keeps the model alive afterwards is on the controller's
    // side.
    std::weak_ptr<TransferProgressViewModel> replaced;
    {
        const auto first = makeViewModel();
        replaced = first;
        controller.present(first);
        controller.present(makeViewModel());
    }
    // Its view may still be running the callback that presented the next job.
    EXPECT_FALSE(replaced.expired());
    // The old model is let go by a step on the main loop; until the loop turns, it must stay
    // alive.
    testing::drainMainLoop();
    EXPECT_TRUE(replaced.expired());
}

TEST_F(TransferProgressWindowControllerTests, TheModelsCloseRequestHidesThePanel)
{
    const auto model = makeViewModel();
    controller.present(model);
    ASSERT_TRUE(model->onCloseRequested);
    model->onCloseRequested();
    EXPECT_FALSE(panels.records[0]->visible);
    EXPECT_EQ(controller.currentViewModel(), nullptr);
}

TEST_F(TransferProgressWindowControllerTests, AutomaticCloseFollowsTheModelsSwitchAndTheFailures)
{
    // closesAfterDelay is also what isAutoClosePending() must say right after scheduling. In the
    // last row close() comes before the schedule, so no model is left to ask and nothing may be
    // pending.
    struct Case {
        const char* name;
        bool autoCloseEnabled;
        bool hasFailures;
        bool closedFirst;
        bool closesAfterDelay;
    };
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
        // The delay is 2.5 s: at 2499 ms the panel still stands, one millisecond later it has
        // gone.
        clock.advance(2499ms);
        EXPECT_EQ(controller.isShown(), !c.closedFirst) << c.name;
        clock.advance(1ms);
        EXPECT_EQ(controller.isShown(), !c.closedFirst && !c.closesAfterDelay) << c.name;
        EXPECT_EQ(controller.currentViewModel() == nullptr, c.closedFirst || c.closesAfterDelay) << c.name;
        // The rows share one controller. Closing and running the clock far past the delay leaves
        // no shown panel and no pending step for the next row.
        controller.close();
        clock.advance(10s);
    }
}

TEST_F(TransferProgressWindowControllerTests, ANewJobCancelsThePendingAutomaticClose)
{
    const auto finished = makeViewModel();
    controller.present(finished);
    controller.scheduleAutoCloseIfNeeded(false);
    // The first close would fall due at 2.5 s. The new job comes at 2 s, and the clock then runs
    // on to 12 s without closing it.
    clock.advance(2s);
    const auto next = makeViewModel();
    controller.present(next);
    EXPECT_FALSE(controller.isAutoClosePending());
    clock.advance(10s);
    EXPECT_TRUE(controller.isShown());
    EXPECT_EQ(controller.currentViewModel(), next.get());

    // A later schedule replaces the earlier one: one close, 2.5 s after the last.
    controller.scheduleAutoCloseIfNeeded(false);
    // Counted from the first schedule: the second comes at 2 s, the panel still stands at 4 s
    // though the first delay ended at 2.5 s, and it closes at 4.5 s.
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
    // The controller goes while its close is pending. The 3 s that follow pass the due time, so a
    // step that still reached for the controller would use a destroyed object.
    owned.reset();
    clock.advance(3s);
    // The model outlives the controller here, so the callback has to be taken off it; a view could
    // otherwise call into a destroyed controller.
    ASSERT_TRUE(model->onCloseRequested == nullptr);
}

TEST_F(TransferProgressWindowControllerTests, TheNextJobShowsInTheWindowWhereTheUserLeftIt)
{
    testing::ViewHarness harness;
    std::vector<PanelHost*> made;
    const auto real = PanelHost::factory(harness.engine());
    TransferProgressWindowController shown(
        [&](const QUrl& view, QObject* model, PanelOptions options) -> std::unique_ptr<Panel> {
            auto panel = real(view, model, std::move(options));
            // The list keeps plain pointers for looking at the windows. The panel itself is handed
            // on to the controller, which must live as long as they are used.
            made.push_back(dynamic_cast<PanelHost*>(panel.get()));
            return panel;
        },
        clock.scheduler());
    const auto first = makeViewModel();
    shown.present(first);
    ASSERT_EQ(made.size(), 1u);
    auto* window = made[0]->window();
    ASSERT_TRUE(testing::processEventsUntil([&] { return window->isVisible(); }));
    EXPECT_EQ(window->title(), "");  // the view names the job
    // Taken once the window is visible, and away from where it opened, so an unchanged position
    // later shows that the window was not placed again.
    const QPoint moved = window->position() - QPoint(140, -90);
    window->setPosition(moved);

    // The next job, right away or after the panel was closed, shows in the same window, there.
    for (const bool closedFirst : {false, true}) {
        if (closedFirst) shown.close();
        auto next = std::make_shared<TransferProgressViewModel>(TransferProgressSnapshot{},
                                                                std::make_shared<TransferControlHandle>(false),
                                                                *localization, true, "Backup", false, false);
        shown.present(next);
        ASSERT_EQ(made.size(), 1u) << closedFirst;
        ASSERT_TRUE(testing::processEventsUntil([&] { return window->isVisible(); }));
        // (The offscreen test platform forgets a closed window's place; a desktop keeps it.)
        if (!closedFirst) {
            EXPECT_EQ(window->position(), moved);
        }
        EXPECT_EQ(made[0]->rootItem()->property("model").value<QObject*>(), next.get());
        // The view reads the new model: its eject row shows the volume only this job has.
        auto* eject = testing::find<QQuickItem>(made[0]->rootItem(), "ejectToggle");
        EXPECT_TRUE(eject->isVisible());
    }
    // Runs the deferred release of the replaced models before the warnings are read, so that a
    // complaint caused by a model going away is counted too.
    testing::drainMainLoop();
    EXPECT_TRUE(harness.warnings().isEmpty()) << harness.warnings().join("\n").toStdString();
}

}  // namespace
}  // namespace quorvex
