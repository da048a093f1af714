#pragma once

#include "core/base/QuorvexError.hpp"
#include "core/transfer/TransferPreflight.hpp"

#include <exception>
#include <optional>
#include <string>

namespace quorvex {

class LocalizationEngine;

namespace ToolErrorText {

// What a tool window shows for a failure of a file service: the core's errors in the user's
// language (the file's name in the text), any other failure in the system's own words.
[[nodiscard]] std::string describe(const QuorvexError& error, const LocalizationEngine& localization);
[[nodiscard]] std::string describe(const std::exception& error, const LocalizationEngine& localization);

// For a denial: the permission this user lacks on the item or, for a change, on its folder, as the
// calling thread's user sees them now (so ask where the failure happened). Absent for any other
// error, or when nothing is denied any more.
[[nodiscard]] std::optional<MissingAccess> deniedAccess(const QuorvexError& error);
// "You don't have permission to read …" / "… to write in …".
[[nodiscard]] std::string describe(const MissingAccess& missing, const LocalizationEngine& localization);

}  // namespace ToolErrorText

}  // namespace quorvex
