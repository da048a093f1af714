#pragma once

#include "core/model/FavoritesAndTemplates.hpp"

#include <string>

namespace quorvex {

class LocalizationEngine;

namespace TemplateNames {

// What a menu or a list calls a template: a built-in one in the user's language while it keeps
// the name it shipped with; any other as the user named it.
[[nodiscard]] std::string displayName(const NewFileTemplate& newFileTemplate, const LocalizationEngine& localization);

}  // namespace TemplateNames

}  // namespace quorvex
