#pragma once

#include "app/ports/DropShelfViewModel.hpp"
#include "app/ports/FinderBridgeService.hpp"
#include "app/ports/FinderExtensionStatusService.hpp"
#include "app/ports/FinderKeyboardShortcutMonitor.hpp"
#include "app/ports/GlobalShortcutManager.hpp"
#include "app/ports/LoginItemService.hpp"
#include "app/ports/ToolWindows.hpp"
#include "app/ports/TransferQueueManager.hpp"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quorvex {

class FeedbackNotifier;
class GeneralPasteboard;
class ToolModels;
class TransferPowerAndVolumeService;
class UserPrompts;
class Workspace;

// Brings the application to the front.
using ApplicationActivator = std::function<void()>;

// What the coordinator is given rather than building: the desktop layers and the collaborators
// that other parts of the application supply. Not owned; they outlive the coordinator.
struct CoordinatorParts {
    UserPrompts& prompts;
    FeedbackNotifier& feedbackNotifier;
    TransferPowerAndVolumeService& powerAndVolumeService;
    GlobalShortcutManager& globalShortcutManager;
    FinderKeyboardShortcutMonitor& finderShortcutMonitor;
    FinderExtensionStatusService& extensionStatusService;
    LoginItemService& loginItemService;
    DropShelfViewModel& dropShelfViewModel;
    TransferQueueManager& transferQueueManager;
    ToolWindows& toolWindows;
    Workspace& workspace;
    GeneralPasteboard& pasteboard;
    ApplicationActivator activateApplication;
    // The system's preferred languages, asked anew at each use.
    std::function<std::vector<std::string>()> systemPreferredLanguages;
    FinderBridgeService& finderBridge;
    // The models the tool windows show.
    ToolModels& toolModels;
};

// The forms that stand in until the real collaborators exist: they do nothing, answer "off" and
// "idle", and log the first call of each kind so a missing piece shows in the log.
struct InertCoordinatorParts {
    InertCoordinatorParts();
    ~InertCoordinatorParts();
    InertCoordinatorParts(const InertCoordinatorParts&) = delete;
    InertCoordinatorParts& operator=(const InertCoordinatorParts&) = delete;

    std::unique_ptr<GlobalShortcutManager> globalShortcutManager;
    std::unique_ptr<FinderKeyboardShortcutMonitor> finderShortcutMonitor;
    std::unique_ptr<FinderExtensionStatusService> extensionStatusService;
    std::unique_ptr<LoginItemService> loginItemService;
    std::unique_ptr<DropShelfViewModel> dropShelfViewModel;
    std::unique_ptr<TransferQueueManager> transferQueueManager;
    std::unique_ptr<ToolWindows> toolWindows;
    std::unique_ptr<FinderBridgeService> finderBridge;
    std::unique_ptr<ToolModels> toolModels;
};

}  // namespace quorvex
