#pragma once

#include "core/localization/LanguagePack.hpp"
#include "core/model/AppSettings.hpp"

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <optional>
#include <vector>

namespace quorvex::SettingsTabValues {

// A change of the settings, to be handed to the coordinator's updateSettings.
using Update = std::function<void(AppSettings&)>;

// The settings the tab edits by their field names (enumerations as raw values).
[[nodiscard]] QVariantMap settingsValues(const AppSettings& settings);
// The six shortcuts by field name, each a map of "keyCode", "modifiers", "keyCharacter",
// "isEnabled" and "displayString".
[[nodiscard]] QVariantMap shortcutValues(const ShortcutPreferences& shortcuts);
// One entry per language: "code" and "label" (a custom pack's with a star).
[[nodiscard]] QVariantList languageChoices(const std::vector<LanguageDescriptor>& languages);
[[nodiscard]] QStringList textList(const std::vector<std::string>& values);

// One field set as a toggle or picker sets it; the verified speed profile also turns checksum
// verification on, in the same save. None for an unknown field or a value of another kind
// (logged).
[[nodiscard]] std::optional<Update> settingsValueUpdate(const QString& field, const QVariant& value);
// One shortcut ("cut", "copy", "paste", "undo", "cancelCut", "toggleDropShelf") replaced as a
// whole; none for an unknown field or a negative code (logged).
[[nodiscard]] std::optional<Update> shortcutUpdate(const QString& field, int keyCode, int modifiers,
                                                   const QString& keyCharacter, bool isEnabled);
// The same shortcut kept, switched off; none for an unknown field (logged).
[[nodiscard]] std::optional<Update> shortcutClear(const QString& field);

}  // namespace quorvex::SettingsTabValues
