// The progress window from the keyboard: Tab walks the controls in reading order, Return (and
// Space) presses the focused one, Escape closes the panel without touching the job.

#include "app/platform/ViewFiles.hpp"
#include "app/transfer-windows/TransferProgressViewModel.hpp"
#include "tests/support/app/FakeUserPrompts.hpp"
#include "tests/support/app/FakeWorkspace.hpp"
#include "tests/support/app/ViewControls.hpp"

#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

namespace quorvex {
namespace {

using testing::TransferWindowTexts;
using testing::ViewHarness;

// Paths are derived from the name, so "a.txt" runs from /src/a.txt to /media/Backup/a.txt. The
// destination must agree with the directory that runningJob() sets.
TransferFileProgress fileRow(const std::string& name, TransferFileState state)
{
    TransferFileProgress file;
    file.fileName = name;
    file.sourcePath = "/src/" + name;
    file.destinationPath = "/media/Backup/" + name;
    file.totalBytes = 1000;
    // Any state but queued counts the full 1000 bytes, a failed row included. The three rows of
    // runningJob() therefore add up to 2000, while the snapshot itself says 1000.
    file.transferredBytes = state == TransferFileState::queued ? 0 : 1000;
    file.state = state;
    return file;
}

// A job half done towards an external volume, with one job waiting behind it.
TransferProgressSnapshot runningJob()
{
    TransferProgressSnapshot snapshot;
    snapshot.transferId = Uuid::random();
    snapshot.mode = TransferOperationMode::copy;
    snapshot.destinationDirectory = "/media/Backup";
    snapshot.files = {fileRow("a.txt", TransferFileState::completed), fileRow("b.txt", TransferFileState::failed),
                      fileRow("c.txt", TransferFileState::queued)};
    // Index 1 is b.txt, the failed row, so this line depends on the order of the list above.
    snapshot.files[1].errorMessage = "Permission denied";
    snapshot.totalFilesCount = 3;
    snapshot.completedFilesCount = 1;
    snapshot.totalBytes = 3000;
    snapshot.transferredBytes = 1000;
    snapshot.phase = TransferPhase::transferring;
    snapshot.currentFileName = "c.txt";
    return snapshot;
}

// Builds a live window over a running job. The test holds the model, the control handle and the
// panel, so a key press can be checked at both ends: what the model says and what reached the
// handle.
class TransferProgressKeyboardTest : public ::testing::Test {
protected:
    TransferProgressKeyboardTest()
    {
        // The volume name "Backup" is what gives the window its eject row, one of the stops
        // expected in the Tab order.
        model = std::make_unique<TransferProgressViewModel>(runningJob(), control, texts.localization(), false,
                                                            std::string("Backup"), false, true,
                                                            TransferWindowServices{&workspace, &prompts});
        TransferRequest request;
        QueuedTransferJob waiting(request, 1000, false);
        waiting.destinationName = "Archive";
        // This one waiting job supplies startNowButton_0 and removeButton_0 at the end of the Tab
        // order.
        model->setQueuedJobs({waiting});
        panel = harness.show(ViewFiles::url("TransferProgressView.qml"), model.get(), {.title = "Transfer"});
        // Keys and active focus need an active window, and activation arrives through the event
        // loop. The check is an EXPECT because a fatal ASSERT cannot be used in a constructor.
        EXPECT_TRUE(testing::processEventsUntil([&] { return panel->window()->isActive(); }));
    }

    // Ends the job from the model's current snapshot, so the rows are kept: b.txt is still failed,
    // which gives the retry button something to offer.
    void finish()
    {
        auto snapshot = model->snapshot();
        snapshot.isFinished = true;
        snapshot.phase = TransferPhase::completed;
        // Set before update(), so that the callback is in place when the window re-reads whether a
        // retry can be offered.
        model->onRetryFailed = [this] { ++retries; };
        model->update(snapshot);
        // The window shows the end: the running controls have gone.
        EXPECT_TRUE(
            controls.until([this] { return controls.shown("revealButton") && !controls.shown("pauseButton"); }));
    }

