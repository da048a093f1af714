#pragma once

#include "app/ports/GlobalShortcutManager.hpp"
#include "core/model/KeyboardShortcuts.hpp"
#include "core/model/TransferOperationMode.hpp"

#include <QObject>
#include <QVariantMap>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quorvex {

struct AppSettings;
class FeedbackNotifier;
class FinderBridgeService;
class FinderKeyboardShortcutMonitor;
class LocalizationEngine;
class LoginItemService;
class UserFeedback;
class Workspace;
enum class SettingsPane;

// The keyboard shortcuts (global hot keys and the file manager's keys), the permissions they need
// and the login item, with the flags the views show for them. Main thread only. The callbacks it
// hands the key monitor and the hot keys do nothing once the commands are gone. The views bind to
// its flags and call its operations directly.
class ShortcutCommands : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool launchAtLoginEnabled READ launchAtLoginEnabled NOTIFY launchAtLoginChanged)
    Q_PROPERTY(bool launchAtLoginRequiresApproval READ launchAtLoginRequiresApproval NOTIFY launchAtLoginChanged)
    Q_PROPERTY(bool isAccessibilityGranted READ isAccessibilityGranted NOTIFY permissionFlagsChanged)
    Q_PROPERTY(bool isFinderShortcutsActive READ isFinderShortcutsActive NOTIFY permissionFlagsChanged)
    Q_PROPERTY(bool needsFinderAutomationPermission READ needsFinderAutomationPermission NOTIFY permissionFlagsChanged)
    Q_PROPERTY(bool isShortcutSessionSupported READ isShortcutSessionSupported CONSTANT)
    Q_PROPERTY(bool canOpenSystemKeyboardShortcuts READ canOpenSystemKeyboardShortcuts CONSTANT)
    Q_PROPERTY(bool canOpenLoginItemsSettings READ canOpenLoginItemsSettings CONSTANT)
    Q_PROPERTY(QVariantMap refusedHotKeys READ refusedHotKeys NOTIFY permissionFlagsChanged)

public:
    // Not owned: everything outlives the commands.
    struct Collaborators {
        GlobalShortcutManager& globalShortcutManager;
        FinderKeyboardShortcutMonitor& finderShortcutMonitor;
        LoginItemService& loginItemService;
        FinderBridgeService& finderBridge;
        Workspace& workspace;
        FeedbackNotifier& feedbackNotifier;
        LocalizationEngine& localization;
        UserFeedback& feedback;
        // Read at each use, so a change of the settings counts from the next one.
        const AppSettings& settings;
        // Changes, saves and applies the settings (which applies the shortcuts again).
        std::function<void(const std::function<void(AppSettings&)>&)> updateSettings;
    };

    // Wires the key monitor and the hot keys' status; the login item's flags are read as they are.
    explicit ShortcutCommands(Collaborators collaborators);
    ~ShortcutCommands() override;

    [[nodiscard]] bool launchAtLoginEnabled() const { return launchAtLoginEnabled_; }
    [[nodiscard]] bool launchAtLoginRequiresApproval() const { return launchAtLoginRequiresApproval_; }
    [[nodiscard]] bool isAccessibilityGranted() const { return isAccessibilityGranted_; }
    [[nodiscard]] bool isFinderShortcutsActive() const { return isFinderShortcutsActive_; }
    [[nodiscard]] bool needsFinderAutomationPermission() const { return needsFinderAutomationPermission_; }
    // False where the session lets no application take keys (Wayland): nothing to grant there.
    [[nodiscard]] bool isShortcutSessionSupported() const;
    // Per shortcut field ("undo", "cancelCut", "toggleDropShelf") asked for but not held: the
    // text key of why, which takes the shortcut's text as its argument.
    [[nodiscard]] QVariantMap refusedHotKeys() const;
    // The same for every hot key asked for that does not work: those refused, and in a session
    // without key access all of them.
    [[nodiscard]] QVariantMap inactiveHotKeys() const;

    // The settings' shortcuts to the hot keys and the key monitor; the flags read again.
    void applyGlobalShortcuts();
    // The settings' shortcuts to the key monitor only; the flags read again.
    void updateMonitorShortcuts();
    // Registers the login item when the settings want one (and it is not), then reads its flags.
    void refreshLoginItem(bool registerIfPreferred);

    Q_INVOKABLE void resetDefaultShortcuts();
    // A custom preset changes and saves nothing.
    void applyShortcutPreset(FinderShortcutPreset preset);
    // Whether the desktop's settings have a page for its keyboard shortcuts (else no button
    // offers it).
    [[nodiscard]] bool canOpenSystemKeyboardShortcuts() const;
    Q_INVOKABLE void openSystemKeyboardShortcuts();
    Q_INVOKABLE void requestAccessibilityPermission();
    Q_INVOKABLE void resetStaleAccessibilityPermission();
    Q_INVOKABLE void openAutomationSettings();
    Q_INVOKABLE void refreshShortcutPermissions();
    // Stores the setting, registers or unregisters the login item and, when switching on needs
    // the user's approval, opens the login items settings.
    Q_INVOKABLE void setLaunchAtLogin(bool enabled);
    // Whether the desktop's settings have a page for the applications started at login.
    [[nodiscard]] bool canOpenLoginItemsSettings() const;
    Q_INVOKABLE void openLoginItemsSettings();

signals:
    // What the keys ask for; the operations that carry it out connect here.
    void stageCutRequested(const std::vector<std::filesystem::path>& urls);
    void stageCopyRequested(const std::vector<std::filesystem::path>& urls, bool playSound);
    // Into the folder: the given paths (or the staged items), in the given mode (or theirs).
    void pasteRequested(const std::filesystem::path& destination,
                        const std::optional<std::vector<std::string>>& sources,
                        std::optional<TransferOperationMode> mode);
    void clearCutQueueRequested();
    void undoLatestMoveRequested();
    void toggleDropShelfRequested();
    // The key monitor changed state: the extension's status may have too.
    void extensionStatusMayHaveChanged();
    // The permission flags or the refused hot keys changed.
    void permissionFlagsChanged();
    // A login item flag changed.
    void launchAtLoginChanged();

private:
    [[nodiscard]] static QVariantMap reasonKeys(const std::map<GlobalShortcutAction, HotKeyRefusal>& refusals);
    void openSettingsPane(SettingsPane pane);
    void wireKeyMonitor();
    void republishPermissionFlags();
    // Any key that reached the file manager shows its automation works.
    void noteAutomationWorks();
    void reportAutomationDenied();
    void reportSelectionNotRead();
    void setLaunchAtLoginFlags(bool enabled, bool requiresApproval);

    Collaborators c_;
    bool launchAtLoginEnabled_ = false;
    bool launchAtLoginRequiresApproval_ = false;
    bool isAccessibilityGranted_ = false;
    bool isFinderShortcutsActive_ = false;
    bool needsFinderAutomationPermission_ = false;
};

}  // namespace quorvex
