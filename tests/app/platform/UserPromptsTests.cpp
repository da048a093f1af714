/*
 * Answers real Qt dialogs from inside their own event loops and checks what the prompt calls
 * return. A prompt call blocks until its dialog closes, so the answer is queued on a zero timer
 * before the call; the timer fires in the dialog's loop, waits for the modal widget and sends it
 * keys or clicks. The queue tests hold prompts open as objects instead and watch when the waiting
 * work runs. The queue is reached through static calls, so each of these tests ends by checking
 * that it is idle again.
 */
#include "app/platform/UserPrompts.hpp"

#include "tests/support/TestSupport.hpp"
#include "tests/support/app/ViewHarness.hpp"

#include <QApplication>
#include <QFileDialog>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>

namespace quorvex {
namespace {

// Presses a key in the next message box that comes up, once it is shown.
void pressInAlert(Qt::Key key, QStringList* buttons = nullptr)
{
    // Only queued here: the caller opens the box next, and its loop runs this. The list must
    // therefore live until the box is closed.
    QTimer::singleShot(0, [key, buttons] {
        testing::processEventsUntil(
            [] { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()) != nullptr; });
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) return;
        // Read before the key is sent, as the key closes the box. Each entry is the text and the
        // role's number, so a destructive button "delete" becomes "delete:2".
        if (buttons != nullptr)
            for (auto* button : box->buttons())
                *buttons << button->text() + ":" + QString::number(box->buttonRole(button));
        QTest::keyClick(box, key);
    });
}

TEST(UserPromptsTests, EscapeAnswersTheFirstButton)
{
    QtUserPrompts prompts;
    QStringList buttons;
    pressInAlert(Qt::Key_Escape, &buttons);
    const int answer =
        prompts.runAlert({.style = AlertStyle::warning,
                          .messageText = "quit.active_transfer.title",
                          .informativeText = "quit.active_transfer.body",
                          .buttons = {"quit.active_transfer.continue", "quit.active_transfer.cancel_and_quit"},
                          .secondButtonIsDestructive = true,
                          .floating = true});
    EXPECT_EQ(answer, firstButtonReturn);
    EXPECT_TRUE(buttons.contains(QString("quit.active_transfer.cancel_and_quit:%1").arg(QMessageBox::DestructiveRole)))
        << buttons.join(", ").toStdString();
}

// Return and Escape both give the first button, so the destructive second one is reached only by a
// click, and its answer is one higher.
TEST(UserPromptsTests, ReturnAlsoTakesTheFirstButtonAndTheSecondIsReachable)
{
    QtUserPrompts prompts;
    pressInAlert(Qt::Key_Return);
    EXPECT_EQ(prompts.runAlert({.buttons = {"keep", "delete"}, .secondButtonIsDestructive = true}), firstButtonReturn);

    QTimer::singleShot(0, [] {
        testing::processEventsUntil([] { return QApplication::activeModalWidget() != nullptr; });
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) return;
        for (auto* button : box->buttons())
            if (button->text() == "delete") button->click();
    });
    EXPECT_EQ(prompts.runAlert({.buttons = {"keep", "delete"}, .secondButtonIsDestructive = true}),
              firstButtonReturn + 1);
}

