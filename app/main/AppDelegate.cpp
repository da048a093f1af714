/*
 * Ties the main window, incoming URLs and the transfer queue to the decision when the program may
 * end. A quit either happens at once or cancels the transfers and polls the queue until it is idle
 * or a deadline passes, then answers through the environment's reply. Closed windows and queue
 * changes meet in quitIfUnreachable(), which two flags steer. Scheduled steps of the delegate hold
 * it weakly through self_, so they can run after it is gone.
 */
#include "app/main/AppDelegate.hpp"

#include "app/platform/UserPrompts.hpp"
#include "app/shell/AppCoordinatorViewModel.hpp"
#include "platform/Log.hpp"

namespace quorvex {

namespace {

constexpr auto logCategory = "app";

}  // namespace

MainWindowController::MainWindowController(std::function<void(std::function<void()>)> deferred, PanelFactory panels)
    : deferred_(std::move(deferred)), panels_(std::move(panels))
{
}

void MainWindowController::showWindow(AppCoordinatorViewModel& coordinator)
{
    // Counts requests, so it also rises when there are no panels or the window cannot be made.
    ++timesShown_;
    if (!panels_) {
        hasWindow_ = true;
        Log::info(logCategory, "no panels to show the main window in");
        return;
    }
    if (!window_) {
        try {
            window_ = std::make_unique<DashboardWindow>(coordinator, MainWindowOperations::of(coordinator), panels_);
        } catch (const std::exception& error) {
            // window_ is still null here, so the next request tries to build the window again.
            Log::error(logCategory, std::string("cannot show the main window: ") + error.what());
            return;
        }
        window_->onClosed = [this] { windowWillClose(); };
        // Kept from here on, so a later showing brings back the same window.
        hasWindow_ = true;
    }
    window_->show();
}

void MainWindowController::windowWillClose()
{
    // After the close has completed.
    deferred_([this] {
        // onClosed is looked up when the step runs, not when the close is reported, so the
        // delegate can set it after constructing the controller.
        if (onClosed) onClosed();
    });
}

// The scheduler and the panels are read from environment_, not from the parameter, which has been
// moved from by then. This relies on environment_ being declared before mainWindowController_.
AppDelegate::AppDelegate(std::unique_ptr<AppCoordinatorViewModel> coordinator, Environment environment)
    : coordinator_(std::move(coordinator)), environment_(std::move(environment)),
      mainWindowController_(
          [schedule = environment_.schedule](std::function<void()> step) {
              schedule(std::chrono::milliseconds(0), std::move(step));
          },
          environment_.mainWindowPanels),
      self_(std::make_shared<AppDelegate*>(this))
{
    // self_ is the last member and so is destroyed first: a signal or close that arrives while the
    // other members go finds the pointer expired and does nothing.
    std::weak_ptr<AppDelegate*> weak = self_;
    QObject::connect(coordinator_.get(), &AppCoordinatorViewModel::mainWindowRequested, [weak] {
        if (const auto self = weak.lock()) (*self)->openMainWindow();
    });
    mainWindowController_.onClosed = [weak] {
        if (const auto self = weak.lock()) (*self)->quitIfUnreachable();
    };
}

AppDelegate::~AppDelegate()
{
    QObject::disconnect(coordinator_.get(), &AppCoordinatorViewModel::mainWindowRequested, nullptr, nullptr);
}

void AppDelegate::openMainWindow()
{
    // A window on screen makes the program reachable again: a quit waiting for transfers is called
    // off, and a later close may ask anew.
    quitWhenTransfersEnd_ = false;
    quitRequested_ = false;
    mainWindowController_.showWindow(*coordinator_);
}

bool AppDelegate::hasStatusItem() const
{
    return !environment_.isStatusItemAvailable || environment_.isStatusItemAvailable();
}

void AppDelegate::applicationDidFinishLaunching()
{
    // A start by a command of the file manager shows that command's window, never the main
    // window over the file manager.
    if (launchedViaBackgroundTrigger_) return;
    // With a status item, a start in the background stays without a window once at least one
    // folder is authorized; with none, the window opens even then.
    if (!hasStatusItem() || environment_.isApplicationActive() || coordinator_->authorizedFolders().empty())
        openMainWindow();
}

void AppDelegate::openURLs(const std::vector<std::string>& urls)
{
    // Also before launch has finished: a start caused by a URL never opens the window by itself.
    launchedViaBackgroundTrigger_ = true;
    // The flag above must be set before applicationDidFinishLaunching() runs, which reads it; set
    // later, it no longer affects the launch.
    for (const auto& url : urls) coordinator_->handleIncomingURL(url);
}

bool AppDelegate::applicationShouldHandleReopen()
{
    openMainWindow();
    return true;
}

TerminateReply AppDelegate::applicationShouldTerminate()
{
    auto& queue = coordinator_->transferQueueManager();
    if (!queue.isTransferActive()) return TerminateReply::now;
    if (environment_.activateApplication) environment_.activateApplication();
    AlertRequest alert;
    alert.style = AlertStyle::warning;
    alert.messageText = coordinator_->t(LocalizationKey::quitActiveTransferTitle);
    alert.informativeText = coordinator_->t(LocalizationKey::quitActiveTransferBody);
    alert.buttons = {coordinator_->t(LocalizationKey::quitActiveTransferContinue),
                     coordinator_->t(LocalizationKey::quitActiveTransferCancelAndQuit)};
    alert.secondButtonIsDestructive = true;
    alert.floating = true;
    // The second button, cancel and quit, returns firstButtonReturn + 1, so the order of the
    // buttons above matters. Any other result keeps the program and its transfers running.
    if (environment_.prompts.runAlert(alert) != firstButtonReturn + 1) return TerminateReply::cancel;
    return cancelTransfersAndWait();
}

TerminateReply AppDelegate::terminateWithoutAlert()
{
    if (!coordinator_->transferQueueManager().isTransferActive()) return TerminateReply::now;
    return cancelTransfersAndWait();
}

TerminateReply AppDelegate::cancelTransfersAndWait()
{
    coordinator_->transferQueueManager().cancelAllActiveTransfersForQuit();
    const auto deadline = environment_.now() + quitWaitLimit;
    // Even with no delay the first check runs on a later turn, so the caller has its "later"
    // before the reply comes. The reply is copied into the step because the delegate may be gone
    // by then.
    environment_.schedule(std::chrono::milliseconds(0), [weak = std::weak_ptr<AppDelegate*>(self_), deadline,
                                                         reply = environment_.replyToApplicationShouldTerminate] {
        if (const auto self = weak.lock()) (*self)->pollUntilIdle(deadline);
        else reply(true);
    });
    return TerminateReply::later;
}

// Checks once and, if transfers still run, schedules the next check. With a 3 s limit and 50 ms
// between checks that makes about 60 rounds at most.
void AppDelegate::pollUntilIdle(std::chrono::steady_clock::time_point deadline)
{
    // Transfers that have not stopped by the deadline do not hold the quit.
    if (!coordinator_->transferQueueManager().isTransferActive() || environment_.now() >= deadline) {
        environment_.replyToApplicationShouldTerminate(true);
        return;
    }
    environment_.schedule(quitPollInterval, [weak = std::weak_ptr<AppDelegate*>(self_), deadline,
                                             reply = environment_.replyToApplicationShouldTerminate] {
        if (const auto self = weak.lock()) (*self)->pollUntilIdle(deadline);
        else reply(true);
    });
}

bool AppDelegate::isAnyWindowShown() const
{
    const auto* window = mainWindowController_.window();
    if (window != nullptr && window->isVisible()) return true;
    return environment_.isAnyWindowShown && environment_.isAnyWindowShown();
}

void AppDelegate::quitIfUnreachable()
{
    // Reachable through the tray or a window still shown (or shown again before the close completed).
    if (quitRequested_ || hasStatusItem() || isAnyWindowShown()) return;
    // While a transfer runs the quit is only noted; transferQueueChanged() then comes back here
    // until the queue is idle.
    quitWhenTransfersEnd_ = coordinator_->transferQueueManager().isTransferActive();
    if (quitWhenTransfersEnd_) return;
    quitRequested_ = true;
    environment_.replyToApplicationShouldTerminate(true);
}

void AppDelegate::transferQueueChanged()
{
    // Without the note a queue change ends nothing, so a program that was not left unreachable
    // stays open when its transfers finish.
    if (quitWhenTransfersEnd_) quitIfUnreachable();
}

void AppDelegate::windowClosed()
{
    // After the close has completed, as the main window's own.
    environment_.schedule(std::chrono::milliseconds(0), [weak = std::weak_ptr<AppDelegate*>(self_)] {
        if (const auto self = weak.lock()) (*self)->quitIfUnreachable();
    });
}

void AppDelegate::applicationWillTerminate() { coordinator_->restoreDimmedIconsOnQuit(); }

// A running transfer takes precedence over staged items. Copying at 42 percent with two more jobs
// queued gives "42% +2"; while scanning or preparing folders an ellipsis stands in for the
// percentage.
StatusItemLabel AppDelegate::menuBarLabel(const TransferQueueManager& queue, const CutSession& session)
{
    if (queue.isTransferActive()) {
        const auto phase = queue.activePhase();
        std::string text = phase == TransferPhase::scanning || phase == TransferPhase::preparingFolders
                               ? std::string("\u2026")
                               : std::to_string(queue.activePercent()) + "%";
        if (queue.queuedJobCount() > 0) text += " +" + std::to_string(queue.queuedJobCount());
        return {
            queue.activeMode() == TransferOperationMode::copy ? "doc.on.doc.fill" : "arrow.up.arrow.down.circle.fill",
            text};
    }
    if (session.isEmpty()) return {"scissors", ""};
    // Three items staged for copying give "doc.on.doc" with "3"; in another mode the icon is the
    // same scissors as for an empty session, and the number tells them apart.
    return {session.mode == TransferOperationMode::copy ? "doc.on.doc" : "scissors", std::to_string(session.count())};
}

}  // namespace quorvex
