/*
 * Drives the application delegate through launch, reopen, window closing and quitting without a
 * real event loop or clock. The fixture gives it callbacks that read the test's flags and write to
 * its lists: delayed work goes to `steps`, and each answer to a pending quit goes to `replies`
 * with the time that passed. A test sets the flags and the fake transfer queue, calls the delegate
 * as the system would, runs the steps and then reads the lists. The order matters, because a quit
 * may be decided in a scheduled step and is visible only after that step ran. The last test needs
 * no delegate and checks the tray label as a function of queue and session.
 */
#include "app/main/AppDelegate.hpp"

#include "app/platform/OpenPanels.hpp"
#include "app/shell/AppCoordinatorViewModel.hpp"
#include "app/tools/ToolWindowControllers.hpp"
#include "core/sharedstate/CommandQueue.hpp"
#include "core/sharedstate/CommandURLCodec.hpp"
#include "core/sharedstate/SecurityBookmarkManager.hpp"
#include "platform/Log.hpp"
#include "tests/support/app/ChecksumTestSupport.hpp"
#include "tests/support/app/CoordinatorFixture.hpp"
#include "tests/support/app/ViewHarness.hpp"

#include <gtest/gtest.h>

#include <deque>

namespace quorvex {
namespace {

using namespace std::chrono_literals;
using testing::CallLog;

// The delegate on a fake clock: scheduled steps wait in a list until the test runs them, the
// clock moving to each step's time.
class AppDelegateTests : public testing::CoordinatorFixture {
protected:
    // `at` is a point on the fake clock, worked out when the step is scheduled, not a delay.
    struct Step {
        std::chrono::steady_clock::time_point at;
        std::function<void()> work;
    };

    // Builds the coordinator on the fakes and moves it into the delegate, so it is reached through
    // the delegate from then on. The callbacks read `active`, `hasStatusItem` and `now` at each
    // call, so a test may change them later. The panel factory and `isAnyWindowShown` are handed
    // over as they stand, so the test with real windows sets them first.
    AppDelegate& makeDelegate()
    {
        coordinator = std::make_unique<AppCoordinatorViewModel>(container, fakes.parts());
        // The new delegate is built before the assignment destroys an old one. Tests that call
        // this in a loop reset `delegate` first, so that two never live at once.
        delegate = std::make_unique<AppDelegate>(
            std::move(coordinator),
            AppDelegate::Environment{fakes.prompts, [this] { return active; },
                                     [this] { fakes.log.push_back("app.activate"); }, [this] { return now; },
                                     [this](std::chrono::milliseconds delay, std::function<void()> work) {
                                         steps.push_back({now + delay, std::move(work)});
                                     },
                                     [this](bool terminate) {
                                         replies.push_back({now - start, terminate});
                                     },
                                     mainWindowPanels, [this] { return hasStatusItem; }, isAnyWindowShown});
        return *delegate;
    }

    // Runs the scheduled steps in order until none is left; false when more than `limit` ran.
    bool runSteps(int limit = 1000)
    {
        for (int ran = 0; !steps.empty(); ++ran) {
            // Stops work that keeps scheduling itself from hanging the test. Exactly `limit` steps
            // still count as success, since this is reached only while another one waits.
            if (ran == limit) return false;
            // Taken off the list before it runs, because the work may schedule its next step at
            // the back.
            auto step = std::move(steps.front());
            steps.pop_front();
            // Steps run in the order they were scheduled, which need not be the order of their
            // times. The maximum keeps the clock from going backwards.
            now = std::max(now, step.at);
            step.work();
        }
        return true;
    }

    // The delegate's callbacks use this fixture's lists, flags and fakes, so it goes while all of
    // them still exist.
    ~AppDelegateTests() override { delegate.reset(); }

