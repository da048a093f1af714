#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quorvex::UserDirectories {

// Every call reads the environment anew, so tests redirect HOME and the XDG variables.

// $HOME, else the password database's entry for this user.
[[nodiscard]] std::filesystem::path home();
// The desktop folder: XDG_DESKTOP_DIR of the user's "user-dirs.dirs" when it names one, else
// "Desktop" in the home folder. The folder may not exist.
[[nodiscard]] std::filesystem::path desktop();
// $XDG_DATA_HOME when it is an absolute path, else ~/.local/share.
[[nodiscard]] std::filesystem::path dataHome();
// $XDG_CACHE_HOME when it is an absolute path, else ~/.cache.
[[nodiscard]] std::filesystem::path cacheHome();
// The per-user application support folders (first one is the user's own).
[[nodiscard]] std::vector<std::filesystem::path> applicationSupport();
// The folder an app group shares between our programs: <data home>/app-groups/<group id>.
// Absent for an identifier that is empty or could leave that folder.
[[nodiscard]] std::optional<std::filesystem::path> appGroupContainer(const std::string& groupIdentifier);
// $TMPDIR when set, else /tmp.
[[nodiscard]] std::filesystem::path temporary();

}  // namespace quorvex::UserDirectories
