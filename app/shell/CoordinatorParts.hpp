#pragma once

#include "core/model/CutSession.hpp"
#include "core/model/FavoritesAndTemplates.hpp"
#include "core/model/KeyboardShortcuts.hpp"
#include "core/model/AppSettings.hpp"
#include "core/model/TransferOperationMode.hpp"
#include "core/model/TransferRecords.hpp"
#include "core/model/TransferRequest.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quorvex {

class FeedbackNotifier;
class TransferPowerAndVolumeService;
class UserPrompts;

// The desktop key monitor that turns cut, copy and paste keys in the file manager into staging.
class FinderKeyboardShortcutMonitor {
public:
    virtual ~FinderKeyboardShortcutMonitor() = default;
    virtual void updateStagedSession(const CutSession& session, bool recordCurrentPasteboardChangeCount) = 0;
    virtual void updateShortcuts(const ShortcutPreferences& shortcuts) = 0;
    [[nodiscard]] virtual bool isAccessibilityGranted() const = 0;
    [[nodiscard]] virtual bool isTapActive() const = 0;
    virtual void stopTap() = 0;
};

enum class GlobalShortcutAction { undo, cancelCut, toggleDropShelf };

// System-wide hot keys.
class GlobalShortcutManager {
public:
    virtual ~GlobalShortcutManager() = default;
    virtual void apply(const ShortcutPreferences& shortcuts, std::function<void(GlobalShortcutAction)> onTrigger) = 0;
};

// Whether the file-manager extension is switched on.
class FinderExtensionStatusService {
public:
    virtual ~FinderExtensionStatusService() = default;
    [[nodiscard]] virtual bool isExtensionEnabled() const = 0;
    // The completion may come on any thread.
    virtual void checkExtensionEnabledAsync(std::function<void(bool)> completion) = 0;
    virtual void openExtensionManagementSettings() = 0;
};

// Starting the application at login.
class LoginItemService {
public:
    virtual ~LoginItemService() = default;
    virtual void ensureRegisteredIfPreferred(bool preferred) = 0;
    [[nodiscard]] virtual bool isEnabled() const = 0;
    [[nodiscard]] virtual bool requiresApproval() const = 0;
};

// The drop shelf's model, as far as the coordinator feeds it.
class DropShelfViewModel {
public:
    virtual ~DropShelfViewModel() = default;
    virtual void setFavoriteDestinations(const std::vector<FavoriteDestination>& favorites) = 0;
    virtual void addURLs(const std::vector<std::filesystem::path>& urls) = 0;
};

// The transfer queue, as far as the delegate, the label and the quit guard read it.
class TransferQueueManager {
public:
    virtual ~TransferQueueManager() = default;
    [[nodiscard]] virtual bool isTransferActive() const = 0;
    [[nodiscard]] virtual TransferOperationMode activeMode() const = 0;
    [[nodiscard]] virtual TransferPhase activePhase() const = 0;
    [[nodiscard]] virtual int activePercent() const = 0;
    [[nodiscard]] virtual int queuedJobCount() const = 0;
    // Empties the waiting jobs and cancels every running transfer.
    virtual void cancelAllActiveTransfersForQuit() = 0;
    // Runs the request now or queues it behind a job writing to the same volume.
    virtual void enqueue(const TransferRequest& request, const AppSettings& settings, bool isRetry) = 0;
    virtual void presentHUDIfAvailable() = 0;
    virtual void togglePauseActiveTransfer() = 0;
    virtual void cancelActiveTransfer() = 0;
    virtual void releasePowerAssertionsOnQuit() = 0;
    // Called whenever what the label shows changes.
    std::function<void()> onChanged;
    // A job returned a summary (complete, partly failed or cancelled).
    std::function<void(const TransferExecutionSummary&, const TransferRequest&)> onTransferFinished;
    // A job failed as a whole.
    std::function<void(const std::exception&, const TransferRequest&)> onTransferError;
    // A short notice for the owner's banner.
    std::function<void(const std::string& message, bool isError)> onStatusNotice;
};

// The tool windows the coordinator opens.
class ToolWindows {
public:
    virtual ~ToolWindows() = default;
    virtual void showDropShelf() = 0;
};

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
    ApplicationActivator activateApplication;
    // The system's preferred languages, asked anew at each use.
    std::function<std::vector<std::string>()> systemPreferredLanguages;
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
};

}  // namespace quorvex
