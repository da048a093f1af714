#pragma once

#include <filesystem>
#include <vector>

namespace quorvex::UserFolders {

// The user folders that the desktop names in "user-dirs.dirs" (Desktop, Documents, Downloads,
// Music, Pictures, Public, Templates, Videos, under whatever localized names the file gives),
// with "$HOME" standing for `home`. The file is read from $XDG_CONFIG_HOME when that is an
// absolute path and from `home`/.config; a missing file gives none. Entries that are neither
// absolute nor below "$HOME" are left out. Read anew on every call.
[[nodiscard]] std::vector<std::filesystem::path> xdgUserFolders(const std::filesystem::path& home);

}  // namespace quorvex::UserFolders
