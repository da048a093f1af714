#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace quorvex::FilePath {

// The one standardizing rule for paths (LexicalPath::standardized, so that platform/ keeps it
// too): made absolute against the working folder, "." and ".." resolved lexically (no symbolic
// links followed), no trailing slash except for "/" itself.
[[nodiscard]] std::string standardized(std::string_view path);

// The last component of a standardized path ("/" for the root).
[[nodiscard]] std::string lastComponent(std::string_view path);

// The folder holding a standardized path ("/a/b" → "/a", "/a" → "/", "/" → "/"); a path
// without a slash has "/" as well.
[[nodiscard]] std::string parent(std::string_view path);
// The same as a part of `path` (or the static "/"), for long lists that need no copy.
[[nodiscard]] std::string_view parentPart(std::string_view path);

// A path as a folder URL's path: with a trailing slash.
[[nodiscard]] std::string withTrailingSlash(std::string_view path);

// Whether a name from outside the code (a language pack, a setting, a template, a user's typing)
// may stand as one item in a folder: not empty, not "." or "..", no "/" or NUL byte, at most 255
// bytes. Anything else could name a place other than a new item in that folder.
[[nodiscard]] bool isValidFileName(std::string_view name);

}  // namespace quorvex::FilePath
