#include "app/shell/AppCoordinatorViewModel.hpp"

#include "app/platform/UserPrompts.hpp"
#include "app/platform/Workspace.hpp"
#include "app/ports/FeedbackNotifier.hpp"
#include "platform/Log.hpp"

#include <QPointer>

namespace quorvex {

namespace fs = std::filesystem;

namespace {

constexpr auto keyboardSettingsAddress = "x-apple.systempreferences:com.apple.Keyboard-Settings.extension";

// The settings field a hot key comes from, as the views name it.
QString fieldName(GlobalShortcutAction action)
{
    switch (action) {
    case GlobalShortcutAction::undo: return QStringLiteral("undo");
    case GlobalShortcutAction::cancelCut: return QStringLiteral("cancelCut");
    case GlobalShortcutAction::toggleDropShelf: return QStringLiteral("toggleDropShelf");
    }
    return {};
}

LocalizationKey reasonKey(HotKeyRefusal refusal)
{
    switch (refusal) {
    case HotKeyRefusal::takenByAnotherApplication: return LocalizationKey::shortcutHotkeyTaken;
    case HotKeyRefusal::noSuchKey: return LocalizationKey::shortcutHotkeyNoKey;
    case HotKeyRefusal::unavailableInSession: return LocalizationKey::shortcutHotkeyUnavailable;
    }
    return LocalizationKey::shortcutHotkeyTaken;
}

}  // namespace

bool AppCoordinatorViewModel::isShortcutSessionSupported() const
{
    return parts_.finderShortcutMonitor.isSessionSupported();
}

QVariantMap AppCoordinatorViewModel::refusedHotKeys() const
{
    QVariantMap refused;
    for (const auto& [action, refusal] : parts_.globalShortcutManager.refusedHotKeys()) {
        const auto key = rawValue(reasonKey(refusal));
        refused.insert(fieldName(action), QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size())));
    }
    return refused;
}

void AppCoordinatorViewModel::applyGlobalShortcuts()
{
    parts_.globalShortcutManager.apply(
        settings_.shortcuts, PromptQueue::inTurn(std::function<void(GlobalShortcutAction)>(
                                 [self = QPointer<AppCoordinatorViewModel>(this)](GlobalShortcutAction action) {
                                     if (self) self->performGlobalShortcut(action);
                                 })));
    // The monitor reports through onStatusChanged, which republishes the flags as well.
    parts_.finderShortcutMonitor.updateShortcuts(settings_.shortcuts);
    republishPermissionFlags();
}

void AppCoordinatorViewModel::performGlobalShortcut(GlobalShortcutAction action)
{
    switch (action) {
    case GlobalShortcutAction::undo: undoLatestMove(); break;
    case GlobalShortcutAction::cancelCut: clearCutQueue(); break;
    case GlobalShortcutAction::toggleDropShelf: parts_.toolWindows.toggleDropShelf(dropShelfViewModel()); break;
    }
}

