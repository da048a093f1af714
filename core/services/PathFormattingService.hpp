#pragma once

#include "core/model/PathCopyFormat.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace quorvex {

// Paths of items as text to copy, one line per item. Putting the text on the clipboard is the
// application's part.
struct PathFormattingService {
    // Each path standardized, then written in the format; lines joined by a line feed, none after
    // the last. Never fails.
    [[nodiscard]] std::string format(const std::vector<std::filesystem::path>& urls, PathCopyFormat format) const;

    // The path as a POSIX shell reads it back: unchanged when every character is a letter, mark or
    // digit of any script or one of "/._-:@+", else in single quotes.
    [[nodiscard]] static std::string shellEscaped(const std::string& path);
    // "file://" and the path percent-encoded; a folder's ends in "/".
    [[nodiscard]] static std::string fileURLString(const std::string& path);
};

}  // namespace quorvex