    bool active = false;
    bool hasStatusItem = true;
    // None: the main window shows nowhere, and only it counts.
    PanelFactory mainWindowPanels;
    std::function<bool()> isAnyWindowShown;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::time_point(100s);
    std::chrono::steady_clock::time_point now = start;
    std::deque<Step> steps;
    // For each reply, the time since `start` and whether the program is to end. Since only the
    // difference is kept, the value of `start` does not affect what tests expect.
    std::vector<std::pair<std::chrono::steady_clock::duration, bool>> replies;
    std::unique_ptr<AppDelegate> delegate;
};

// The main window opens when the start did not come by URL and the application is either active or
// has no authorized folder. An inactive start with a folder stays in the background, and a start
// by URL does so in both of its rows.
TEST_F(AppDelegateTests, LaunchOpensTheMainWindowOnlyForAnActiveStartOrWithoutFolders)
{
    const auto authorized = makeFolder("authorized");
    struct Case {
        bool viaURL, active, hasFolder, showsWindow;
    };
    const std::vector<Case> cases{
        {false, true, true, true}, {false, false, false, true}, {false, false, true, false},
        {true, true, true, false}, {true, false, false, false},
    };
    for (const auto& c : cases) {
        delegate.reset();
        // Folders are stored in the container that all rows share. Without this the second row,
        // which needs none, would find the folder the first one authorized.
        for (const auto& folder : SecurityBookmarkManager(container).loadFolders())
            SecurityBookmarkManager(container).removeFolder(folder.id);
        if (c.hasFolder) (void)SecurityBookmarkManager(container).authorizeFolder(authorized);
        active = c.active;
        auto& appDelegate = makeDelegate();
        // The URLs have to arrive before launching finishes, since that is when the delegate
        // decides about the window.
        if (c.viaURL) appDelegate.openURLs({FinderCommandURLCodec::processQueueURL()});
        appDelegate.applicationDidFinishLaunching();
        const auto description = ::testing::Message() << c.viaURL << c.active << c.hasFolder;
        EXPECT_EQ(appDelegate.mainWindowController().hasWindow(), c.showsWindow) << description;
    }
}

// Every part is in place at start, so nothing is logged as missing.
TEST_F(AppDelegateTests, AStartLogsNoPartAsMissing)
{
    // Declared before the sink that writes to it, so it is destroyed after the sink.
    std::vector<std::string> lines;
    const Log::ScopedSink sink([&](LogLevel, std::string_view category, std::string_view message) {
        lines.push_back(std::string(category) + ": " + std::string(message));
    });
    makeDelegate().applicationDidFinishLaunching();
    for (const auto& line : lines) EXPECT_EQ(line.find("not available"), std::string::npos) << line;
}

// Without a tray the main window is the way to reach the application: every start of the user's
// and every reopen shows it. A start by a command of the file manager shows only that command's
// window, never the main window over the file manager.
TEST_F(AppDelegateTests, WithoutAStatusItemEveryStartOfTheUsersAndReopenShowsTheMainWindow)
{
    (void)SecurityBookmarkManager(container).authorizeFolder(makeFolder("authorized"));
    // The start is inactive and has a folder, which opens nothing when there is a tray. The window
    // that opens here is therefore due to the missing tray alone.
    hasStatusItem = false;
    for (const bool viaURL : {false, true}) {
        delegate.reset();
        auto& appDelegate = makeDelegate();
        if (viaURL) appDelegate.openURLs({FinderCommandURLCodec::processQueueURL()});
        appDelegate.applicationDidFinishLaunching();
        // A reopen adds one showing in both cases: from 0 to 1 after a start by URL, from 1 to 2
        // after the user's own.
        const int atStart = viaURL ? 0 : 1;
        EXPECT_EQ(appDelegate.mainWindowController().timesShown(), atStart) << viaURL;
        EXPECT_TRUE(appDelegate.applicationShouldHandleReopen());
        EXPECT_EQ(appDelegate.mainWindowController().timesShown(), atStart + 1) << viaURL;
    }
}

// The real windows: the main window and a checksum inspector in real panels, counted as the
// application counts them.
TEST_F(AppDelegateTests, WithoutAStatusItemOnlyTheLastWindowToCloseEndsTheProgramOnceNoTransferRuns)
{
    // The order of these locals matters: the harness owns the engine that the panels are made
    // with, so it is declared first and destroyed last.
    testing::ViewHarness harness;
    testing::ChecksumSetup checksums;
    testing::writeFile(checksums.folder / "disk.iso", "the installer");
    // Wraps the real panel factory. Both the main window and the inspector are made through it, so
    // isAnyShown() covers both.
    OpenPanels windows(PanelHost::factory(harness.engine()));
    mainWindowPanels = windows.factory();
    isAnyWindowShown = [&] { return windows.isAnyShown(); };
    hasStatusItem = false;
    for (const bool transferRunning : {false, true}) {
        SCOPED_TRACE(transferRunning);
        delegate.reset();
        replies.clear();
        fakes.transferQueue.active = false;
        auto& appDelegate = makeDelegate();
        // Connects the closing of any counted panel to the current delegate. It holds a reference
        // to that delegate, so it has to be cleared before the delegate is reset.
        windows.onClosed = [&] { appDelegate.windowClosed(); };
        appDelegate.applicationDidFinishLaunching();
        ASSERT_NE(appDelegate.mainWindowController().window(), nullptr);
        // The panels as the application counts them (each a real window inside).
        Panel& mainWindow = appDelegate.mainWindowController().window()->panel();
        // A checksum inspector opened from the file manager.
        ToolWindowControllers tools(windows.factory());
        tools.presentChecksum(checksums.open(checksums.folder / "disk.iso"));
        ASSERT_NE(tools.checksum.panel(), nullptr);
        Panel& inspector = *tools.checksum.panel();
        ASSERT_TRUE(testing::processEventsUntil([&] { return mainWindow.isVisible() && inspector.isVisible(); }));
        EXPECT_TRUE(windows.isAnyShown());
        // Set only after both windows are up, so that launching is the same in both rounds and
        // only the closing differs.
        fakes.transferQueue.active = transferRunning;

        // The main window closes: the inspector stays, and so does the program.
        mainWindow.close();
        ASSERT_TRUE(testing::processEventsUntil([&] { return !mainWindow.isVisible(); }));
        // Runs whatever the closing scheduled. Without this, an empty list of replies would not
        // show that the program stays.
        ASSERT_TRUE(runSteps());
        EXPECT_TRUE(replies.empty());
        EXPECT_TRUE(inspector.isVisible());

        // The inspector was the last window: the program ends, once no transfer runs.
        inspector.close();
        ASSERT_TRUE(testing::processEventsUntil([&] { return !inspector.isVisible(); }));
        EXPECT_FALSE(windows.isAnyShown());
        ASSERT_TRUE(runSteps());
        EXPECT_EQ(replies.size(), transferRunning ? 0U : 1U);
        fakes.transferQueue.active = false;
        // With no transfer running, the reply was given above and this must not add a second one.
        // In the other round this call brings the first, so both end with exactly one.
        appDelegate.transferQueueChanged();
        ASSERT_EQ(replies.size(), 1U);
        EXPECT_TRUE(replies.front().second);
        windows.onClosed = nullptr;
        // The windows go before the engine that shows them.
        delegate.reset();
    }
}

// `quits` tells whether the reply comes directly after the close. A running transfer only puts it
// off, while a tray prevents it altogether.
TEST_F(AppDelegateTests, WithoutAStatusItemClosingTheMainWindowQuitsOnceNoTransferRuns)
{
    struct Case {
        bool hasStatusItem, transferRunning, quits;
    };
    for (const auto& c : std::vector<Case>{{false, false, true}, {false, true, false}, {true, false, false}}) {
        delegate.reset();
        replies.clear();
        hasStatusItem = c.hasStatusItem;
        fakes.transferQueue.active = c.transferRunning;
        auto& appDelegate = makeDelegate();
        appDelegate.applicationDidFinishLaunching();
        appDelegate.openMainWindow();
        // No real panel exists here, so the closing is reported by hand.
        appDelegate.mainWindowController().windowWillClose();
        ASSERT_TRUE(runSteps());
        const auto description = ::testing::Message() << c.hasStatusItem << c.transferRunning;
        // A time of 0s means the quit was decided without the fake clock moving.
        EXPECT_EQ(replies, (c.quits ? decltype(replies){{0s, true}} : decltype(replies){})) << description;
        // The transfer ends: only now does the application go.
        fakes.transferQueue.active = false;
        appDelegate.transferQueueChanged();
        // Without a tray both rows end at one reply: the first row already had it and gets no
        // second, the other gets it now.
        EXPECT_EQ(replies.size(), c.hasStatusItem ? 0u : 1u) << description;
    }
}

// Closing the last window during a transfer leaves a quit waiting for the transfer's end. The
// reopen has to withdraw it, or the end of the transfer would take the program away from under the
// window just shown.
TEST_F(AppDelegateTests, AReopenWhileTransfersRunKeepsTheApplication)
{
    hasStatusItem = false;
    fakes.transferQueue.active = true;
    auto& appDelegate = makeDelegate();
    appDelegate.applicationDidFinishLaunching();
    appDelegate.mainWindowController().windowWillClose();
    ASSERT_TRUE(runSteps());
    EXPECT_TRUE(appDelegate.applicationShouldHandleReopen());
    fakes.transferQueue.active = false;
    appDelegate.transferQueueChanged();
    EXPECT_TRUE(replies.empty());
}

// It is the call that marks the launch, not what the list holds. The mark alone keeps the main
// window closed.
TEST_F(AppDelegateTests, AnEmptyURLListStillMarksTheLaunch)
{
    auto& appDelegate = makeDelegate();
    appDelegate.openURLs({});
    EXPECT_TRUE(appDelegate.launchedViaBackgroundTrigger());
    appDelegate.applicationDidFinishLaunching();
    EXPECT_FALSE(appDelegate.mainWindowController().hasWindow());
}

TEST_F(AppDelegateTests, ReopenShowsTheSameWindowAndClosingReturnsToTheTray)
{
    auto& appDelegate = makeDelegate();
    EXPECT_TRUE(appDelegate.applicationShouldHandleReopen());
    EXPECT_TRUE(appDelegate.applicationShouldHandleReopen());
    // Counts each showing, including one of a window that is already open.
    EXPECT_EQ(appDelegate.mainWindowController().timesShown(), 2);
    appDelegate.mainWindowController().windowWillClose();
    runSteps();
    // The tray still reaches the application: it stays.
    EXPECT_TRUE(replies.empty());
    appDelegate.openMainWindow();
    EXPECT_EQ(appDelegate.mainWindowController().timesShown(), 3);
    EXPECT_TRUE(appDelegate.mainWindowController().hasWindow());
}

TEST_F(AppDelegateTests, TheCoordinatorOpensTheMainWindowThroughTheDelegate)
{
    auto& appDelegate = makeDelegate();
    // The command is written to the shared container and found there by the coordinator. The test
    // never calls openMainWindow() itself, so the showing proves that the delegate connected
    // itself to the coordinator.
    CommandQueueRepository(container).enqueue(FinderCommandAction::openMainWindow());
    appDelegate.coordinator().processPendingCommands();
    EXPECT_EQ(appDelegate.mainWindowController().timesShown(), 1);
}

TEST_F(AppDelegateTests, QuitWithoutATransferAsksNothing)
{
    auto& appDelegate = makeDelegate();
    EXPECT_EQ(appDelegate.applicationShouldTerminate(), TerminateReply::now);
    EXPECT_EQ(appDelegate.terminateWithoutAlert(), TerminateReply::now);
    EXPECT_TRUE(fakes.prompts.alerts.empty());
}

// No answer is queued for the alert, unlike in the next test. The outcome has to be the harmless
// one: the quit is cancelled and the queue is not touched.
TEST_F(AppDelegateTests, EscapeInTheQuitAlertKeepsTheTransfersRunning)
{
    auto& appDelegate = makeDelegate();
    fakes.transferQueue.active = true;
    // Cleared so that the comparison below sees only what the quit request caused: the application
    // is activated for the alert, and no cancelling of transfers follows.
    fakes.log.clear();
    EXPECT_EQ(appDelegate.applicationShouldTerminate(), TerminateReply::cancel);
    ASSERT_EQ(fakes.prompts.alerts.size(), 1u);
    const auto& alert = fakes.prompts.alerts[0];
    EXPECT_EQ(alert.style, AlertStyle::warning);
    EXPECT_EQ(alert.messageText, "A transfer is still running");
    EXPECT_EQ(alert.buttons, (std::vector<std::string>{"Keep transferring", "Cancel transfer and quit"}));
    EXPECT_TRUE(alert.secondButtonIsDestructive);
    EXPECT_TRUE(alert.floating);
    EXPECT_EQ(fakes.log, CallLog{"app.activate"});
    // A cancelled quit must leave no poll behind that could end the program later.
    EXPECT_TRUE(steps.empty());
}

TEST_F(AppDelegateTests, CancelAndQuitEndsAtTheFirstIdlePoll)
{
    auto& appDelegate = makeDelegate();
    fakes.transferQueue.active = true;
    // The second button, "Cancel transfer and quit".
    fakes.prompts.alertAnswers.push_back(firstButtonReturn + 1);
    // `later` only promises an answer. The real one comes through `replies` once the polling ends.
    EXPECT_EQ(appDelegate.applicationShouldTerminate(), TerminateReply::later);
    EXPECT_EQ(fakes.log.back(), "queue.cancelAllForQuit");
    // Two polls find the queue busy, the third finds it idle.
    for (int poll = 0; poll < 3; ++poll) {
        // Each busy poll schedules exactly one successor, so the waits never pile up. The steps
        // are run by hand here, because the queue has to turn idle between the second and the
        // third.
        ASSERT_EQ(steps.size(), 1u);
        if (poll == 2) fakes.transferQueue.active = false;
        auto step = std::move(steps.front());
        steps.pop_front();
        now = step.at;
        step.work();
    }
    EXPECT_TRUE(steps.empty());
    ASSERT_EQ(replies.size(), 1u);
    // The third poll, the first to find the queue idle, falls 100 ms after the request, and the
    // reply is given in that same step.
    EXPECT_EQ(replies[0].first, 100ms);
    EXPECT_TRUE(replies[0].second);
}

// The queue stays active throughout, so nothing but the time limit can end the wait. On the fake
// clock the three seconds pass at once, and the reply still says to terminate.
TEST_F(AppDelegateTests, TransfersThatDoNotStopAreAbandonedAtThreeSeconds)
{
    auto& appDelegate = makeDelegate();
    fakes.transferQueue.active = true;
    // A signal: nobody is there to answer an alert.
    EXPECT_EQ(appDelegate.terminateWithoutAlert(), TerminateReply::later);
    EXPECT_TRUE(fakes.prompts.alerts.empty());
    ASSERT_TRUE(runSteps());
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].first, 3s);
    EXPECT_TRUE(replies[0].second);
}

