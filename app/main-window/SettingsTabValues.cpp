/*
 * Translates between the settings and the QVariant values QML works with. Two tables pair a field
 * name with a pointer to member, and both directions use them: reading walks a table to fill a
 * map, writing looks the name up to find the member to set. Nothing here changes settings
 * directly. A write checks its input first and returns a function holding the accepted value,
 * which the caller then runs on an AppSettings. Refused input gives nullopt and an error in the
 * log.
 */
#include "app/main-window/SettingsTabValues.hpp"

#include "platform/Log.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace quorvex::SettingsTabValues {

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

// Returns the pointer to member paired with the name, or null when no entry matches. The return
// type follows the table, so one search serves both switches and shortcuts. The match is exact:
// "cut" is found, "Cut" is not.
template <typename Table>
auto memberNamed(const Table& table, const QString& field) -> decltype(table.front().second)
{
    const auto name = field.toStdString();
    const auto found = std::ranges::find_if(table, [&](const auto& entry) { return entry.first == name; });
    return found == table.end() ? nullptr : found->second;
}

// Passes the length along because a string_view need not end in a null character.
QString text(std::string_view value) { return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size())); }

// "displayString" is derived from the other parts and goes out only; shortcutUpdate takes no such
// argument.
QVariantMap shortcutValue(const KeyboardShortcutSpec& spec)
{
    return {{"keyCode", static_cast<int>(spec.keyCode)},
            {"modifiers", static_cast<int>(spec.modifiers)},
            {"keyCharacter", QString::fromStdString(spec.keyCharacter)},
            {"isEnabled", spec.isEnabled},
            {"displayString", QString::fromStdString(spec.displayString())}};
}

// Returns nullopt itself so that a caller can log and refuse in one return statement. The log
// names the field and the value's type, not the value.
std::nullopt_t logRefused(const QString& field, const QVariant& value)
{
    // typeName() is null for an invalid QVariant, and a std::string must not be built from null,
    // hence "none".
    Log::error(logCategory, "settings field " + field.toStdString() + " not set to a value of type " +
                                std::string(value.typeName() != nullptr ? value.typeName() : "none"));
    return std::nullopt;
}

}  // namespace

QStringList textList(const std::vector<std::string>& values)
{
    QStringList list;
    for (const auto& value : values) list.append(QString::fromStdString(value));
    return list;
}

QVariantMap settingsValues(const AppSettings& settings)
{
    QVariantMap values;
    // QVariantMap sorts by key, so the order of the table does not reach QML.
    for (const auto& [name, member] : toggles) values.insert(text(name), settings.*member);
    // These fields have no entry in the switch table. Of them, settingsValueUpdate accepts the
    // language, the profile, the strategy and the worker count; the others are refused there.
    values.insert("launchAtLogin", settings.launchAtLogin);
    values.insert("preferredLanguageCode", QString::fromStdString(settings.preferredLanguageCode));
    values.insert("speedProfile", text(rawValue(settings.speedProfile)));
    values.insert("conflictStrategy", text(rawValue(settings.conflictStrategy)));
    values.insert("maxConcurrentFileWorkers", static_cast<qlonglong>(settings.maxConcurrentFileWorkers));
    values.insert("excludedPatterns", textList(settings.excludedPatterns));
    values.insert("enableFinderShortcuts", settings.shortcuts.enableFinderShortcuts);
    return values;
}

QVariantMap shortcutValues(const ShortcutPreferences& shortcuts)
{
    QVariantMap values;
    for (const auto& [name, member] : shortcutFields) values.insert(text(name), shortcutValue(shortcuts.*member));
    return values;
}

QVariantList languageChoices(const std::vector<LanguageDescriptor>& languages)
{
    QVariantList choices;
    for (const auto& language : languages) {
        auto label = language.displayLabel();
        if (language.isCustom) label += " \u2605";
        choices.append(
            QVariantMap{{"code", QString::fromStdString(language.code)}, {"label", QString::fromStdString(label)}});
    }
    return choices;
}

