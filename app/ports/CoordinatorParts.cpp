/*
 * Builds a full set of do-nothing collaborators for a coordinator, so that it can call them
 * without checking for null. Most requests for a feature are logged and dropped, bookkeeping calls
 * are ignored silently, and queries give a fixed resting answer. The classes keep no state of
 * their own, so their methods may be called in any order and no call alters a later answer. The
 * constructor creates them behind unique pointers and takes the tool models from
 * makeUnavailableToolModels().
 */
#include "app/ports/CoordinatorParts.hpp"

#include "app/ports/ToolModels.hpp"
#include "platform/Log.hpp"

namespace quorvex {

namespace {

constexpr auto logCategory = "coordinator";

void notAvailable(std::string_view what)
{
    // The view is copied into a string because a string_view cannot be joined to a literal with +;
    // "drop shelf" gives "drop shelf is not available yet; dropped".
    Log::info(logCategory, std::string(what) + " is not available yet; dropped");
}

class InertGlobalShortcuts final : public GlobalShortcutManager {
public:
    // The callback is discarded, so no action is ever triggered. The inherited refusedHotKeys()
    // stays empty, so no hot key is reported as refused either.
    void apply(const ShortcutPreferences&, std::function<void(GlobalShortcutAction)>) override
    {
        notAvailable("global hot keys");
    }
    void setSuspended(bool) override {}
};

class InertShortcutMonitor final : public FinderKeyboardShortcutMonitor {
public:
    void updateStagedSession(const CutSession&, bool) override {}
    void updateShortcuts(const ShortcutPreferences&) override { notAvailable("file-manager shortcuts"); }
    bool isAccessibilityGranted() const override { return false; }
    bool isTapActive() const override { return false; }
    void stopTap() override {}
    bool refreshAndEnsureRunning() override
    {
        // Reported although nothing changed, so that a listener relying on the callback still gets
        // its answer. The test is needed because calling an empty std::function throws
        // std::bad_function_call.
        if (onStatusChanged) onStatusChanged();
        return false;
    }
    void requestAccessibilityPermissionAndWatch() override { notAvailable("file-manager shortcut permission"); }
    void resetStaleAccessibilityAndRequest() override { notAvailable("file-manager shortcut permission"); }
};

class InertFinderBridge final : public FinderBridgeService {
public:
    void openAutomationSettings() override { notAvailable("automation settings"); }
};

class InertExtensionStatus final : public FinderExtensionStatusService {
public:
    bool isExtensionEnabled() const override { return false; }
    // Answers before it returns, on the caller's thread, so the caller must not hold a lock that
    // the completion also takes. An empty completion would throw.
    void checkExtensionEnabledAsync(std::function<void(bool)> completion) override { completion(false); }
    void openExtensionManagementSettings() override { notAvailable("extension settings"); }
};

class InertLoginItems final : public LoginItemService {
public:
    void ensureRegisteredIfPreferred(bool) override {}
    bool isEnabled() const override { return false; }
    bool requiresApproval() const override { return false; }
    // False for switching off as well as on; isEnabled() and requiresApproval() stay false
    // afterwards, so reading them back shows the login item off.
    bool setEnabled(bool) override
    {
        notAvailable("login item");
        return false;
    }
    void openLoginItemsSettings() override { notAvailable("login items settings"); }
};

// Added items are discarded, so the count stays 0 and nothing here emits through the notifier.
class InertDropShelf final : public DropShelfViewModel {
public:
    void setFavoriteDestinations(const std::vector<FavoriteDestination>&) override {}
    void addURLs(const std::vector<std::filesystem::path>&) override { notAvailable("drop shelf"); }
    void removeItems(const std::set<std::string>&) override {}
    void pruneMissingFiles() override {}
    QObject* viewObject() override { return nullptr; }
    int itemCount() const override { return 0; }
};

// Describes an idle queue. The mode and phase getters have to return some enum value, so copy and
// completed carry no meaning while isTransferActive() is false.
class InertTransferQueue final : public TransferQueueManager {
public:
    bool isTransferActive() const override { return false; }
    TransferOperationMode activeMode() const override { return TransferOperationMode::copy; }
    TransferPhase activePhase() const override { return TransferPhase::completed; }
    int activePercent() const override { return 0; }
    int queuedJobCount() const override { return 0; }
    void cancelAllActiveTransfersForQuit() override {}
    void enqueue(const TransferRequest&, const AppSettings&, bool) override { notAvailable("transfer queue"); }
    void presentHUDIfAvailable() override {}
    void togglePauseActiveTransfer() override {}
    void cancelActiveTransfer() override {}
    void releasePowerAssertionsOnQuit() override {}
};

// The present calls take over the model and store it nowhere, so it is destroyed with the
// parameter; a caller must not go on using a raw pointer to it.
class InertToolWindows final : public ToolWindows {
public:
    void showDropShelf() override { notAvailable("drop shelf window"); }
    void presentBatchRename(std::unique_ptr<ToolViewModel>) override { notAvailable("batch rename window"); }
    void presentChecksum(std::unique_ptr<ToolViewModel>) override { notAvailable("checksum window"); }
    void presentFolderOrganizer(std::unique_ptr<ToolViewModel>) override { notAvailable("folder organizer window"); }
    void presentMediaTools(std::unique_ptr<ToolViewModel>) override { notAvailable("media tools window"); }
    void showDropShelf(DropShelfViewModel&) override { notAvailable("drop shelf window"); }
    void hideDropShelf() override {}
    void toggleDropShelf(DropShelfViewModel&) override { notAvailable("drop shelf window"); }
    bool isDropShelfVisible() const override { return false; }
};

}  // namespace

InertCoordinatorParts::InertCoordinatorParts()
    : globalShortcutManager(std::make_unique<InertGlobalShortcuts>()),
      finderShortcutMonitor(std::make_unique<InertShortcutMonitor>()),
      extensionStatusService(std::make_unique<InertExtensionStatus>()),
      loginItemService(std::make_unique<InertLoginItems>()), dropShelfViewModel(std::make_unique<InertDropShelf>()),
      transferQueueManager(std::make_unique<InertTransferQueue>()), toolWindows(std::make_unique<InertToolWindows>()),
      finderBridge(std::make_unique<InertFinderBridge>()), toolModels(makeUnavailableToolModels())
{
}

// Defined where ToolModels is a complete type, which deleting it through a unique_ptr requires;
// the ports header only forward-declares it.
InertCoordinatorParts::~InertCoordinatorParts() = default;

}  // namespace quorvex