    TransferWindowTexts texts;
    testing::FakeWorkspace workspace;
    testing::FakeUserPrompts prompts;
    testing::TemporaryFolder folder;
    std::shared_ptr<TransferControlHandle> control = std::make_shared<TransferControlHandle>(false);
    // Declared before the panel and so destroyed after it: the window never outlives the model it
    // shows.
    std::unique_ptr<TransferProgressViewModel> model;
    ViewHarness harness;
    std::unique_ptr<PanelHost> panel;
    // Bound to the panel pointer while that is still null. The constructor body fills it, so
    // controls must not be used before harness.show() has returned.
    testing::ViewControls controls{panel};
    int retries = 0;
};

TEST_F(TransferProgressKeyboardTest, TabWalksTheControlsInReadingOrder)
{
    // Running, collapsed: header buttons, the switches left to right, the eject row, the waiting job.
    EXPECT_EQ(controls.tabCycle(30),
              (QStringList{"pauseButton", "cancelButton", "verifyToggle", "autoCloseToggle", "detailsButton",
                           "ejectToggle", "startNowButton_0", "removeButton_0"}));

    // Finished with a failure and the list open, from a window opened then: reveal first, then
    // the finished actions; the verify switch is off and is passed over.
    finish();
    model->setExpanded(true);
    EXPECT_TRUE(controls.until([&] { return controls.shown("fileSection"); }));
    panel->rootItem()->forceActiveFocus();  // as a finished job's window opens
    const auto finished = controls.tabCycle(30);
    // front() on an empty list is undefined, so an empty walk has to stop the test here.
    ASSERT_FALSE(finished.isEmpty());
    EXPECT_EQ(finished.front(), "revealButton");
    EXPECT_FALSE(finished.contains("verifyToggle"));
    EXPECT_FALSE(finished.contains("pauseButton"));
    // A missing name gives -1. Since revealButton is known to be at 0, each comparison below also
    // proves that its right-hand name is present: without autoCloseToggle the first one would read
    // 0 < -1.
    const auto at = [&](const QString& name) { return finished.indexOf(name); };
    EXPECT_LT(at("revealButton"), at("autoCloseToggle"));
    EXPECT_LT(at("autoCloseToggle"), at("detailsButton"));
    EXPECT_LT(at("detailsButton"), at("retryButton"));
    EXPECT_LT(at("retryButton"), at("exportButton"));
    EXPECT_TRUE(harness.warnings().isEmpty()) << harness.warnings().join("\n").toStdString();
}

TEST_F(TransferProgressKeyboardTest, ReturnAndSpacePressTheFocusedControl)
{
    struct Case {
        const char* control;
        Qt::Key key;
        std::function<bool()> pressed;
    };
    // The rows share one model and run in order. Return pauses, Enter resumes and Space pauses
    // again, so these three cannot be swapped, and cancelButton stands last because it ends the
    // job on the shared handle.
    const std::vector<Case> running{
        {"pauseButton", Qt::Key_Return, [&] { return model->snapshot().isPaused && control->isPaused(); }},
        {"pauseButton", Qt::Key_Enter, [&] { return !model->snapshot().isPaused && !control->isPaused(); }},
        {"pauseButton", Qt::Key_Space, [&] { return model->snapshot().isPaused; }},
        {"verifyToggle", Qt::Key_Return, [&] { return model->verifyEnabled() && control->verifyAfterTransfer(); }},
        {"autoCloseToggle", Qt::Key_Return, [&] { return model->autoCloseEnabled(); }},
        {"ejectToggle", Qt::Key_Return, [&] { return model->ejectOnComplete(); }},
        {"detailsButton", Qt::Key_Return, [&] { return model->isExpanded(); }},
        {"cancelButton", Qt::Key_Return, [&] { return control->isCancelled(); }},
    };
    for (const auto& c : running) {
        auto* target = controls.item(c.control);
        ASSERT_NE(target, nullptr) << c.control;
        target->forceActiveFocus(Qt::TabFocusReason);
        // Without this check, a key that went to some other item would look like a control that
        // ignores it.
        ASSERT_EQ(controls.focused(), c.control);
        controls.type(c.key);
        EXPECT_TRUE(c.pressed()) << c.control << " " << c.key;
    }
    // The switch pressed by Return shows the model's state.
    EXPECT_TRUE(controls.item("verifyToggle")->property("checked").toBool());

    // A control hidden by the end keeps no keys: the pause button had the focus when the job ended.
    control->resume();
    controls.item("pauseButton")->forceActiveFocus(Qt::TabFocusReason);
    finish();
    controls.type(Qt::Key_Return);
    controls.type(Qt::Key_Space);
    EXPECT_FALSE(control->isPaused());
    EXPECT_FALSE(model->snapshot().isPaused);
    // Queued before the export button is pressed, because the fake save panel takes its answer
    // from this list.
    prompts.saveAnswers.push_back(folder / "report.csv");
    // The counts must be exactly one. This also covers the two keys typed just before: had one of
    // them pressed the reveal button, revealed would now hold two entries.
    const std::vector<Case> finished{
        {"revealButton", Qt::Key_Return, [&] { return workspace.revealed.size() == 1; }},
        {"retryButton", Qt::Key_Return, [&] { return retries == 1; }},
        {"exportButton", Qt::Key_Return, [&] { return prompts.savePanels.size() == 1; }},
    };
    for (const auto& c : finished) {
        auto* target = controls.item(c.control);
        ASSERT_NE(target, nullptr) << c.control;
        ASSERT_TRUE(target->isVisible()) << c.control;
        target->forceActiveFocus(Qt::TabFocusReason);
        ASSERT_EQ(controls.focused(), c.control);
        controls.type(c.key);
        EXPECT_TRUE(c.pressed()) << c.control;
    }
    // An opened save panel proves only the press; the file proves that the export ran to its end.
    EXPECT_TRUE(std::filesystem::exists(folder / "report.csv"));
    EXPECT_TRUE(harness.warnings().isEmpty()) << harness.warnings().join("\n").toStdString();
}

TEST_F(TransferProgressKeyboardTest, EscapeClosesThePanelAndLeavesTheJobRunning)
{
    int closings = 0;
    panel->onClosed = [&] { ++closings; };
    // The cancel button holds the focus, the case in which a wrongly routed Escape would do the
    // most harm.
    controls.item("cancelButton")->forceActiveFocus(Qt::TabFocusReason);
    controls.type(Qt::Key_Escape);
    // The panel may go away only after some events have run, so its visibility is polled rather
    // than read once.
    EXPECT_TRUE(testing::processEventsUntil([&] { return !panel->isVisible(); }));
    EXPECT_EQ(closings, 1);
    EXPECT_FALSE(control->isCancelled());
    EXPECT_FALSE(control->isPaused());
    EXPECT_FALSE(model->snapshot().isPaused);
}

}  // namespace
}  // namespace quorvex
