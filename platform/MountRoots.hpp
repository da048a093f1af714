#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

namespace quorvex::MountRoots {

// The folders under which removable and external volumes are mounted: /media/$USER,
// /run/media/$USER and /mnt. The user name is read anew on every call ($USER, else the password
// database), so tests can redirect it.
[[nodiscard]] std::vector<std::filesystem::path> externalVolumeRoots();

// Whether the path lies below one of those folders (a volume or something on it); the folders
// themselves are no volume. Plain text comparison: give a standardized path.
[[nodiscard]] bool isOnExternalVolume(std::string_view path);

}  // namespace quorvex::MountRoots
