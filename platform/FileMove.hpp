#pragma once

#include <filesystem>

namespace quorvex::FileMove {

// The one move primitive of the project: renames `source` to `destination` on one volume and
// never replaces anything standing at the destination (a symbolic link included, dangling or not).
// A symbolic link at the source is moved itself, never followed.
//
// 0 on success, or the errno:
//   EEXIST  something already stands at the destination; nothing changed
//   EXDEV   the paths are on different volumes, or the file system cannot rename a folder without
//           the risk of replacing: the caller copies, verifies, then removes the source
//   others  as rename(2) (ENOENT, EACCES, EBUSY, EINVAL for a folder into its own subtree, ...)
[[nodiscard]] int moveNoReplace(const std::filesystem::path& source, const std::filesystem::path& destination);

}  // namespace quorvex::FileMove
