/*
 * Builds the coordinator's ShortcutCommands object and forwards the shortcut, permission and login
 * item calls to it. makeShortcutCommands hands over the platform parts and settings together with
 * callbacks that lead back into the coordinator, so a paste or cut started by a key ends in the
 * coordinator's own transfer methods. The forwarding methods dereference shortcutCommands_ without
 * a check, so makeShortcutCommands has to run before them.
 */
#include "app/shell/AppCoordinatorViewModel.hpp"

namespace quorvex {

namespace fs = std::filesystem;

// A second call would destroy the earlier object, because shortcutCommands_ owns it. localization_
// is dereferenced here and must be set by then. The designated initializers have to stay in the
// order in which Collaborators declares its fields, or the code does not compile.
void AppCoordinatorViewModel::makeShortcutCommands()
{
    // The commands live no longer than the coordinator.
    shortcutCommands_ = std::make_unique<ShortcutCommands>(ShortcutCommands::Collaborators{
        .globalShortcutManager = parts_.globalShortcutManager,
        .finderShortcutMonitor = parts_.finderShortcutMonitor,
        .loginItemService = parts_.loginItemService,
        .finderBridge = parts_.finderBridge,
        .workspace = parts_.workspace,
        .feedbackNotifier = parts_.feedbackNotifier,
        .localization = *localization_,
        .feedback = *this,
        .settings = settings_,
        .updateSettings = [this](const std::function<void(AppSettings&)>& mutation) { updateSettings(mutation); },
        .keys =
            {
                .stageCut = [this](const std::vector<fs::path>& urls) { stageCutFromService(urls); },
                .stageCopy = [this](const std::vector<fs::path>& urls,
                                    bool playSound) { stageCopyFromService(urls, playSound); },
                .paste =
                    [this](const fs::path& destination, const std::optional<std::vector<std::string>>& sources,
                           std::optional<TransferOperationMode> mode) {
                        // The last argument is isQuickSend: a paste from a key is not a quick
                        // send. Absent sources or an absent mode go on unchanged, so
                        // TransferCommands decides what they mean.
                        executePaste(destination, sources, mode, false);
                    },
                .clearCutQueue = [this] { clearCutQueue(); },
                .undoLatestMove = [this] { undoLatestMove(); },
                .toggleDropShelf = [this] { parts_.toolWindows.toggleDropShelf(dropShelfViewModel()); },
                .refreshExtensionStatus = [this] { refreshExtensionStatusAsync(); },
            },
        .permissionFlagsChanged = [this] { emit permissionFlagsChanged(); },
        .launchAtLoginChanged = [this] { emit launchAtLoginChanged(); },
    });
}

void AppCoordinatorViewModel::resetDefaultShortcuts()
{
    shortcutCommands_->resetDefaultShortcuts();
}

void AppCoordinatorViewModel::applyShortcutPreset(FinderShortcutPreset preset)
{
    shortcutCommands_->applyShortcutPreset(preset);
}

void AppCoordinatorViewModel::openSystemKeyboardShortcuts()
{
    shortcutCommands_->openSystemKeyboardShortcuts();
}

void AppCoordinatorViewModel::requestAccessibilityPermission()
{
    shortcutCommands_->requestAccessibilityPermission();
}

void AppCoordinatorViewModel::resetStaleAccessibilityPermission()
{
    shortcutCommands_->resetStaleAccessibilityPermission();
}

void AppCoordinatorViewModel::openAutomationSettings()
{
    shortcutCommands_->openAutomationSettings();
}

void AppCoordinatorViewModel::refreshShortcutPermissions()
{
    shortcutCommands_->refreshShortcutPermissions();
}

void AppCoordinatorViewModel::setLaunchAtLogin(bool enabled)
{
    shortcutCommands_->setLaunchAtLogin(enabled);
}

void AppCoordinatorViewModel::openLoginItemsSettings()
{
    shortcutCommands_->openLoginItemsSettings();
}

}  // namespace quorvex
