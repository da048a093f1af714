/*
 * Links the Finder key monitor, the global hot keys and the login item to the rest of the
 * application. The callbacks are wired in the constructor and come back to this object through
 * MainThread::callbackTo; key presses are passed on as signals, and no cut, paste or undo is
 * carried out here. The hot keys are handed over only when applyGlobalShortcuts runs. Permission
 * and login states are cached in members, compared with what the services report, and signalled
 * when they differ.
 */
#include "app/shell/ShortcutCommands.hpp"

#include "app/platform/FeedbackNotifier.hpp"
#include "app/platform/MainThread.hpp"
#include "app/platform/UserPrompts.hpp"
#include "app/platform/Workspace.hpp"
#include "app/ports/FinderBridgeService.hpp"
#include "app/ports/FinderKeyboardShortcutMonitor.hpp"
#include "app/ports/GlobalShortcutManager.hpp"
#include "app/ports/LoginItemService.hpp"
#include "app/shell/UserFeedback.hpp"
#include "core/localization/LocalizationEngine.hpp"
#include "core/model/AppSettings.hpp"
#include "platform/Log.hpp"

namespace quorvex {

namespace fs = std::filesystem;

namespace {

constexpr auto logCategory = "Shortcuts";

// The settings field a hot key comes from, as the views name it.
QString fieldName(GlobalShortcutAction action)
{
    switch (action) {
    case GlobalShortcutAction::undo: return QStringLiteral("undo");
    case GlobalShortcutAction::cancelCut: return QStringLiteral("cancelCut");
    case GlobalShortcutAction::toggleDropShelf: return QStringLiteral("toggleDropShelf");
    }
    // Reached only by a value outside the enumerators; with no default case, a compiler can warn
    // when a new action is left out.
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

// The flags are read through c_, since the parameter has been moved from by then. They are set
// without a signal, as nobody can be connected yet.
ShortcutCommands::ShortcutCommands(Collaborators collaborators)
    : c_(std::move(collaborators)), launchAtLoginEnabled_(c_.loginItemService.isEnabled()),
      launchAtLoginRequiresApproval_(c_.loginItemService.requiresApproval())
{
    wireKeyMonitor();
}

ShortcutCommands::~ShortcutCommands() = default;

void ShortcutCommands::wireKeyMonitor()
{
    auto& monitor = c_.finderShortcutMonitor;
    // The keys' operations may ask the user (a folder to authorize): they wait for a prompt
    // that is up.
    monitor.onCutSelection = MainThread::callbackTo(
        *this,
        [](ShortcutCommands& commands, const std::vector<fs::path>& urls) {
            // A selection could be read, so an earlier automation denial no longer holds; the flag
            // is cleared before the request goes out.
            commands.noteAutomationWorks();
            emit commands.stageCutRequested(urls);
        },
        PromptQueue::runWhenNoPromptIsShown);
    monitor.onCopySelection = MainThread::callbackTo(
        *this,
        [](ShortcutCommands& commands, const std::vector<fs::path>& urls, bool playSound) {
            commands.noteAutomationWorks();
            emit commands.stageCopyRequested(urls, playSound);
        },
        PromptQueue::runWhenNoPromptIsShown);
    // One source without a forced move goes out as copy, with a forced move as cut. An empty list
    // counts as no sources: nullopt is passed on, and the mode is nullopt too unless a move is
    // forced.
    monitor.onPasteIntoDirectory = MainThread::callbackTo(
        *this,
        [](ShortcutCommands& commands, const fs::path& destination, bool forceMove,
           const std::optional<std::vector<std::string>>& sources) {
            commands.noteAutomationWorks();
            // Given sources are copied unless a move is forced; the staged items keep their own mode.
            if (sources && !sources->empty())
                emit commands.pasteRequested(destination, sources,
                                             forceMove ? TransferOperationMode::cut : TransferOperationMode::copy);
            else
                emit commands.pasteRequested(destination, std::nullopt,
                                             forceMove ? std::optional(TransferOperationMode::cut) : std::nullopt);
        },
        PromptQueue::runWhenNoPromptIsShown);
    // From here on the monitor's callbacks ask the user nothing, so they are not given the prompt
    // queue that holds back the three above.
    monitor.onExternalPasteboardSupersededSession =
        MainThread::callbackTo(*this, [](ShortcutCommands& commands) { emit commands.clearCutQueueRequested(); });
    monitor.onAutomationDenied =
        MainThread::callbackTo(*this, [](ShortcutCommands& commands) { commands.reportAutomationDenied(); });
    monitor.onSelectionNotRead =
        MainThread::callbackTo(*this, [](ShortcutCommands& commands) { commands.reportSelectionNotRead(); });
    monitor.onStatusChanged = MainThread::callbackTo(*this, [](ShortcutCommands& commands) {
        commands.republishPermissionFlags();
        emit commands.extensionStatusMayHaveChanged();
    });
    // Emitted without a comparison, because no copy of the refusals is kept here: refusedHotKeys
    // and inactiveHotKeys ask the manager each time.
    c_.globalShortcutManager.onStatusChanged =
        MainThread::callbackTo(*this, [](ShortcutCommands& commands) { emit commands.permissionFlagsChanged(); });
}

bool ShortcutCommands::isShortcutSessionSupported() const { return c_.finderShortcutMonitor.isSessionSupported(); }

QVariantMap ShortcutCommands::refusedHotKeys() const { return reasonKeys(c_.globalShortcutManager.refusedHotKeys()); }

QVariantMap ShortcutCommands::inactiveHotKeys() const
{
    // A copy, as entries are added to it. insert_or_assign below also replaces a reason already
    // there: a key refused as taken is shown as unavailable in such a session.
    auto refusals = c_.globalShortcutManager.refusedHotKeys();
    // A session that lets no application take keys holds no hot key, whatever an X server beside
    // it granted: each one asked for is not active there, as the key hints say.
    if (!isShortcutSessionSupported())
        for (const auto& [action, spec] : askedHotKeys(c_.settings.shortcuts))
            refusals.insert_or_assign(action, HotKeyRefusal::unavailableInSession);
    return reasonKeys(refusals);
}

QVariantMap ShortcutCommands::reasonKeys(const std::map<GlobalShortcutAction, HotKeyRefusal>& refusals)
{
    QVariantMap refused;
    for (const auto& [action, refusal] : refusals) {
        // The map carries the localization key, not the wording, so its reader has to look up the
        // text. The length is passed along, so the key need not end in a null character.
        const auto key = rawValue(reasonKey(refusal));
        refused.insert(fieldName(action), QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size())));
    }
    return refused;
}

void ShortcutCommands::applyGlobalShortcuts()
{
    // A hot key acts only by emitting a signal and, like the monitor's cut, copy and paste keys,
    // waits while a prompt is shown.
    c_.globalShortcutManager.apply(c_.settings.shortcuts,
                                   MainThread::callbackTo(
                                       *this,
                                       [](ShortcutCommands& commands, GlobalShortcutAction action) {
                                           switch (action) {
                                           case GlobalShortcutAction::undo:
                                               emit commands.undoLatestMoveRequested();
                                               break;
                                           case GlobalShortcutAction::cancelCut:
                                               emit commands.clearCutQueueRequested();
                                               break;
                                           case GlobalShortcutAction::toggleDropShelf:
                                               emit commands.toggleDropShelfRequested();
                                               break;
                                           }
                                       },
                                       PromptQueue::runWhenNoPromptIsShown));
    // The monitor reports through onStatusChanged, which republishes the flags as well.
    updateMonitorShortcuts();
}

void ShortcutCommands::updateMonitorShortcuts()
{
    c_.finderShortcutMonitor.updateShortcuts(c_.settings.shortcuts);
    republishPermissionFlags();
}

void ShortcutCommands::refreshLoginItem(bool registerIfPreferred)
{
    // Registration has to come before the flags are read, or they would show the state from before
    // it. setLaunchAtLogin passes false because it has just set the state itself.
    if (registerIfPreferred) c_.loginItemService.ensureRegisteredIfPreferred(c_.settings.launchAtLogin);
    setLaunchAtLoginFlags(c_.loginItemService.isEnabled(), c_.loginItemService.requiresApproval());
}

void ShortcutCommands::republishPermissionFlags()
{
    const bool granted = c_.finderShortcutMonitor.isAccessibilityGranted();
    const bool active = c_.finderShortcutMonitor.isTapActive();
    // One signal covers both flags: going from false and false to true and false emits once, a
    // further call with the same values not at all. The members are set before the signal so that
    // a slot reads the new values.
    if (granted == isAccessibilityGranted_ && active == isFinderShortcutsActive_) return;
    isAccessibilityGranted_ = granted;
    isFinderShortcutsActive_ = active;
    emit permissionFlagsChanged();
}

void ShortcutCommands::noteAutomationWorks()
{
    if (!needsFinderAutomationPermission_) return;
    needsFinderAutomationPermission_ = false;
    emit permissionFlagsChanged();
}

// The key asked to replace what is staged: the older items are no longer what the user means to
// paste, so they go, and the user learns that nothing took their place.
void ShortcutCommands::reportSelectionNotRead()
{
    emit clearCutQueueRequested();
    c_.feedback.showBanner(c_.localization.string(LocalizationKey::feedbackSelectionNotRead), true);
}

void ShortcutCommands::reportAutomationDenied()
{
    // Only the change of the flag is guarded; the banner and the notification repeat. Two denials
    // in a row give one signal but two banners, until noteAutomationWorks clears the flag.
    if (!needsFinderAutomationPermission_) {
        needsFinderAutomationPermission_ = true;
        emit permissionFlagsChanged();
    }
    const auto body = c_.localization.string(LocalizationKey::shortcutAutomationNeededBody);
    c_.feedback.showBanner(body, true);
    // Its own title: the notification says what to grant, not which program asks.
    c_.feedbackNotifier.postSystemNotification(c_.localization.string(LocalizationKey::shortcutAutomationNeededTitle),
                                               body, c_.settings.showNotifications);
}

void ShortcutCommands::resetDefaultShortcuts()
{
    // The whole set is replaced by a default-built one, so none of the user's own shortcuts remain
    // in it.
    c_.updateSettings([](AppSettings& settings) { settings.shortcuts = ShortcutPreferences{}; });
}

void ShortcutCommands::applyShortcutPreset(FinderShortcutPreset preset)
{
    // Custom has no set of keys to apply, so choosing it leaves the current shortcuts as they are.
    if (preset == FinderShortcutPreset::custom) return;
    c_.updateSettings([preset](AppSettings& settings) { settings.shortcuts.applyPreset(preset); });
}

bool ShortcutCommands::canOpenSystemKeyboardShortcuts() const
{
    return c_.workspace.canOpenSettingsPane(SettingsPane::keyboardShortcuts);
}

void ShortcutCommands::openSystemKeyboardShortcuts() { openSettingsPane(SettingsPane::keyboardShortcuts); }

void ShortcutCommands::requestAccessibilityPermission()
{
    // The user may answer long after this returns; the flags then follow through onStatusChanged
    // or the next refreshShortcutPermissions.
    c_.finderShortcutMonitor.requestAccessibilityPermissionAndWatch();
    republishPermissionFlags();
}

void ShortcutCommands::resetStaleAccessibilityPermission()
{
    c_.finderShortcutMonitor.resetStaleAccessibilityAndRequest();
    republishPermissionFlags();
}

void ShortcutCommands::openAutomationSettings() { c_.finderBridge.openAutomationSettings(); }

void ShortcutCommands::refreshShortcutPermissions()
{
    (void)c_.finderShortcutMonitor.refreshAndEnsureRunning();
    republishPermissionFlags();
}

void ShortcutCommands::setLaunchAtLogin(bool enabled)
{
    // The wish is stored apart from the actual state, which refreshLoginItem reads from the
    // service.
    c_.updateSettings([enabled](AppSettings& settings) { settings.launchAtLogin = enabled; });
    // A failure shows in the flags read back below.
    (void)c_.loginItemService.setEnabled(enabled);
    refreshLoginItem(false);
    // Tests the member refreshed just above, so the order matters. The pane opens only when
    // turning on still needs approval and the desktop can show it; turning off opens nothing.
    if (enabled && launchAtLoginRequiresApproval_ && canOpenLoginItemsSettings()) openLoginItemsSettings();
}

bool ShortcutCommands::canOpenLoginItemsSettings() const
{
    return c_.workspace.canOpenSettingsPane(SettingsPane::startupApplications);
}

void ShortcutCommands::openLoginItemsSettings() { openSettingsPane(SettingsPane::startupApplications); }

void ShortcutCommands::openSettingsPane(SettingsPane pane)
{
    // A failure is logged and not returned, so a caller who needs to know beforehand asks
    // canOpenSystemKeyboardShortcuts or canOpenLoginItemsSettings.
    if (!c_.workspace.openSettingsPane(pane)) Log::error(logCategory, "the desktop's settings could not be opened");
}

void ShortcutCommands::setLaunchAtLoginFlags(bool enabled, bool requiresApproval)
{
    // One changed value is enough for a signal; a refresh that finds both as they were stays
    // silent.
    if (enabled == launchAtLoginEnabled_ && requiresApproval == launchAtLoginRequiresApproval_) return;
    launchAtLoginEnabled_ = enabled;
    launchAtLoginRequiresApproval_ = requiresApproval;
    emit launchAtLoginChanged();
}

}  // namespace quorvex
