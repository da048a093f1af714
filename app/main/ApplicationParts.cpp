/*
 * Builds the objects that live as long as the program and lends them to the coordinator. The
 * constructor gives each part the parts it works with, so the transfer queue gets the one engine,
 * the progress window and the conflict dialog, while the members with initialisers in the header
 * are wired there. Once it has finished, coordinatorParts() gathers what the coordinator needs
 * from the same members. No part is replaced later on.
 */
#include "app/main/ApplicationParts.hpp"

#include "app/integration/LoginItemAutostart.hpp"
#include "app/main/AppToolModels.hpp"
#include "app/media/MediaThumbnails.hpp"
#include "app/platform/PanelHost.hpp"
#include "app/platform/SymbolImages.hpp"
#include "app/platform/ThreadPool.hpp"
#include "app/platform/WindowActivation.hpp"
#include "core/model/AppSettings.hpp"
#include "core/sharedstate/QuorvexIdentifiers.hpp"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QTimer>

namespace quorvex {

namespace {

// Runs a step after a delay on the main loop.
TransferProgressWindowController::Scheduler mainLoopScheduler()
{
    // The application object is looked up when a step is scheduled, not when the scheduler is
    // made. It is the context of the timer, so a step still waiting when that object is destroyed
    // is dropped.
    return [](std::chrono::milliseconds delay, std::function<void()> step) {
        QTimer::singleShot(delay, QCoreApplication::instance(), std::move(step));
    };
}

}  // namespace

// Members are built in the order the header declares them, whatever the order here, and destroyed
// in reverse. A part must be declared after those it is given: container comes before localization
// and transferEngine, and toolViewEngine before windows.
ApplicationParts::ApplicationParts()
    : notifications(QDBusConnection::sessionBus(), QuorvexIdentifiers::displayName()),
      feedbackNotifier(sounds, notifications, MainThread::executor()),
      activities(QDBusConnection::sessionBus(), QDBusConnection::systemBus()), ejector(QDBusConnection::systemBus()),
      workspace(QDBusConnection::sessionBus()),
      finderShortcuts(DesktopFinderShortcuts::create(pasteboard, MainThread::executor())),
      windows(PanelHost::factory(toolViewEngine)),
      loginItem(QuorvexIdentifiers::appBundleIdentifier(), QuorvexIdentifiers::displayName(), runningExecutable()),
      extensionStatus(workspace, FileManagerExtensionInstall::current(), ThreadPool::shared()),
      container(SharedContainerStore::live(QuorvexIdentifiers::resolvedAppGroupIdentifier())),
      localization(container, AppSettings{}.preferredLanguageCode),
      transferEngine(CutClipboardService(container), OperationHistoryRepository(container),
                     SecurityBookmarkManager(container)),
      transferProgressWindow(windows.factory(), mainLoopScheduler()),
      transferQueue(transferEngine, transferProgressWindow, conflictPromptWindow, powerAndVolumeService, localization,
                    mainLoopScheduler(), TransferWindowServices{&workspace, &prompts}),
      toolModels(makeAppToolModels())
{
    SymbolImages::install(toolViewEngine);
    MediaThumbnails::install(toolViewEngine);
}

CoordinatorParts ApplicationParts::coordinatorParts()
{
    // The entries are matched by position, so a new one must go in the same place here as in
    // CoordinatorParts. The last is a pointer into this object, which therefore has to outlive the
    // result.
    return CoordinatorParts{prompts,
                            feedbackNotifier,
                            powerAndVolumeService,
                            globalShortcuts,
                            *finderShortcuts.monitor,
                            extensionStatus,
                            loginItemService,
                            transferQueue,
                            toolWindows,
                            workspace,
                            pasteboard,
                            WindowActivation::activateApplication,
                            {},
                            *finderShortcuts.bridge,
                            *toolModels,
                            &localization};
}

}  // namespace quorvex
