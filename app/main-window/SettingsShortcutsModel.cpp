/*
 * Connects the shortcuts card in QML to the coordinator's settings and the shortcut commands.
 * Reads are worked out from their owners at each call; the only state kept here is whether a
 * recorder is active. Writes go out through updateSettings or a command. The setters for settings
 * emit nothing themselves: QML reads again when the signals forwarded in the constructor arrive.
 */
#include "app/main-window/SettingsShortcutsModel.hpp"

#include "app/main-window/SettingsTabValues.hpp"
#include "app/ports/GlobalShortcutManager.hpp"
#include "app/shell/AppCoordinatorViewModel.hpp"
#include "app/shell/ShortcutCommands.hpp"
#include "core/base/JsonCoding.hpp"
#include "core/model/AppSettings.hpp"

#include <string>

namespace quorvex {

SettingsShortcutsModel::SettingsShortcutsModel(AppCoordinatorViewModel& coordinator, MainWindowOperations operations,
                                               QObject* parent)
    : QObject(parent), coordinator_(coordinator), operations_(operations)
{
    // Signal tied to signal: each change the store reports makes QML read both shortcutValues and
    // activeShortcutPreset again, whichever setting it was about.
    connect(&coordinator_.settingsStore(), &SettingsStore::changed, this, &SettingsShortcutsModel::settingsChanged);
    connect(&operations_.shortcuts, &ShortcutCommands::permissionFlagsChanged, this,
            &SettingsShortcutsModel::permissionFlagsChanged);
}

QVariantMap SettingsShortcutsModel::shortcutValues() const
{
    return SettingsTabValues::shortcutValues(coordinator_.settings().shortcuts);
}

QString SettingsShortcutsModel::activeShortcutPreset() const
{
    return QString::fromStdString(std::string(rawValue(coordinator_.settings().shortcuts.activePreset())));
}

void SettingsShortcutsModel::updateShortcut(const QString& field, int keyCode, int modifiers,
                                            const QString& keyCharacter, bool isEnabled)
{
    // An unknown field or a negative code gives no update; it is logged where it is refused and
    // the settings stay as they are.
    if (const auto update = SettingsTabValues::shortcutUpdate(field, keyCode, modifiers, keyCharacter, isEnabled))
        coordinator_.updateSettings(*update);
}

void SettingsShortcutsModel::clearShortcut(const QString& field)
{
    if (const auto update = SettingsTabValues::shortcutClear(field)) coordinator_.updateSettings(*update);
}

void SettingsShortcutsModel::setFinderShortcutsEnabled(bool enabled)
{
    coordinator_.updateSettings([&](AppSettings& settings) { settings.shortcuts.enableFinderShortcuts = enabled; });
}

void SettingsShortcutsModel::applyShortcutPresetNamed(const QString& preset)
{
    // A name that matches no raw value yields nothing and is dropped without a log entry.
    if (const auto chosen = fromRawValue<FinderShortcutPreset>(preset.toStdString()))
        operations_.shortcuts.applyShortcutPreset(*chosen);
}

void SettingsShortcutsModel::setShortcutRecordingActive(bool active)
{
    // A repeated call with the same state neither touches the hot keys nor signals. The flag is
    // set before the signal, so a slot that reads the property sees the new state.
    if (active == isShortcutRecordingActive_) return;
    isShortcutRecordingActive_ = active;
    operations_.hotKeys.setSuspended(active);
    emit shortcutRecordingActiveChanged();
}

bool SettingsShortcutsModel::needsFinderAutomationPermission() const
{
    return operations_.shortcuts.needsFinderAutomationPermission();
}

QVariantMap SettingsShortcutsModel::refusedHotKeys() const { return operations_.shortcuts.refusedHotKeys(); }

bool SettingsShortcutsModel::canOpenSystemKeyboardShortcuts() const
{
    return operations_.shortcuts.canOpenSystemKeyboardShortcuts();
}

void SettingsShortcutsModel::refreshShortcutPermissions() { operations_.shortcuts.refreshShortcutPermissions(); }

void SettingsShortcutsModel::openSystemKeyboardShortcuts() { operations_.shortcuts.openSystemKeyboardShortcuts(); }

void SettingsShortcutsModel::resetDefaultShortcuts() { operations_.shortcuts.resetDefaultShortcuts(); }

}  // namespace quorvex