TEST_F(AppDelegateTests, AWaitOutlivingTheDelegateRepliesAtOnce)
{
    auto& appDelegate = makeDelegate();
    fakes.transferQueue.active = true;
    EXPECT_EQ(appDelegate.terminateWithoutAlert(), TerminateReply::later);
    // The pending step lives in the fixture's list and so survives the delegate. It must run
    // without using the destroyed object and still give the one reply that was promised.
    delegate.reset();
    ASSERT_TRUE(runSteps());
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].first, 0s);
}

TEST_F(AppDelegateTests, TerminationRestoresTheIcons)
{
    auto& appDelegate = makeDelegate();
    appDelegate.applicationWillTerminate();
    // Counted instead of comparing the whole log, so other entries may stand around it. It has to
    // appear once, not twice.
    EXPECT_EQ(std::count(fakes.log.begin(), fakes.log.end(), "monitor.stopTap"), 1);
}

TEST_F(AppDelegateTests, TheLabelShowsProgressElseTheStagedItems)
{
    testing::FakeTransferQueue queue(fakes.log);
    CutSession idle;
    CutSession staged;
    // Five items, which gives the "5" expected below whenever the queue is idle.
    for (int i = 0; i < 5; ++i) staged.items.emplace_back("/tmp/item" + std::to_string(i));

    queue.active = true;
    queue.mode = TransferOperationMode::copy;
    queue.percent = 7;
    // A running transfer takes precedence: the label shows its progress although five items are
    // staged.
    EXPECT_EQ(AppDelegate::menuBarLabel(queue, staged), (StatusItemLabel{"doc.on.doc.fill", "7%"}));
    queue.mode = TransferOperationMode::cut;
    queue.phase = TransferPhase::scanning;
    queue.queued = 3;
    // While scanning there is no progress to show, so an ellipsis replaces the percentage even
    // though `percent` is still 7. The waiting transfers follow as "+3", and with none waiting
    // that part is left out.
    EXPECT_EQ(AppDelegate::menuBarLabel(queue, idle),
              (StatusItemLabel{"arrow.up.arrow.down.circle.fill", "\u2026 +3"}));
    queue.phase = TransferPhase::preparingFolders;
    queue.queued = 0;
    EXPECT_EQ(AppDelegate::menuBarLabel(queue, idle).text, "\u2026");

    queue.active = false;
    EXPECT_EQ(AppDelegate::menuBarLabel(queue, idle), (StatusItemLabel{"scissors", ""}));
    EXPECT_EQ(AppDelegate::menuBarLabel(queue, staged), (StatusItemLabel{"scissors", "5"}));
    staged.mode = TransferOperationMode::copy;
    // The queue's mode is still cut here, so the icon of an idle queue follows the session's mode.
    EXPECT_EQ(AppDelegate::menuBarLabel(queue, staged), (StatusItemLabel{"doc.on.doc", "5"}));
}

}  // namespace
}  // namespace quorvex
