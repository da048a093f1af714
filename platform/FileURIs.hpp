#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quorvex::FileURIs {

// "file://" and the path with every byte a URI path may not hold as it is percent-encoded, so any
// file name (not always UTF-8) travels in a URI list or over D-Bus and reads back the same.
[[nodiscard]] std::string fromPath(const std::filesystem::path& path);

// The bytes of `text` with each percent escape ("%2F") decoded; absent when a "%" is not followed by
// two hexadecimal digits.
[[nodiscard]] std::optional<std::string> percentDecoded(std::string_view text);

// The path of a "file://" URI (empty or "localhost" host), percent escapes decoded to bytes;
// absent for any other URI or a broken escape.
[[nodiscard]] std::optional<std::filesystem::path> toPath(std::string_view uri);

}  // namespace quorvex::FileURIs
