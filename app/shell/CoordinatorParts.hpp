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
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class QObject;

namespace quorvex {

class FeedbackNotifier;
class GeneralPasteboard;
class ToolModels;
class ToolViewModel;
class TransferPowerAndVolumeService;
class UserPrompts;
class Workspace;

// The desktop key monitor that turns cut, copy and paste keys in the file manager into staging.
class FinderKeyboardShortcutMonitor {
public:
    virtual ~FinderKeyboardShortcutMonitor() = default;
    virtual void updateStagedSession(const CutSession& session, bool recordCurrentPasteboardChangeCount) = 0;
    virtual void updateShortcuts(const ShortcutPreferences& shortcuts) = 0;
    [[nodiscard]] virtual bool isAccessibilityGranted() const = 0;
    [[nodiscard]] virtual bool isTapActive() const = 0;
    // Whether this desktop session lets us take keys at all; a Wayland session never does, so
    // there is nothing to ask for there.
    [[nodiscard]] virtual bool isSessionSupported() const { return true; }
    virtual void stopTap() = 0;
    // Starts the tap when the shortcuts are on and access is granted, else stops it; reports
    // through onStatusChanged and answers whether the tap runs.
    virtual bool refreshAndEnsureRunning() = 0;
    // Asks for the access the tap needs and keeps watching for the grant.
    virtual void requestAccessibilityPermissionAndWatch() = 0;
    // Forgets an earlier, stale grant, then asks again.
    virtual void resetStaleAccessibilityAndRequest() = 0;

    // Set by the coordinator; called on the main thread.
    std::function<void(const std::vector<std::filesystem::path>& urls)> onCutSelection;
    std::function<void(const std::vector<std::filesystem::path>& urls, bool playSound)> onCopySelection;
    // The source paths, when given, are pasted instead of the staged items.
    std::function<void(const std::filesystem::path& destination, bool forceMove,
                       const std::optional<std::vector<std::string>>& sourcePaths)>
        onPasteIntoDirectory;
    std::function<void()> onExternalPasteboardSupersededSession;
    std::function<void()> onAutomationDenied;
    std::function<void()> onStatusChanged;
};

// Scripting the file manager.
class FinderBridgeService {
public:
    virtual ~FinderBridgeService() = default;
    virtual void openAutomationSettings() = 0;
};

enum class GlobalShortcutAction { undo, cancelCut, toggleDropShelf };

// Why a hot key the settings ask for is not held.
enum class HotKeyRefusal {
    // Another program holds the combination.
    takenByAnotherApplication,
    // No key of this keyboard types it.
    noSuchKey,
    // This session offers no global hot keys (Wayland, no X11 display).
    unavailableInSession,
};

// System-wide hot keys.
class GlobalShortcutManager {
public:
    virtual ~GlobalShortcutManager() = default;
    virtual void apply(const ShortcutPreferences& shortcuts, std::function<void(GlobalShortcutAction)> onTrigger) = 0;
    // The hot keys the applied shortcuts ask for that are not held, and why.
    [[nodiscard]] virtual std::map<GlobalShortcutAction, HotKeyRefusal> refusedHotKeys() const { return {}; }
    // Called on the main thread after refusedHotKeys() changed.
    std::function<void()> onStatusChanged;
    // While suspended no hot key is held, so a shortcut recorder of our own can take any
    // combination; what apply() asks for meanwhile is held once the suspension ends.
    virtual void setSuspended(bool suspended) = 0;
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
    // False when the change did not go through; the two flags tell the state that resulted.
    virtual bool setEnabled(bool enabled) = 0;
    virtual void openLoginItemsSettings() = 0;
};

// The drop shelf's model, as far as the coordinator feeds it.
class DropShelfViewModel {
public:
    virtual ~DropShelfViewModel() = default;
    virtual void setFavoriteDestinations(const std::vector<FavoriteDestination>& favorites) = 0;
    virtual void addURLs(const std::vector<std::filesystem::path>& urls) = 0;
    // Drops the shelf's items whose paths are in the set (items deleted elsewhere).
    virtual void removeItems(const std::set<std::string>& matchingPaths) = 0;
    // Drops the items whose files no longer exist.
    virtual void pruneMissingFiles() = 0;
    // The object the drop shelf's view binds to as "model"; null when there is none.
    [[nodiscard]] virtual QObject* viewObject() = 0;
    // How many items the shelf holds (the menu-bar popover shows it); a shelf that keeps no
    // items of its own holds none.
    [[nodiscard]] virtual int itemCount() const { return 0; }
    // Called after the number of items changed; set by the view that shows the count.
    std::function<void()> onItemCountChanged;
    // The title of the shelf's window in the active language; empty for a shelf without a window.
    [[nodiscard]] virtual std::string windowTitle() const { return {}; }
    // The language changed: the shelf's texts and writing direction are read again.
    virtual void languageChanged() {}

    // The shelf's actions, set by the coordinator; each passes the items it acts on.
    using ItemsAction = std::function<void(const std::vector<std::filesystem::path>& urls)>;
    ItemsAction onCut;
    ItemsAction onCopy;
    std::function<void(const std::vector<std::filesystem::path>& urls, const FavoriteDestination& destination,
                       TransferOperationMode mode)>
        onQuickSend;
    ItemsAction onOpenExifCleaner;
    ItemsAction onOpenImageConverter;
    ItemsAction onOpenBatchRename;
    ItemsAction onMergePDF;
    ItemsAction onPermanentDelete;
    std::function<void()> onRequestHide;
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
    // Shows the drop shelf with the model it was last shown with, if that still exists.
    virtual void showDropShelf() = 0;

    // Each tool window shows the model given last (the previous one is let go) and keeps it
    // until the next; its window is made once and reused, and the application comes to the front.
    virtual void presentBatchRename(std::unique_ptr<ToolViewModel> model) = 0;
    virtual void presentChecksum(std::unique_ptr<ToolViewModel> model) = 0;
    virtual void presentFolderOrganizer(std::unique_ptr<ToolViewModel> model) = 0;
    virtual void presentMediaTools(std::unique_ptr<ToolViewModel> model) = 0;

    // The drop shelf floats without taking the focus; items whose files are gone leave it
    // each time it shows. The model is not owned.
    virtual void showDropShelf(DropShelfViewModel& model) = 0;
    virtual void hideDropShelf() = 0;
    // Shows it when it is not visible, else hides it.
    virtual void toggleDropShelf(DropShelfViewModel& model) = 0;
    [[nodiscard]] virtual bool isDropShelfVisible() const = 0;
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
