#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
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

// The mount point the external volume holding `path` has or would have: the folder right below
// the root it lies under. Absent for a path on no such volume, or for a root itself. The path is
// standardized first ("/media/me//Disk/" is on "/media/me/Disk").
[[nodiscard]] std::optional<std::string> externalMountPointOf(std::string_view path);

// The standardized mount points of the volumes mounted now; empty when the mount table cannot
// be read.
[[nodiscard]] std::set<std::string> currentMountPoints();

// Whether `path` can be reached as far as mounting goes: it is on no external volume, or that
// volume's mount point is among `mountPoints`. With no mount points (the table could not be
// read) nothing is ruled out.
[[nodiscard]] bool isVolumeMounted(std::string_view path, const std::set<std::string>& mountPoints);

}  // namespace quorvex::MountRoots