TEST(UserPromptsTests, ATextPromptGivesWhatWasTypedOrNothingWhenCancelled)
{
    QtUserPrompts prompts;
    // The text and the key are copied into the timer's closure, which runs after this lambda has
    // returned.
    const auto answerWith = [](const QString& typed, Qt::Key key) {
        QTimer::singleShot(0, [typed, key] {
            testing::processEventsUntil([] { return QApplication::activeModalWidget() != nullptr; });
            auto* dialog = QApplication::activeModalWidget();
            if (dialog == nullptr) return;
            QTest::keyClick(dialog, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClicks(dialog->focusWidget(), typed);
            QTest::keyClick(dialog->focusWidget(), key);
        });
    };
    answerWith("New Folder 2", Qt::Key_Return);
    // The field starts with "untitled folder", so the typed name has to replace that text and not
    // be added to it.
    EXPECT_EQ(prompts.promptText("new_folder.prompt_title", "new_folder.prompt_subtitle", "untitled folder"),
              "New Folder 2");
    answerWith("ignored", Qt::Key_Escape);
    // Escape must give neither the typed text nor the initial "x".
    EXPECT_EQ(prompts.promptText("t", "m", "x"), std::nullopt);
}

TEST(UserPromptsTests, TheFolderChooserTakesSeveralFolders)
{
    testing::TemporaryFolder folder;
    for (const auto* name : {"Alpha", "Beta", "Gamma"}) std::filesystem::create_directories(folder / name);
    QtUserPrompts prompts;
    QTimer::singleShot(0, [] {
        testing::processEventsUntil(
            [] { return qobject_cast<QFileDialog*>(QApplication::activeModalWidget()) != nullptr; });
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr) return;
        // Found by the object name Qt gives the list in its own file dialog.
        auto* list = dialog->findChild<QListView*>("listView");
        if (list == nullptr) return;
        // The folder is listed on a thread of the dialog's own.
        testing::processEventsUntil([&] { return list->model()->rowCount(list->rootIndex()) == 3; });
        // Rows 0 and 2 are Alpha and Gamma in name order. Leaving out Beta shows that the panel
        // returns just the selected folders and not the range between them.
        for (int row : {0, 2})
            list->selectionModel()->select(list->model()->index(row, 0, list->rootIndex()),
                                           QItemSelectionModel::Select | QItemSelectionModel::Rows);
        // accept is protected in QFileDialog, so it is invoked by name.
        QMetaObject::invokeMethod(dialog, "accept");
    });
    auto chosen = prompts.runOpenPanel(
        {.message = "folders.prompt", .initialDirectory = folder.path(), .chooseFolders = true, .multiple = true});
    // Sorted so that the check does not depend on the order in which the dialog lists the
    // selection.
    std::sort(chosen.begin(), chosen.end());
    EXPECT_EQ(chosen, (std::vector<std::filesystem::path>{folder / "Alpha", folder / "Gamma"}));
}

// Everything posted to the main loop so far has run.
void runPostedEvents()
{
    bool reached = false;
    QTimer::singleShot(0, [&] { reached = true; });
    ASSERT_TRUE(testing::processEventsUntil([&] { return reached; }));
}

// Work that comes while a prompt is up waits for it, and for the work before it, in order;
// work that asks in turn holds the rest until it is answered.
TEST(PromptQueueTests, WorkWaitsForThePromptAndRunsInTheOrderItCame)
{
    std::vector<std::string> ran;
    // With no prompt up the work runs inside this call, so the check below needs no event loop.
    PromptQueue::runWhenNoPromptIsShown([&] { ran.push_back("at once"); });
    EXPECT_EQ(ran, std::vector<std::string>{"at once"});

    // Counts as a prompt for as long as the object exists.
    auto prompt = std::make_unique<PromptQueue::ShownPrompt>();
    std::unique_ptr<PromptQueue::ShownPrompt> secondPrompt;
    PromptQueue::runWhenNoPromptIsShown([&] {
        ran.push_back("first");
        // Kept outside the closure so that the prompt stays up after this work has returned.
        secondPrompt = std::make_unique<PromptQueue::ShownPrompt>();
    });
    PromptQueue::runWhenNoPromptIsShown([&] { ran.push_back("second"); });
    // Gives the waiting work a chance to run too early; the size staying at 1 shows that it did
    // not.
    runPostedEvents();
    EXPECT_EQ(ran.size(), 1u);

    prompt.reset();
    // Still waiting behind the first, though no prompt is up.
    EXPECT_TRUE(PromptQueue::isBusy());
    // Closing the prompt does not run the work on the spot; it comes through the event loop.
    ASSERT_TRUE(testing::processEventsUntil([&] { return ran.size() == 2; }));
    EXPECT_EQ(ran.back(), "first");
    // "second" would run here if the prompt opened by "first" did not hold it back.
    runPostedEvents();
    EXPECT_EQ(ran.size(), 2u);

    // With this prompt gone nothing is left to hold "second", and once it has run the queue is
    // idle.
    secondPrompt.reset();
    ASSERT_TRUE(testing::processEventsUntil([&] { return ran.size() == 3; }));
    EXPECT_EQ(ran.back(), "second");
    EXPECT_FALSE(PromptQueue::isBusy());
}

TEST(PromptQueueTests, EveryDialogCountsAsAPromptUntilItIsAnswered)
{
    QtUserPrompts prompts;
    bool busyWhileShown = false;
    // Runs first in the dialog's own loop.
    QTimer::singleShot(0, [&] { busyWhileShown = PromptQueue::isBusy(); });
    // Queued after the reading above, so the box is still open when that reading is taken.
    pressInAlert(Qt::Key_Escape);
    (void)prompts.runAlert({.buttons = {"keep"}});
    EXPECT_TRUE(busyWhileShown);
    // Already idle when the call returns, with no further turn of the event loop.
    EXPECT_FALSE(PromptQueue::isBusy());
}

}  // namespace
}  // namespace quorvex
