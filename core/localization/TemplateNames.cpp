/*
 * Chooses between a translated and a stored template name. keyOf() yields a localization key only
 * for a built-in template that still has its shipped name and is listed in translatedNames;
 * displayName() turns that key into text, or falls back to the stored name.
 */
#include "core/localization/TemplateNames.hpp"

#include "core/localization/LocalizationEngine.hpp"

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>

namespace quorvex::TemplateNames {

namespace {

// Built-in templates whose names are words; the others are names of formats, alike in every
// language ("Markdown (.md)", "JSON (.json)").
constexpr std::pair<std::string_view, LocalizationKey> translatedNames[] = {
    {"builtin.txt", LocalizationKey::templateBuiltinPlainText},
    {"builtin.rtf", LocalizationKey::templateBuiltinRichText},
    {"builtin.sh", LocalizationKey::templateBuiltinShellScript},
};

std::optional<LocalizationKey> keyOf(const NewFileTemplate& newFileTemplate)
{
    if (!newFileTemplate.isBuiltIn) return std::nullopt;
    const auto& defaults = NewFileTemplate::builtInDefaults();
    const auto shipped = std::ranges::find(defaults, newFileTemplate.id, &NewFileTemplate::id);
    // Comparing with the shipped default detects a rename: "builtin.txt" under a new name gets no
    // key and so keeps the user's wording.
    if (shipped == defaults.end() || shipped->displayName != newFileTemplate.displayName) return std::nullopt;
    for (const auto& [id, key] : translatedNames)
        if (id == newFileTemplate.id) return key;
    // Reached by unrenamed built-ins that have no entry in translatedNames.
    return std::nullopt;
}

}  // namespace

std::string displayName(const NewFileTemplate& newFileTemplate, const LocalizationEngine& localization)
{
    const auto key = keyOf(newFileTemplate);
    return key ? localization.string(*key) : newFileTemplate.displayName;
}

}  // namespace quorvex::TemplateNames
