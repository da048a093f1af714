/*
 * Checks how conflict questions travel from worker threads to a single dialog and back. A worker
 * blocks in requestDecisionSynchronously() while the main thread runs the event loop until the
 * question shows, answers it through the view model, a click or a cancellation, and runs the loop
 * again until the worker's future is ready. The main thread must not simply wait on a future,
 * since the dialog needs its loop. The first fixture uses recording fake panels for order,
 * cancellation and lifetime; the second uses real windows for layout, clicks and focus. Both keep
 * the futures and destroy the controller first, which releases workers still waiting.
 */
#include "app/transfer/ConflictPromptWindowController.hpp"

#include "app/transfer-windows/ConflictPromptViewModel.hpp"
#include "core/transfer/TransferControlHandle.hpp"
#include "tests/support/app/FakePanels.hpp"
#include "tests/support/app/ShippedWindows.hpp"
#include "tests/support/app/TransferQueueFixture.hpp"
#include "tests/support/app/TransferWindowsTestSupport.hpp"
#include "tests/support/app/ViewControls.hpp"

#include <QGuiApplication>
#include <QQuickItem>
#include <QTest>

#include <gtest/gtest.h>

#include <future>

namespace quorvex {
namespace {

using namespace std::chrono_literals;
using testing::FakePanels;

class ConflictPromptWindowControllerTests : public testing::TransferTestEnvironment {
protected:
    // A clash over a file of that name between two real folders.
    TransferConflictPrompt makePrompt(const std::string& name)
    {
        // Both files really exist, because the prompt's metadata is read from disk.
        const auto source = folder / "source" / name;
        const auto destination = folder / "destination" / name;
        testing::writeFile(source, "new " + name);
        testing::writeFile(destination, "old " + name);
        return TransferConflictPrompt(ConflictItemMetadata::inspect(source), ConflictItemMetadata::inspect(destination),
                                      TransferOperationMode::copy, 0);
    }

    // Asks on a thread of its own, as an engine worker does.
    std::shared_future<TransferConflictResponse> ask(const std::string& name,
                                                     std::shared_ptr<TransferControlHandle> asker = nullptr)
    {
        // The prompt is built on the calling thread and copied into the task, so the worker
        // touches no files. The handle is captured by value and lives as long as the question
        // does.
        auto prompt = makePrompt(name);
        // The worker reads the controller pointer itself, so a test may reset the controller only
        // once it has seen the question arrive, shown or counted as waiting.
        auto answer = std::async(std::launch::async, [this, prompt, asker] {
                          return controller->requestDecisionSynchronously(prompt, *localization, asker);
                      }).share();
        // The last copy of a future from std::async blocks in its destructor until the task ends.
        // Keeping one here moves that wait to the end of the fixture, when the controller has
        // already gone.
        asked.push_back(answer);
        return answer;
    }

    // Waits until the dialog shows the question about that file.
    bool showsQuestionAbout(const std::string& name)
    {
        // The null check comes first because there is no view model between questions. Matching by
        // file name works because each test gives its questions different names.
        return testing::runMainLoopUntil([&] {
            return controller->currentViewModel() != nullptr &&
                   controller->currentViewModel()->prompt().source().fileName == name;
        });
    }

    // A zero wait only polls. The task was started with launch::async, so the status is never
    // deferred and "not ready" really means the worker is still blocked.
    static bool isAnswered(const std::shared_future<TransferConflictResponse>& answer)
    {
        return answer.wait_for(0s) == std::future_status::ready;
    }

    // Runs the main loop while it polls, because an answer may need that loop to get through.
    bool answersArrive(const std::vector<std::shared_future<TransferConflictResponse>>& answers)
    {
        return testing::runMainLoopUntil(
            [&] { return std::all_of(answers.begin(), answers.end(), [](const auto& a) { return isAnswered(a); }); });
    }