std::optional<Update> settingsValueUpdate(const QString& field, const QVariant& value)
{
    // Compares the exact type instead of asking whether the value converts. QVariant would turn
    // the number 1 into true, but a switch given 1 is refused.
    const auto typeIs = [&](QMetaType::Type type) { return value.metaType().id() == type; };
    if (auto member = memberNamed(toggles, field)) {
        if (!typeIs(QMetaType::Bool)) return logRefused(field, value);
        const bool on = value.toBool();
        // Captures by value because the function runs after this call has returned, when
        // references to its locals would no longer hold.
        return [member, on](AppSettings& settings) { settings.*member = on; };
    }
    // With the right name but another type, the condition fails, no later branch matches, and the
    // last line logs the refusal. The code is stored as given, without a look at the known
    // languages.
    if (field == "preferredLanguageCode" && typeIs(QMetaType::QString)) {
        const auto code = value.toString().toStdString();
        return [code](AppSettings& settings) { settings.preferredLanguageCode = code; };
    }
    if (field == "speedProfile" && typeIs(QMetaType::QString)) {
        // Parsed now and not inside the returned function, so an unknown raw value is refused
        // before any update exists.
        const auto profile = fromRawValue<TransferSpeedProfile>(value.toString().toStdString());
        if (!profile) return logRefused(field, value);
        return [profile = *profile](AppSettings& settings) {
            settings.speedProfile = profile;
            // Works one way only: choosing another profile later leaves checksum verification on
            // until its own switch is turned off.
            if (profile == TransferSpeedProfile::verified) settings.verifyTransfersWithChecksum = true;
        };
    }
    if (field == "conflictStrategy" && typeIs(QMetaType::QString)) {
        const auto strategy = fromRawValue<ConflictResolutionStrategy>(value.toString().toStdString());
        if (!strategy) return logRefused(field, value);
        return [strategy = *strategy](AppSettings& settings) { settings.conflictStrategy = strategy; };
    }
    if (field == "maxConcurrentFileWorkers") {
        bool isNumber = false;
        // Numbers from QML may come as int or double, so the test is conversion and not one exact
        // type. Conversion alone would also take true as 1 and "4" as 4, which is why bool and
        // string are ruled out by type.
        const auto workers = value.toLongLong(&isNumber);
        if (!isNumber || typeIs(QMetaType::Bool) || typeIs(QMetaType::QString)) return logRefused(field, value);
        return [workers](AppSettings& settings) { settings.maxConcurrentFileWorkers = workers; };
    }
    return logRefused(field, value);
}

std::optional<Update> shortcutUpdate(const QString& field, int keyCode, int modifiers, const QString& keyCharacter,
                                     bool isEnabled)
{
    const auto member = memberNamed(shortcutFields, field);
    // The sign is checked before the casts below: -1 as an unsigned 32-bit number would become
    // 4294967295 and be stored as a key code.
    if (member == nullptr || keyCode < 0 || modifiers < 0) {
        Log::error(logCategory, "shortcut " + field.toStdString() + " not set");
        return std::nullopt;
    }
    const KeyboardShortcutSpec spec(static_cast<std::uint32_t>(keyCode), static_cast<std::uint32_t>(modifiers),
                                    keyCharacter.toStdString(), isEnabled);
    // The whole spec is overwritten, so a caller changing only one part must pass the others
    // again.
    return [member, spec](AppSettings& settings) { settings.shortcuts.*member = spec; };
}

std::optional<Update> shortcutClear(const QString& field)
{
    const auto member = memberNamed(shortcutFields, field);
    if (member == nullptr) {
        Log::error(logCategory, "shortcut " + field.toStdString() + " not cleared");
        return std::nullopt;
    }
    // Key, modifiers and character stay, so shortcutValues still reports the old combination with
    // "isEnabled" false.
    return [member](AppSettings& settings) { (settings.shortcuts.*member).isEnabled = false; };
}

}  // namespace quorvex::SettingsTabValues
