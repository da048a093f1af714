#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex::DesktopEntryText {

// One argument of an Exec key by the Desktop Entry rules: quoted when it holds a reserved
// character, with the string escapes applied on top, and "%" doubled so no name becomes a field
// code. A line break stays inside the value as "\n".
[[nodiscard]] std::string execArgument(std::string_view argument);

// The Exec value: the program quoted as above, then the arguments as they stand (options and
// field codes, which need no quoting).
[[nodiscard]] std::string execLine(const std::filesystem::path& program, const std::vector<std::string>& arguments);

// The value of a key in a group of a desktop entry ("Desktop Entry", "Hidden"), without its
// string escapes decoded; absent when the group or the key is missing.
[[nodiscard]] std::optional<std::string> value(std::string_view entry, std::string_view group, std::string_view key);

// A text for a shell script: the bytes in single quotes, a single quote written as '\''.
[[nodiscard]] std::string shellQuoted(std::string_view text);

}  // namespace quorvex::DesktopEntryText
