#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvex::Base64 {

// Standard alphabet with "=" padding.
[[nodiscard]] std::string encode(std::string_view bytes);
// Strict: the standard alphabet, padding required; anything else is no Base64.
[[nodiscard]] std::optional<std::string> decode(std::string_view text);

// URL-safe alphabet ("-" and "_") without padding.
[[nodiscard]] std::string encodeURLSafe(std::string_view bytes);
// Accepts the URL-safe alphabet with or without padding.
[[nodiscard]] std::optional<std::string> decodeURLSafe(std::string_view text);

}  // namespace quorvex::Base64
