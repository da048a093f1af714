/*
 * Translates between the settings tab, which names fields by text and passes QVariant values, and
 * the typed AppSettings. Reading goes through settingsValues and shortcutValues, which build maps
 * keyed by field name. Writing looks the name up, checks the value and passes a small mutation to
 * updateSettings, which saves and announces it. The two tables serve both directions, so an entry
 * added to one becomes readable and writable at once. Unknown field names and unfitting values
 * leave the settings unchanged and are logged.
 */
#include "app/shell/AppCoordinatorViewModel.hpp"

#include "platform/Log.hpp"

#include <QStringList>

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

namespace quorvex {

namespace {

constexpr auto logCategory = "coordinator";

// The switches of the settings tab, by field name. The login item's is not among them: it goes
// through setLaunchAtLogin, which also registers the item.
constexpr std::array<std::pair<std::string_view, bool AppSettings::*>, 19> toggles{{
    {"showCutBadgeInFinder", &AppSettings::showCutBadgeInFinder},
    {"dimCutIcons", &AppSettings::dimCutIcons},
    {"showUndoInContextMenu", &AppSettings::showUndoInContextMenu},
    {"showNewFileMenu", &AppSettings::showNewFileMenu},
    {"showCopyPathMenu", &AppSettings::showCopyPathMenu},
    {"showQuickUtilitiesMenu", &AppSettings::showQuickUtilitiesMenu},
    {"showQuickSendMenu", &AppSettings::showQuickSendMenu},
    {"showPermanentDeleteMenu", &AppSettings::showPermanentDeleteMenu},
    {"playSoundOnComplete", &AppSettings::playSoundOnComplete},
    {"showNotifications", &AppSettings::showNotifications},
    {"autoClearCutAfterPaste", &AppSettings::autoClearCutAfterPaste},
    {"useInstantAPFSClone", &AppSettings::useInstantAPFSClone},
    {"verifyTransfersWithChecksum", &AppSettings::verifyTransfersWithChecksum},
    {"showTransferProgressHUD", &AppSettings::showTransferProgressHUD},
    {"autoCloseTransferHUD", &AppSettings::autoCloseTransferHUD},
    {"queueConcurrentTransfers", &AppSettings::queueConcurrentTransfers},
    {"preventSleepDuringTransfers", &AppSettings::preventSleepDuringTransfers},
    {"ejectExternalVolumeOnComplete", &AppSettings::ejectExternalVolumeOnComplete},
    {"enableSmartExclusions", &AppSettings::enableSmartExclusions},
}};

// The six shortcuts of the preferences, by field name.
constexpr std::array<std::pair<std::string_view, KeyboardShortcutSpec ShortcutPreferences::*>, 6> shortcutFields{{
    {"cut", &ShortcutPreferences::cut},
    {"copy", &ShortcutPreferences::copy},
    {"paste", &ShortcutPreferences::paste},
    {"undo", &ShortcutPreferences::undo},
    {"cancelCut", &ShortcutPreferences::cancelCut},
    {"toggleDropShelf", &ShortcutPreferences::toggleDropShelf},
}};

// Finds the pointer to member stored under a field name, or null when the table has no such name.
// The match is exact: "dimCutIcons" gives &AppSettings::dimCutIcons, "dimcuticons" gives null.
// Callers must test the result before using it with .*, since a null one there is undefined
// behaviour.
template <typename Table>
auto memberNamed(const Table& table, const QString& field) -> decltype(table.front().second)
{
    const auto name = field.toStdString();
    const auto found = std::ranges::find_if(table, [&](const auto& entry) { return entry.first == name; });
    return found == table.end() ? nullptr : found->second;
}

QString text(std::string_view value)
{
    return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()));
}

QStringList textList(const std::vector<std::string>& values)
{
    QStringList list;
    for (const auto& value : values) list.append(QString::fromStdString(value));
    return list;
}

