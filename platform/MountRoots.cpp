/*
 * Decides from path text which external volume a path belongs to and whether that volume is
 * mounted. The roots are rebuilt for each query; externalMountPointOf cuts a path down to the
 * folder right below its root, and isVolumeMounted looks that folder up in a set such as
 * currentMountPoints returns.
 */
#include "platform/MountRoots.hpp"

#include "platform/LexicalPath.hpp"
#include "platform/Volumes.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace quorvex::MountRoots {

namespace {
// Empty when neither source gives a name; externalVolumeRoots then offers /mnt alone.
std::string userName()
{
    if (const char* value = std::getenv("USER"); value != nullptr && value[0] != '\0') return value;
    if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_name != nullptr) return entry->pw_name;
    return {};
}
}  // namespace

std::vector<std::filesystem::path> externalVolumeRoots()
{
    std::vector<std::filesystem::path> roots;
    const auto user = userName();
    // A name that is empty or holds a separator would make a root of the wrong folder.
    if (!user.empty() && user.find('/') == std::string::npos && user != "." && user != "..") {
        roots.push_back(std::filesystem::path("/media") / user);
        roots.push_back(std::filesystem::path("/run/media") / user);
    }
    roots.emplace_back("/mnt");
    return roots;
}

bool isOnExternalVolume(std::string_view path)
{
    for (const auto& root : externalVolumeRoots())
        if (LexicalPath::isBelow(path, root.native())) return true;
    return false;
}

std::optional<std::string> externalMountPointOf(std::string_view path)
{
    const std::string standard = LexicalPath::standardized(path);
    for (const auto& root : externalVolumeRoots()) {
        if (!LexicalPath::isBelow(standard, root.native())) continue;
        // The search starts past the slash that follows the root: for root "/media/me" (9
        // characters) and "/media/me/Disk/a" it starts at 10, finds the slash at 14 and keeps
        // "/media/me/Disk". With no further slash the whole path is kept.
        return standard.substr(0, standard.find('/', root.native().size() + 1));
    }
    return std::nullopt;
}

std::set<std::string> currentMountPoints()
{
    std::set<std::string> mountPoints;
    // Brought to the same form as externalMountPointOf's result, since the lookup compares exact
    // text.
    for (const auto& volume : Volumes::mountedVolumes())
        mountPoints.insert(LexicalPath::standardized(volume.mountPoint));
    return mountPoints;
}

bool isVolumeMounted(std::string_view path, const std::set<std::string>& mountPoints)
{
    if (mountPoints.empty()) return true;
    const auto mountPoint = externalMountPointOf(path);
    return !mountPoint || mountPoints.contains(*mountPoint);
}

}  // namespace quorvex::MountRoots
