#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace quorvex::UserFolders {

// The user folders that the desktop names in "user-dirs.dirs" (Desktop, Documents, Downloads,
// Music, Pictures, Public, Templates, Videos, under whatever localized names the file gives),
// with "$HOME" standing for `home`. The file is read from $XDG_CONFIG_HOME when that is an
// absolute path and from `home`/.config; a missing file gives none. Entries that are neither
// absolute nor below "$HOME" are left out. Read anew on every call.
[[nodiscard]] std::vector<std::filesystem::path> xdgUserFolders(const std::filesystem::path& home);

// The one folder `XDG_<name>_DIR` ("DESKTOP", "DOWNLOAD", ...) of the user's "user-dirs.dirs", as
// the desktop's own tools read it: from $XDG_CONFIG_HOME when that is an absolute path, else
// from `home`/.config, the last line of that name winning. Absent when the file or the line is
// missing or the value is neither absolute nor below "$HOME".
[[nodiscard]] std::optional<std::filesystem::path> xdgUserFolder(const std::filesystem::path& home,
                                                                 std::string_view name);

}  // namespace quorvex::UserFolders