// keyCode and modifiers go out as int, the type updateShortcut takes them back in. displayString
// is for showing only and has no way back.
QVariantMap shortcutValue(const KeyboardShortcutSpec& spec)
{
    return {{"keyCode", static_cast<int>(spec.keyCode)},
            {"modifiers", static_cast<int>(spec.modifiers)},
            {"keyCharacter", QString::fromStdString(spec.keyCharacter)},
            {"isEnabled", spec.isEnabled},
            {"displayString", QString::fromStdString(spec.displayString())}};
}

void logRefused(const QString& field, const QVariant& value)
{
    // Names the value's type, not its content. An invalid QVariant has no type name, and building
    // a std::string from that null pointer would be undefined, hence "none".
    Log::error(logCategory, "settings field " + field.toStdString() + " not set to a value of type " +
                                std::string(value.typeName() != nullptr ? value.typeName() : "none"));
}

}  // namespace

// Not every key given here can be written through updateSettingsValue: launchAtLogin,
// excludedPatterns and enableFinderShortcuts have methods of their own, and are logged as refused
// there.
QVariantMap AppCoordinatorViewModel::settingsValues() const
{
    QVariantMap values;
    // The size declared for the table has to equal its number of entries. A larger one would
    // compile, but leave entries with an empty name and a null member, which this loop would then
    // use.
    for (const auto& [name, member] : toggles) values.insert(text(name), settings_.*member);
    values.insert("launchAtLogin", settings_.launchAtLogin);
    values.insert("preferredLanguageCode", QString::fromStdString(settings_.preferredLanguageCode));
    values.insert("speedProfile", text(rawValue(settings_.speedProfile)));
    values.insert("conflictStrategy", text(rawValue(settings_.conflictStrategy)));
    values.insert("maxConcurrentFileWorkers", static_cast<qlonglong>(settings_.maxConcurrentFileWorkers));
    values.insert("excludedPatterns", textList(settings_.excludedPatterns));
    values.insert("enableFinderShortcuts", settings_.shortcuts.enableFinderShortcuts);
    return values;
}

QVariantMap AppCoordinatorViewModel::shortcutValues() const
{
    QVariantMap values;
    for (const auto& [name, member] : shortcutFields)
        values.insert(text(name), shortcutValue(settings_.shortcuts.*member));
    return values;
}

QString AppCoordinatorViewModel::activeShortcutPreset() const
{
    return text(rawValue(settings_.shortcuts.activePreset()));
}

QVariantList AppCoordinatorViewModel::languageChoices() const
{
    QVariantList choices;
    for (const auto& language : availableLanguages_) {
        auto label = language.displayLabel();
        // Only the label gets the star that marks a custom language; the code stays as it is,
        // because it is what comes back as preferredLanguageCode.
        if (language.isCustom) label += " \u2605";
        choices.append(
            QVariantMap{{"code", QString::fromStdString(language.code)}, {"label", QString::fromStdString(label)}});
    }
    return choices;
}

QStringList AppCoordinatorViewModel::exclusionChips()
{
    return textList(exclusionPresets());
}

