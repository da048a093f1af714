#pragma once

#include "app/integration/AutostartLoginItemService.hpp"
#include "app/integration/DesktopFinderShortcuts.hpp"
#include "app/integration/FinderExtensionStatus.hpp"
#include "app/integration/GlobalHotKeys.hpp"
#include "app/integration/LoginItemAutostart.hpp"
#include "app/platform/FeedbackNotifier.hpp"
#include "app/platform/GeneralPasteboard.hpp"
#include "app/platform/MainThread.hpp"
#include "app/platform/OpenPanels.hpp"
#include "app/platform/ProcessActivities.hpp"
#include "app/platform/SystemSounds.hpp"
#include "app/platform/UserNotifications.hpp"
#include "app/platform/UserPrompts.hpp"
#include "app/platform/VolumeEjector.hpp"
#include "app/platform/Workspace.hpp"
#include "app/ports/CoordinatorParts.hpp"
#include "app/ports/ToolModels.hpp"
#include "app/tools/ToolWindowControllers.hpp"
#include "app/transfer/ConflictPromptWindowController.hpp"
#include "app/transfer/EngineTransferQueueManager.hpp"
#include "app/transfer/TransferPowerAndVolumeService.hpp"
#include "app/transfer/TransferProgressWindowController.hpp"
#include "core/localization/LocalizationEngine.hpp"
#include "core/sharedstate/SharedContainerStore.hpp"
#include "core/transfer/HighSpeedTransferEngine.hpp"

#include <QQmlEngine>

#include <memory>

namespace quorvex {

// The desktop layers and the collaborators of the coordinator, for the life of the program: one
// of each, the transfer engine and the localization engine included.
struct ApplicationParts {
    ApplicationParts();
    ApplicationParts(const ApplicationParts&) = delete;
    ApplicationParts& operator=(const ApplicationParts&) = delete;

    [[nodiscard]] CoordinatorParts coordinatorParts();

    QtUserPrompts prompts;
    CanberraSystemSounds sounds;
    FreedesktopNotificationCenter notifications;
    FeedbackNotifier feedbackNotifier;
    LinuxProcessActivities activities;
    UDisksVolumeEjector ejector;
    TransferPowerAndVolumeService powerAndVolumeService{activities, ejector};
    LinuxWorkspace workspace;
    QtGeneralPasteboard pasteboard;
    DesktopFinderShortcuts finderShortcuts;
    // The engine of the tool windows' views; it outlives their panels.
    QQmlEngine toolViewEngine;
    // Every window but the tray's popover: the program without a tray ends with the last of them.
    OpenPanels windows;
    ToolWindowControllers toolWindows{windows.factory()};
    X11GlobalShortcutManager globalShortcuts{MainThread::executor()};
    AutostartLoginItem loginItem;
    AutostartLoginItemService loginItemService{loginItem};
    FinderExtensionStatus extensionStatus;
    // The one shared folder, the coordinator's as well (runApplication).
    SharedContainerStore container;
    // The texts of every window. Built on the default language: the coordinator sets the
    // settings' one once it has read them (here another program holding the shared folder would
    // hold up the start without limit).
    LocalizationEngine localization;
    // The transfer queue, its progress panel and conflict dialog, on the one engine.
    HighSpeedTransferEngine transferEngine;
    TransferProgressWindowController transferProgressWindow;
    ConflictPromptWindowController conflictPromptWindow{windows.factory()};
    EngineTransferQueueManager transferQueue;
    std::unique_ptr<ToolModels> toolModels;
};

}  // namespace quorvex