void AppCoordinatorViewModel::wireFinderShortcutCallbacks()
{
    auto& monitor = parts_.finderShortcutMonitor;
    const QPointer<AppCoordinatorViewModel> self(this);
    // Any shortcut that reached the file manager shows its automation works again.
    const auto automationWorks = [](AppCoordinatorViewModel& coordinator) {
        if (!coordinator.needsFinderAutomationPermission_) return;
        coordinator.needsFinderAutomationPermission_ = false;
        emit coordinator.permissionFlagsChanged();
    };
    monitor.onCutSelection = [self, automationWorks](const std::vector<fs::path>& urls) {
        if (!self) return;
        automationWorks(*self);
        self->stageCutFromService(urls);
    };
    monitor.onCopySelection = [self, automationWorks](const std::vector<fs::path>& urls, bool playSound) {
        if (!self) return;
        automationWorks(*self);
        self->stageCopyFromService(urls, playSound);
    };
    monitor.onPasteIntoDirectory = [self, automationWorks](const fs::path& destination, bool forceMove,
                                                           const std::optional<std::vector<std::string>>& sources) {
        if (!self) return;
        automationWorks(*self);
        // Given sources are copied unless a move is forced; the staged items keep their own mode.
        if (sources && !sources->empty())
            self->executePaste(destination, sources,
                               forceMove ? TransferOperationMode::cut : TransferOperationMode::copy, false);
        else
            self->executePaste(destination, std::nullopt,
                               forceMove ? std::optional(TransferOperationMode::cut) : std::nullopt, false);
    };
    // The shortcuts' operations may ask the user (a folder to authorize): they wait for a
    // prompt that is up.
    monitor.onCutSelection = PromptQueue::inTurn(std::move(monitor.onCutSelection));
    monitor.onCopySelection = PromptQueue::inTurn(std::move(monitor.onCopySelection));
    monitor.onPasteIntoDirectory = PromptQueue::inTurn(std::move(monitor.onPasteIntoDirectory));
    monitor.onExternalPasteboardSupersededSession = [self] {
        if (self) self->clearCutQueue();
    };
    monitor.onAutomationDenied = [self] {
        if (!self) return;
        if (!self->needsFinderAutomationPermission_) {
            self->needsFinderAutomationPermission_ = true;
            emit self->permissionFlagsChanged();
        }
        const auto body = self->t(LocalizationKey::shortcutAutomationNeededBody);
        self->showBanner(body, true);
        self->parts_.feedbackNotifier.postSystemNotification(self->t(LocalizationKey::shortcutAutomationNeededTitle),
                                                             body, self->settings_.showNotifications);
    };
    monitor.onStatusChanged = [self] {
        if (!self) return;
        self->republishPermissionFlags();
        self->refreshExtensionStatusAsync();
    };
    parts_.globalShortcutManager.onStatusChanged = [self] {
        if (self) emit self->permissionFlagsChanged();
    };
}

void AppCoordinatorViewModel::resetDefaultShortcuts()
{
    updateSettings([](AppSettings& settings) { settings.shortcuts = ShortcutPreferences{}; });
}

void AppCoordinatorViewModel::applyShortcutPreset(FinderShortcutPreset preset)
{
    if (preset == FinderShortcutPreset::custom) return;
    updateSettings([preset](AppSettings& settings) { settings.shortcuts.applyPreset(preset); });
}

void AppCoordinatorViewModel::openSystemKeyboardShortcuts()
{
    (void)parts_.workspace.openSettingsPane(keyboardSettingsAddress);
}

void AppCoordinatorViewModel::requestAccessibilityPermission()
{
    parts_.finderShortcutMonitor.requestAccessibilityPermissionAndWatch();
    republishPermissionFlags();
}

void AppCoordinatorViewModel::resetStaleAccessibilityPermission()
{
    parts_.finderShortcutMonitor.resetStaleAccessibilityAndRequest();
    republishPermissionFlags();
}

void AppCoordinatorViewModel::openAutomationSettings()
{
    parts_.finderBridge.openAutomationSettings();
}

void AppCoordinatorViewModel::refreshShortcutPermissions()
{
    (void)parts_.finderShortcutMonitor.refreshAndEnsureRunning();
    republishPermissionFlags();
}

void AppCoordinatorViewModel::setLaunchAtLogin(bool enabled)
{
    updateSettings([enabled](AppSettings& settings) { settings.launchAtLogin = enabled; });
    // A failure shows in the flags read back below.
    (void)parts_.loginItemService.setEnabled(enabled);
    setLaunchAtLoginFlags(parts_.loginItemService.isEnabled(), parts_.loginItemService.requiresApproval());
    if (enabled && launchAtLoginRequiresApproval_) parts_.loginItemService.openLoginItemsSettings();
}

void AppCoordinatorViewModel::openLoginItemsSettings()
{
    parts_.loginItemService.openLoginItemsSettings();
}

void AppCoordinatorViewModel::setLaunchAtLoginFlags(bool enabled, bool requiresApproval)
{
    if (enabled == launchAtLoginEnabled_ && requiresApproval == launchAtLoginRequiresApproval_) return;
    launchAtLoginEnabled_ = enabled;
    launchAtLoginRequiresApproval_ = requiresApproval;
    emit launchAtLoginChanged();
}

}  // namespace quorvex
