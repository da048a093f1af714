#pragma once

#include "app/main-window/DashboardWindow.hpp"
#include "app/platform/PanelHost.hpp"
#include "app/platform/StatusItem.hpp"
#include "core/model/CutSession.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quorvex {

class AppCoordinatorViewModel;
class TransferQueueManager;
class UserPrompts;

// Owns the main window. Without panels to show it in, showing only counts and keeps the
// window's place.
class MainWindowController {
public:
    static constexpr int minimumWidth = DashboardWindow::minimumWidth;
    static constexpr int minimumHeight = DashboardWindow::minimumHeight;

    // `deferred` runs a step on a later turn of the main loop.
    explicit MainWindowController(std::function<void(std::function<void()>)> deferred, PanelFactory panels = {});

    void showWindow(AppCoordinatorViewModel& coordinator);
    void windowWillClose();
    // Runs once a close has completed.
    std::function<void()> onClosed;
    [[nodiscard]] bool hasWindow() const { return hasWindow_; }
    [[nodiscard]] int timesShown() const { return timesShown_; }
    // The dashboard window once it was first shown with panels.
    [[nodiscard]] DashboardWindow* window() const { return window_.get(); }

private:
    std::function<void(std::function<void()>)> deferred_;
    PanelFactory panels_;
    std::unique_ptr<DashboardWindow> window_;
    bool hasWindow_ = false;
    int timesShown_ = 0;
};

enum class TerminateReply { now, cancel, later };

// The outermost shell: decides at launch whether the main window opens, hands incoming URLs to
// the coordinator, guards quitting while a transfer runs and cleans up on termination. Where the
// desktop shows no status item (no tray), the main window opens at every start the user made and
// at every reopen (a command from the file manager opens only its own window), and the program
// ends once its last window closed and no transfer runs.
class AppDelegate {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    // Runs a step after a delay on the main loop.
    using Scheduler = std::function<void(std::chrono::milliseconds, std::function<void()>)>;

    struct Environment {
        UserPrompts& prompts;
        std::function<bool()> isApplicationActive;
        std::function<void()> activateApplication;
        Clock now;
        Scheduler schedule;
        // Answers a terminate request that was answered "later": true ends the program.
        std::function<void(bool)> replyToApplicationShouldTerminate;
        // Makes the main window's panel; none shows no window.
        PanelFactory mainWindowPanels = {};
        // Whether the desktop shows the status item, asked at each use; none: it does.
        std::function<bool()> isStatusItemAvailable = {};
        // Whether any window of the application (a tool window, the progress panel, the main
        // window) is on screen; none: only the main window counts.
        std::function<bool()> isAnyWindowShown = {};
    };

    static constexpr std::chrono::milliseconds quitPollInterval{50};
    static constexpr std::chrono::seconds quitWaitLimit{3};

    AppDelegate(std::unique_ptr<AppCoordinatorViewModel> coordinator, Environment environment);
    ~AppDelegate();
    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;

    [[nodiscard]] AppCoordinatorViewModel& coordinator() { return *coordinator_; }
    [[nodiscard]] MainWindowController& mainWindowController() { return mainWindowController_; }
    [[nodiscard]] bool launchedViaBackgroundTrigger() const { return launchedViaBackgroundTrigger_; }

    void openMainWindow();
    void applicationDidFinishLaunching();
    void openURLs(const std::vector<std::string>& urls);
    bool applicationShouldHandleReopen();
    // Asks first while a transfer runs; "later" ends in replyToApplicationShouldTerminate.
    TerminateReply applicationShouldTerminate();
    // A signal or the session's end: nobody may answer an alert, so transfers are cancelled
    // and the same wait follows.
    TerminateReply terminateWithoutAlert();
    void applicationWillTerminate();
    // The transfer queue changed: a program nobody can reach any more ends once it is idle.
    void transferQueueChanged();
    // A window of the application closed: when it was the last, the program may be unreachable.
    void windowClosed();

    // What the tray shows: the transfer's progress, else the staged items, else scissors.
    [[nodiscard]] static StatusItemLabel menuBarLabel(const TransferQueueManager& queue, const CutSession& session);

private:
    [[nodiscard]] bool hasStatusItem() const;
    // Without a status item the windows are the only way in: the close of the last ends the program.
    void quitIfUnreachable();
    [[nodiscard]] bool isAnyWindowShown() const;
    TerminateReply cancelTransfersAndWait();
    void pollUntilIdle(std::chrono::steady_clock::time_point deadline);

    std::unique_ptr<AppCoordinatorViewModel> coordinator_;
    Environment environment_;
    MainWindowController mainWindowController_;
    bool launchedViaBackgroundTrigger_ = false;
    bool quitWhenTransfersEnd_ = false;
    // The quit was asked for; a later close asks nothing more.
    bool quitRequested_ = false;
    // Held weakly by the quit wait, so a wait outliving the delegate replies at once.
    std::shared_ptr<AppDelegate*> self_;
};

}  // namespace quorvex
