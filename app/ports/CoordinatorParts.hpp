#pragma once

#include "app/ports/FinderBridgeService.hpp"
#include "app/ports/FinderExtensionStatusService.hpp"
#include "app/ports/FinderKeyboardShortcutMonitor.hpp"
#include "app/ports/GlobalShortcutManager.hpp"
#include "app/ports/LoginItemService.hpp"
#include "app/ports/ToolWindows.hpp"
#include "app/ports/TransferQueueManager.hpp"

#include <functional>
#include <string>
#include <vector>

namespace quorvex {

class FeedbackNotifier;
class GeneralPasteboard;
class LocalizationEngine;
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
    // The application's one localization engine, whose texts the transfer windows show as well;
    // the coordinator sets its language. A coordinator given none (on its own, in tests) makes one.
    LocalizationEngine* localization = nullptr;
};

}  // namespace quorvex
