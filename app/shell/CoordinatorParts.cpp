#include "app/shell/CoordinatorParts.hpp"

#include "platform/Log.hpp"

namespace quorvex {

namespace {

constexpr auto logCategory = "coordinator";

// The view is copied into a std::string first because the text is joined with +. Nothing is
// remembered between calls, so each call writes its own line.
void notAvailable(std::string_view what)
{
    Log::info(logCategory, std::string(what) + " is not available yet; dropped");
}

class InertGlobalShortcuts final : public GlobalShortcutManager {
public:
    void apply(const ShortcutPreferences&, std::function<void(GlobalShortcutAction)>) override
    {
        // The callback is let go without being stored, so no GlobalShortcutAction is ever
        // triggered from here.
        notAvailable("global hot keys");
    }
};

class InertShortcutMonitor final : public FinderKeyboardShortcutMonitor {
public:
    void updateStagedSession(const CutSession&, bool) override {}
    void updateShortcuts(const ShortcutPreferences&) override { notAvailable("file-manager shortcuts"); }
    bool isAccessibilityGranted() const override { return false; }
    bool isTapActive() const override { return false; }
    void stopTap() override {}
};

class InertExtensionStatus final : public FinderExtensionStatusService {
public:
    bool isExtensionEnabled() const override { return false; }
    // The completion runs before this call returns, on the caller's thread. A caller must
    // therefore have its own state ready first, and must not pass an empty function, since calling
    // one throws std::bad_function_call.
    void checkExtensionEnabledAsync(std::function<void(bool)> completion) override { completion(false); }
    void openExtensionManagementSettings() override { notAvailable("extension settings"); }
};

class InertLoginItems final : public LoginItemService {
public:
    void ensureRegisteredIfPreferred(bool) override {}
    bool isEnabled() const override { return false; }
    bool requiresApproval() const override { return false; }
};

class InertDropShelf final : public DropShelfViewModel {
public:
    void setFavoriteDestinations(const std::vector<FavoriteDestination>&) override {}
    void addURLs(const std::vector<std::filesystem::path>&) override { notAvailable("drop shelf"); }
};

class InertTransferQueue final : public TransferQueueManager {
public:
    bool isTransferActive() const override { return false; }
    TransferOperationMode activeMode() const override { return TransferOperationMode::copy; }
    // An idle queue still has to name a phase; completed goes together with isTransferActive()
    // being false.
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

class InertToolWindows final : public ToolWindows {
public:
    void showDropShelf() override { notAvailable("drop shelf window"); }
};

}  // namespace

InertCoordinatorParts::InertCoordinatorParts()
    : globalShortcutManager(std::make_unique<InertGlobalShortcuts>()),
      finderShortcutMonitor(std::make_unique<InertShortcutMonitor>()),
      extensionStatusService(std::make_unique<InertExtensionStatus>()),
      loginItemService(std::make_unique<InertLoginItems>()), dropShelfViewModel(std::make_unique<InertDropShelf>()),
      transferQueueManager(std::make_unique<InertTransferQueue>()), toolWindows(std::make_unique<InertToolWindows>())
{
}

InertCoordinatorParts::~InertCoordinatorParts() = default;

}  // namespace quorvex