// Each branch returns once its field is dealt with. A text field given another type matches no
// branch: speedProfile with the number 3 fails its own test and all later ones, and ends in the
// refusal at the bottom.
void AppCoordinatorViewModel::updateSettingsValue(const QString& field, const QVariant& value)
{
    // Compares the exact type, because QVariant converts freely: the number 1 or the text "yes"
    // would pass through toBool() as true.
    const auto typeIs = [&](QMetaType::Type type) { return value.metaType().id() == type; };
    if (auto member = memberNamed(toggles, field)) {
        if (!typeIs(QMetaType::Bool)) return logRefused(field, value);
        const bool on = value.toBool();
        // Capturing by reference works because updateSettings runs the mutation before it returns
        // and does not keep it.
        updateSettings([&](AppSettings& settings) { settings.*member = on; });
        return;
    }
    if (field == "preferredLanguageCode" && typeIs(QMetaType::QString)) {
        const auto code = value.toString().toStdString();
        updateSettings([&](AppSettings& settings) { settings.preferredLanguageCode = code; });
        return;
    }
    if (field == "speedProfile" && typeIs(QMetaType::QString)) {
        const auto profile = fromRawValue<TransferSpeedProfile>(value.toString().toStdString());
        if (!profile) return logRefused(field, value);
        updateSettings([&](AppSettings& settings) {
            settings.speedProfile = *profile;
            // Choosing verified also turns the checksum switch on, in the same save. The reverse
            // is not done: going from verified to another profile leaves the switch on.
            if (*profile == TransferSpeedProfile::verified) settings.verifyTransfersWithChecksum = true;
        });
        return;
    }
    if (field == "conflictStrategy" && typeIs(QMetaType::QString)) {
        const auto strategy = fromRawValue<ConflictResolutionStrategy>(value.toString().toStdString());
        if (!strategy) return logRefused(field, value);
        updateSettings([&](AppSettings& settings) { settings.conflictStrategy = *strategy; });
        return;
    }
    if (field == "maxConcurrentFileWorkers") {
        bool isNumber = false;
        const auto workers = value.toLongLong(&isNumber);
        // Any numeric type is accepted, but bool and text are turned away by name, since
        // toLongLong would convert them too: true to 1 and "4" to 4.
        if (!isNumber || typeIs(QMetaType::Bool) || typeIs(QMetaType::QString)) return logRefused(field, value);
        updateSettings([&](AppSettings& settings) { settings.maxConcurrentFileWorkers = workers; });
        return;
    }
    logRefused(field, value);
}

void AppCoordinatorViewModel::updateShortcut(const QString& field, int keyCode, int modifiers,
                                             const QString& keyCharacter, bool isEnabled)
{
    const auto member = memberNamed(shortcutFields, field);
    // Negative numbers are refused before the casts below, where -1 would turn into 4294967295.
    if (member == nullptr || keyCode < 0 || modifiers < 0) {
        Log::error(logCategory, "shortcut " + field.toStdString() + " not set");
        return;
    }
    const KeyboardShortcutSpec spec(static_cast<std::uint32_t>(keyCode), static_cast<std::uint32_t>(modifiers),
                                    keyCharacter.toStdString(), isEnabled);
    // Replaces the whole shortcut, including its enabled flag, rather than single parts of it.
    updateSettings([&](AppSettings& settings) { settings.shortcuts.*member = spec; });
}

void AppCoordinatorViewModel::clearShortcut(const QString& field)
{
    const auto member = memberNamed(shortcutFields, field);
    if (member == nullptr) {
        Log::error(logCategory, "shortcut " + field.toStdString() + " not cleared");
        return;
    }
    // Only the flag is cleared; key and modifiers stay stored. The parentheses are needed because
    // .* binds less tightly than the dot.
    updateSettings([&](AppSettings& settings) { (settings.shortcuts.*member).isEnabled = false; });
}

// Changes just the common flag; the isEnabled of each single shortcut keeps its value.
void AppCoordinatorViewModel::setFinderShortcutsEnabled(bool enabled)
{
    updateSettings([&](AppSettings& settings) { settings.shortcuts.enableFinderShortcuts = enabled; });
}

void AppCoordinatorViewModel::applyShortcutPresetNamed(const QString& preset)
{
    // A name that matches no preset is ignored without a log line.
    if (const auto chosen = fromRawValue<FinderShortcutPreset>(preset.toStdString())) applyShortcutPreset(*chosen);
}

// Passes on changes only and does not count calls: true, true, false suspends once and resumes at
// the single false. Each start therefore needs a later false, or the hot keys stay suspended. A
// shortcut saved meanwhile takes hold when the suspension ends.
void AppCoordinatorViewModel::setShortcutRecordingActive(bool active)
{
    if (active == isShortcutRecordingActive_) return;
    // Set before the signal, so that a listener reading the flag sees the new state.
    isShortcutRecordingActive_ = active;
    parts_.globalShortcutManager.setSuspended(active);
    emit shortcutRecordingActiveChanged();
}

}  // namespace quorvex