    // Declared before the controller so that the records it writes to outlive it.
    FakePanels panels;
    // Destroyed after the controller, which answers whatever still waits.
    std::vector<std::shared_future<TransferConflictResponse>> asked;
    // Held by pointer so that a test can destroy it while questions are still open.
    std::unique_ptr<ConflictPromptWindowController> controller =
        std::make_unique<ConflictPromptWindowController>(panels.factory());
};

TEST_F(ConflictPromptWindowControllerTests, TheWorkerReceivesTheChosenDecisionWithTheApplyToAllFlag)
{
    struct Case {
        TransferConflictDecision decision;
        bool applyToAll;
        TransferConflictResponse expected;
    };
    // The expected response is spelled out because it is not always the input: cancelling with the
    // flag set to true comes back with false, while the other decisions keep the flag as chosen.
    const std::vector<Case> cases{
        {TransferConflictDecision::autoRename, true, {TransferConflictDecision::autoRename, true}},
        {TransferConflictDecision::skip, false, {TransferConflictDecision::skip, false}},
        {TransferConflictDecision::replaceWithTrash, true, {TransferConflictDecision::replaceWithTrash, true}},
        {TransferConflictDecision::cancelTransfer, true, {TransferConflictDecision::cancelTransfer, false}},
    };
    for (std::size_t index = 0; index < cases.size(); ++index) {
        const auto& c = cases[index];
        // A new name each round ("item0.txt", "item1.txt") keeps the wait below from matching an
        // earlier question.
        const auto name = "item" + std::to_string(index) + ".txt";
        const auto answer = ask(name);
        ASSERT_TRUE(showsQuestionAbout(name));
        auto& record = *panels.records.back();
        EXPECT_TRUE(record.visible);
        EXPECT_FALSE(isAnswered(answer));
        // The flag goes first: choose() answers the question, so a later change would not reach
        // the worker.
        controller->currentViewModel()->setApplyToAll(c.applyToAll);
        controller->currentViewModel()->choose(c.decision);
        ASSERT_TRUE(answersArrive({answer}));
        EXPECT_EQ(answer.get(), c.expected) << rawValue(c.decision);
        EXPECT_FALSE(record.visible);
        EXPECT_EQ(controller->currentViewModel(), nullptr);
    }
    // One dialog served every question: centred again at each, taking the focus, without title text.
    ASSERT_EQ(panels.records.size(), 1u);
    const auto& record = *panels.records[0];
    EXPECT_EQ(record.view.fileName(), "ConflictResolutionView.qml");
    // With four questions the dialog is shown 4 times but changes its model only 3 times, since
    // the first model comes with the panel's creation.
    EXPECT_EQ(record.showCount, static_cast<int>(cases.size()));
    EXPECT_EQ(record.modelChangeCount, static_cast<int>(cases.size()) - 1);
    EXPECT_EQ(record.options.width, 560);
    EXPECT_EQ(record.options.height, 0);  // the view's own height
    EXPECT_FALSE(record.options.nonActivating);
    EXPECT_EQ(record.options.placement, PanelOptions::Placement::centred);
    EXPECT_TRUE(record.options.placesOnEveryShow);
    EXPECT_TRUE(record.options.titleHidden);
    EXPECT_TRUE(record.options.floating);
}

TEST_F(ConflictPromptWindowControllerTests, ClosingTheDialogCancelsTheTransfer)
{
    const auto answer = ask("a.txt");
    ASSERT_TRUE(showsQuestionAbout("a.txt"));
    // No decision is chosen here; the close alone has to release the blocked worker.
    FakePanels::userCloses(*panels.records.back());
    ASSERT_TRUE(answersArrive({answer}));
    EXPECT_EQ(answer.get(), ConflictPromptWindowController::cancelResponse());
    EXPECT_EQ(controller->currentViewModel(), nullptr);
}

TEST_F(ConflictPromptWindowControllerTests, QuestionsOfTwoTransfersComeOneAtATimeInOrderAndAreAnsweredOnce)
{
    const auto first = ask("first.txt");
    ASSERT_TRUE(showsQuestionAbout("first.txt"));
    // Asked only once the first is on screen. Two workers started together could arrive in either
    // order.
    const auto second = ask("second.txt");
    // The count leaves out the question on screen, so 1 means that the second has arrived and is
    // queued.
    ASSERT_TRUE(testing::runMainLoopUntil([&] { return controller->waitingQuestionCount() == 1; }));
    // Lets any pending work run first, so a second dialog opened too early would be caught by the
    // next checks.
    testing::drainMainLoop();
    // The second waits behind the first, whose dialog stays.
    EXPECT_EQ(panels.records.size(), 1u);
    EXPECT_EQ(controller->currentViewModel()->prompt().source().fileName, "first.txt");

    // A borrowed pointer, good only until the main loop releases the answered model. Nothing
    // between here and the line that clears it may run the loop.
    auto* firstModel = controller->currentViewModel();
    firstModel->choose(TransferConflictDecision::skip);
    // The second is shown at once in the same dialog; the first model answering again before the
    // main loop has released it changes nothing for the second.
    ASSERT_NE(controller->currentViewModel(), nullptr);
    EXPECT_EQ(controller->currentViewModel()->prompt().source().fileName, "second.txt");
    firstModel->choose(TransferConflictDecision::replaceWithTrash);
    // The next wait runs the main loop, after which the old model may be gone; clearing the
    // pointer rules out a later use.
    firstModel = nullptr;
    ASSERT_TRUE(answersArrive({first}));
    EXPECT_EQ(first.get().decision, TransferConflictDecision::skip);
    ASSERT_TRUE(showsQuestionAbout("second.txt"));
    // The repeated answer gets every chance to arrive before the check that the second worker
    // still waits.
    testing::drainMainLoop();
    EXPECT_FALSE(isAnswered(second));

    controller->currentViewModel()->choose(TransferConflictDecision::autoRename);
    ASSERT_TRUE(answersArrive({second}));
    // The test never set the flag, so true here is the view model's own starting value for "apply
    // to all".
    EXPECT_EQ(second.get(), (TransferConflictResponse{TransferConflictDecision::autoRename, true}));
    ASSERT_EQ(panels.records.size(), 1u);
    EXPECT_EQ(panels.records[0]->modelChangeCount, 1);
}

TEST_F(ConflictPromptWindowControllerTests, CancellingATransferAnswersItsQuestionsShownWaitingAndLater)
{
    // The handle tells the controller whose question it is; two handles stand for two transfers.
    const auto one = std::make_shared<TransferControlHandle>(false);
    const auto other = std::make_shared<TransferControlHandle>(false);
    const auto shown = ask("shown.txt", one);
    ASSERT_TRUE(showsQuestionAbout("shown.txt"));
    const auto waitingOther = ask("other.txt", other);
    // Waiting for each count fixes the order as shown, other, waiting. The cancelled transfer then
    // has questions on both sides of the other one's, so the cancellation must pick by handle and
    // not by position.
    ASSERT_TRUE(testing::runMainLoopUntil([&] { return controller->waitingQuestionCount() == 1; }));
    const auto waitingOne = ask("waiting.txt", one);
    ASSERT_TRUE(testing::runMainLoopUntil([&] { return controller->waitingQuestionCount() == 2; }));

    // One call does two things: it cancels the handle and answers both of that transfer's open
    // questions.
    controller->cancelTransfer(*one);
    EXPECT_TRUE(one->isCancelled());
    ASSERT_TRUE(answersArrive({shown, waitingOne}));
    EXPECT_EQ(shown.get(), ConflictPromptWindowController::cancelResponse());
    EXPECT_EQ(waitingOne.get(), ConflictPromptWindowController::cancelResponse());
    // The other transfer's question comes next.
    ASSERT_TRUE(showsQuestionAbout("other.txt"));
    EXPECT_FALSE(isAnswered(waitingOther));

    // A cancelled transfer's later question is answered at once, never shown.
    const auto later = ask("later.txt", one);
    ASSERT_TRUE(answersArrive({later}));
    EXPECT_EQ(later.get(), ConflictPromptWindowController::cancelResponse());
    // The late question has not displaced the other transfer's, so this decision still reaches the
    // right worker.
    controller->currentViewModel()->choose(TransferConflictDecision::skip);
    ASSERT_TRUE(answersArrive({waitingOther}));
    EXPECT_EQ(waitingOther.get().decision, TransferConflictDecision::skip);
}

TEST_F(ConflictPromptWindowControllerTests, ATransferCancelledElsewhereLeavesItsShownQuestion)
{
    // The progress panel's own cancel button reaches only the handle.
    const auto handle = std::make_shared<TransferControlHandle>(false);
    const auto answer = ask("a.txt", handle);
    ASSERT_TRUE(showsQuestionAbout("a.txt"));
    // The controller is not told. The worker's answer and the hidden dialog show that it notices
    // the cancelled handle by itself.
    handle->cancel();
    ASSERT_TRUE(answersArrive({answer}));
    EXPECT_EQ(answer.get(), ConflictPromptWindowController::cancelResponse());
    EXPECT_FALSE(panels.records.back()->visible);
}

TEST_F(ConflictPromptWindowControllerTests, AControllerThatGoesAnswersEveryWaitingWorker)
{
    const auto shown = ask("shown.txt");
    ASSERT_TRUE(showsQuestionAbout("shown.txt"));
    const auto waiting = ask("waiting.txt");
    ASSERT_TRUE(testing::runMainLoopUntil([&] { return controller->waitingQuestionCount() == 1; }));
    // Both workers are known to be inside the controller by now, one with its question on screen
    // and one queued. Resetting sooner could let a worker find a null pointer instead of an open
    // question.
    controller.reset();
    ASSERT_TRUE(answersArrive({shown, waiting}));
    EXPECT_EQ(shown.get(), ConflictPromptWindowController::cancelResponse());
    EXPECT_EQ(waiting.get(), ConflictPromptWindowController::cancelResponse());
}

TEST_F(ConflictPromptWindowControllerTests, AQuestionPostedBeforeTheControllerWentIsAnsweredCancel)
{
    // The worker has asked, but the main loop has not run yet when the controller goes.
    const auto answer = ask("a.txt");
    // Waits without running the main loop, so the question is not shown.
    for (int tries = 0; controller->waitingQuestionCount() == 0 && tries < 30000; ++tries)
        std::this_thread::sleep_for(1ms);
    // The count rises without the main loop, so a question is registered before it can be shown.
    // The loop above gives up after 30,000 sleeps of at least 1 ms, some 30 seconds, and this
    // assertion then fails instead of hanging.
    ASSERT_EQ(controller->waitingQuestionCount(), 1u);
    controller.reset();
    ASSERT_TRUE(answersArrive({answer}));
    EXPECT_EQ(answer.get(), ConflictPromptWindowController::cancelResponse());
    // Runs whatever was still posted when the controller went; it must neither open a panel nor
    // need the controller.
    testing::drainMainLoop();
    EXPECT_TRUE(panels.records.empty());
}

TEST_F(ConflictPromptWindowControllerTests, AQuestionOnTheMainThreadIsAnsweredCancelAtOnce)
{
    // Called directly, without a worker. Blocking here would stop the very loop that has to show
    // the dialog, so the wait could never end and the controller must answer without asking.
    EXPECT_EQ(controller->requestDecisionSynchronously(makePrompt("a.txt"), *localization),
              ConflictPromptWindowController::cancelResponse());
    EXPECT_TRUE(panels.records.empty());
}

// The dialog as the application shows it: the controller's own panel, at the size it gives it.
class ConflictDialogAsShippedTest : public ::testing::Test {
protected:
    // Also covers a test that an assertion ended early: destroying the controller answers open
    // questions, and the waits then let each worker finish while the texts it uses still exist.
    ~ConflictDialogAsShippedTest() override
    {
        controller.reset();
        for (const auto& answer : asked) answer.wait();
    }

