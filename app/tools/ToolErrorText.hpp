#pragma once

#include "core/base/QuorvexError.hpp"

#include <exception>
#include <string>

namespace quorvex {

class LocalizationEngine;

namespace ToolErrorText {

// What a tool window shows for a failure of a file service: the core's errors in the user's
// language (the file's name in the text), any other failure in the system's own words.
[[nodiscard]] std::string describe(const QuorvexError& error, const LocalizationEngine& localization);
[[nodiscard]] std::string describe(const std::exception& error, const LocalizationEngine& localization);

}  // namespace ToolErrorText

}  // namespace quorvex
