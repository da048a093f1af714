#pragma once

#include <string>
#include <string_view>

namespace quorvex::LexicalPath {

// The one standardizing rule for paths: made absolute against the working folder, "." and ".."
// resolved lexically (no symbolic links followed), no trailing slash except for "/" itself.
[[nodiscard]] std::string standardized(std::string_view path);

// Whether `path` is `folder` or lies inside it, by their text alone (both standardized):
// "/a/b" is at or below "/a", "/ab" is not; everything absolute is at or below "/".
[[nodiscard]] bool isAtOrBelow(std::string_view path, std::string_view folder);

// Whether `path` lies inside `folder`, not being the folder itself (both standardized).
[[nodiscard]] bool isBelow(std::string_view path, std::string_view folder);

}  // namespace quorvex::LexicalPath