    // A clash between two real files or two real folders of that name, asked from a worker.
    std::shared_future<TransferConflictResponse> ask(const std::string& name, bool folders)
    {
        const auto source = folder / "source" / name;
        const auto destination = folder / "destination" / name;
        if (folders) {
            // The source folder gets three small files, "0" to "2", and the destination stays
            // empty, so the two sides differ in content.
            for (int index = 0; index < 3; ++index) testing::writeFile(source / std::to_string(index), "x");
            std::filesystem::create_directories(destination);
        } else {
            // 2,400,000 bytes against 3, so the two sides of the clash differ clearly in size.
            testing::writeFile(source, std::string(2'400'000, 'n'));
            testing::writeFile(destination, "old");
        }
        TransferConflictPrompt prompt(ConflictItemMetadata::inspect(source), ConflictItemMetadata::inspect(destination),
                                      TransferOperationMode::copy, 0);
        auto answer = std::async(std::launch::async, [this, prompt] {
                          return controller->requestDecisionSynchronously(prompt, texts.localization());
                      }).share();
        asked.push_back(answer);
        return answer;
    }

    // The order matters: the workers use the texts and the controller uses the panels, so both are
    // declared before the controller and outlive it.
    testing::TemporaryFolder folder;
    testing::TransferWindowTexts texts;
    testing::ViewHarness harness;
    testing::RealPanels panels{harness};
    std::vector<std::shared_future<TransferConflictResponse>> asked;
    std::unique_ptr<ConflictPromptWindowController> controller =
        std::make_unique<ConflictPromptWindowController>(panels.factory());
};

TEST_F(ConflictDialogAsShippedTest, EveryButtonIsInsideTheWindowAndAnswersAClick)
{
    // Object names from the QML view; renaming a button there breaks the lookup here.
    const std::vector<const char*> buttons{"firstDecisionButton", "secondDecisionButton", "keepBothButton",
                                           "skipButton", "cancelButton"};
    // Counts over all four rounds, two languages by files and folders. The rounds share one
    // temporary folder, so the number keeps each clash on fresh paths: "Quarterly report 1.pdf" in
    // the first round, "Quarterly report 3.pdf" in the third.
    int question = 0;
    // Arabic is written from right to left, so the layout is checked in both reading directions.
    for (const std::string language : {"en", "ar"}) {
        // The language is set before asking, because the worker takes its localization when it
        // makes the request.
        texts.use(language);
        for (const bool folders : {false, true}) {
            SCOPED_TRACE(language + (folders ? " folders" : " files"));
            const auto name =
                (folders ? "Photos 2026 " : "Quarterly report ") + std::to_string(++question) + (folders ? "" : ".pdf");
            auto answer = ask(name, folders);
            ASSERT_TRUE(testing::processEventsUntil([&] { return controller->currentViewModel() != nullptr; }));
            auto& window = *panels.last().window();
            // A window that is not yet exposed has not been drawn, so neither its layout nor a
            // click could be judged.
            ASSERT_TRUE(testing::processEventsUntil([&] { return window.isExposed(); }));
            testing::expectWholeWindow(window,
                                       std::string("conflict-dialog-") + (folders ? "folders-" : "files-") + language);
            testing::ViewControls controls(panels.last());
            for (const auto* button : buttons) EXPECT_TRUE(controls.drawn(button)) << button;
            // The last button of the second row takes a real click where it is drawn.
            controls.click("cancelButton");
            ASSERT_TRUE(testing::processEventsUntil([&] { return answer.wait_for(0s) == std::future_status::ready; }));
            // The answer also closes this round's question, which leaves the controller free for
            // the next one.
            EXPECT_EQ(answer.get().decision, TransferConflictDecision::cancelTransfer);
        }
    }
}

// Where the keyboard is shows at once and after each Tab: a ring around the focused button,
// clear of its fill, in the light and the dark palette.
TEST_F(ConflictDialogAsShippedTest, TheFocusedButtonIsRingedFromTheStart)
{
    auto answer = ask("Quarterly report.pdf", false);
    ASSERT_TRUE(testing::processEventsUntil([&] { return controller->currentViewModel() != nullptr; }));
    auto& window = *panels.last().window();
    // No key has been pressed yet, so the focus found here is the one the dialog starts with.
    ASSERT_TRUE(testing::processEventsUntil([&] { return window.isExposed() && window.activeFocusItem() != nullptr; }));
    // Finds the ring by object name among the button's children; null means that the control has
    // none.
    const auto ringOf = [&](QQuickItem* button) { return button->findChild<QQuickItem*>("focusRing"); };
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        // The palette belongs to the whole application, so the dark round saves it here and puts
        // it back at its end.
        const QPalette before = QGuiApplication::palette();
        if (dark) QGuiApplication::setPalette(testing::darkDesktopPalette());
        auto* focused = window.activeFocusItem();
        ASSERT_NE(ringOf(focused), nullptr) << focused->metaObject()->className();
        EXPECT_TRUE(ringOf(focused)->isVisible()) << focused->objectName().toStdString();
        // Ring and button each have their own local origin; only in scene coordinates can the two
        // rectangles be compared.
        const auto ring =
            ringOf(focused)->mapRectToScene(QRectF(0, 0, ringOf(focused)->width(), ringOf(focused)->height()));
        const auto fill = focused->mapRectToScene(QRectF(0, 0, focused->width(), focused->height()));
        // QRectF::contains() also accepts an equal rectangle, so the second test is what demands a
        // ring larger than the button. A ring from -3 to 103 around a fill from 0 to 100 passes;
        // one exactly on the edge does not.
        EXPECT_TRUE(ring.contains(fill) && ring != fill);
        // Waits for a new frame so that the picture shows the palette just set.
        testing::waitForFrame(window);
        testing::ViewHarness::saveScreenshot(window, std::string("conflict-dialog-focus-") + (dark ? "dark" : "light"));
        QTest::keyClick(&window, Qt::Key_Tab);
        ASSERT_TRUE(testing::processEventsUntil([&] { return window.activeFocusItem() != focused; }));
        auto* next = window.activeFocusItem();
        // Tab may land on a control without a ring, so the ring is checked only where there is
        // one. The button left behind must lose its own in either case.
        if (ringOf(next) != nullptr) {
            EXPECT_TRUE(ringOf(next)->isVisible()) << next->objectName().toStdString();
        }
        EXPECT_FALSE(ringOf(focused)->isVisible());
        // Going back to the same button lets the dark round begin where the light one did, and
        // shows that the focus moves both ways.
        QTest::keyClick(&window, Qt::Key_Backtab);
        ASSERT_TRUE(testing::processEventsUntil([&] { return window.activeFocusItem() == focused; }));
        if (dark) QGuiApplication::setPalette(before);
    }
    // The question was never answered; dropping the controller answers it and lets the worker end.
    controller.reset();
}

}  // namespace
}  // namespace quorvex
