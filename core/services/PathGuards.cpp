#include "core/services/PathGuards.hpp"

#include "core/base/FilePath.hpp"
#include "platform/MountRoots.hpp"
#include "platform/UserDirectories.hpp"
#include "platform/UserFolders.hpp"
#include "platform/Volumes.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string_view>
#include <system_error>

namespace quorvex {

namespace {

// The system's own top folders: this system's, and those of the platform the product comes from,
// so a path written for either is refused. Every top folder named "lib..." counts as well.
constexpr std::array<std::string_view, 29> protectedSystemPaths{
    "/",    "/System",  "/Applications", "/Library", "/Users", "/Volumes", "/bin",   "/sbin",  "/usr",    "/etc",
    "/var", "/private", "/dev",          "/cores",   "/opt",   "/boot",    "/home",  "/lib",   "/proc",   "/root",
    "/run", "/srv",     "/sys",          "/tmp",     "/media", "/mnt",     "/lib32", "/lib64", "/libx32",
};

bool isSystemLibraryRoot(std::string_view path)
{
    return path.starts_with("/lib") && path.find('/', 1) == std::string_view::npos;
}

// Folders of a home that are the user's own places, whatever user-dirs.dirs says.
constexpr std::array<std::string_view, 11> protectedHomeFolders{
    "Desktop", "Documents", "Downloads",    "Library",   "Pictures", "Movies",
    "Music",   "Public",    "Applications", "Templates", "Videos",
};

std::string guardForm(const std::filesystem::path& path) { return FilePath::standardized(path.native()); }

std::optional<std::string> weaklyCanonical(const std::string& path)
{
    std::error_code error;
    const auto resolved = std::filesystem::weakly_canonical(path, error);
    if (error) return std::nullopt;
    return FilePath::standardized(resolved.native());
}

std::vector<std::string> candidateHomePaths()
{
    std::vector<std::string> homes{FilePath::standardized(UserDirectories::home().native())};
    // The guards may be asked from several threads at once: the reentrant lookup.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && found->pw_dir[0] != '\0') {
        auto home = FilePath::standardized(found->pw_dir);
        if (home != homes.front()) homes.push_back(std::move(home));
    }
    return homes;
}

// A name inside a standardized folder, standardized.
std::string childPath(const std::string& folder, std::string_view name)
{
    std::string path = folder;
    if (path != "/") path += '/';
    path += name;
    return path;
}

}  // namespace

PathGuards::PathGuards() = default;
PathGuards::PathGuards(const EntryKinds* kinds) : kinds_(kinds) {}
PathGuards::~PathGuards() = default;

std::uint64_t PathGuards::mountTableReads() { return mountTableReads_.load(); }

bool PathGuards::isMountedVolume(const std::filesystem::path& path) const
{
    const auto form = guardForm(path);
    return isMountedForm(form, resolvedItem(form));
}

bool PathGuards::isBootRootVolume(const std::filesystem::path& url) const
{
    const auto path = guardForm(url);
    if (path == "/") return true;
    const auto resolvedPath = resolvedItem(path);
    if (resolvedPath && *resolvedPath == "/") return true;
    if (!resolvedPath || !isMountedForm(path, resolvedPath)) return false;
    // The root file system seen through another name (a bind mount, a link): the same device, and
    // a folder, for a file of the root mounted over another file is no volume's root.
    struct stat item {};
    struct stat root {};
    return ::stat(resolvedPath->c_str(), &item) == 0 && S_ISDIR(item.st_mode) && ::stat("/", &root) == 0 &&
           item.st_dev == root.st_dev;
}

bool PathGuards::isProtectedPath(const std::filesystem::path& url) const
{
    const auto path = guardForm(url);
    if (isProtectedForm(path)) return true;
    // The item a call on the path reaches is the last name inside the folder its links lead to:
    // "~/link-to-home/Documents" is the Documents folder itself.
    const auto parent = FilePath::parent(path);
    const auto& resolvedParent = resolved(parent);
    if (!resolvedParent || *resolvedParent == parent) return false;
    return isProtectedForm(childPath(*resolvedParent, FilePath::lastComponent(path)));
}

bool PathGuards::isMountedForm(const std::string& path, const std::optional<std::string>& resolvedPath) const
{
    if (path == "/") return true;
    if (resolvedPath && *resolvedPath == "/") return true;
    if (isUnderMountRoot(path)) return true;
    if (isMountPoint(path)) return true;
    return resolvedPath && isMountPoint(*resolvedPath);
}

bool PathGuards::isProtectedForm(const std::string& path) const
{
    if (isMountedForm(path, resolvedItem(path)) || isSystemLibraryRoot(path)) return true;
    if (!protectedPaths_) {
        // Exact system and home paths, no links resolved.
        auto& paths = protectedPaths_.emplace();
        for (const auto system : protectedSystemPaths) paths.emplace(system);
        for (const auto& home : candidateHomePaths()) {
            paths.insert(home);
            for (const auto folder : protectedHomeFolders)
                paths.insert(FilePath::standardized(home + "/" + std::string(folder)));
            for (const auto& folder : UserFolders::xdgUserFolders(home))
                paths.insert(FilePath::standardized(folder.native()));
        }
    }
    return protectedPaths_->contains(path);
}

// Each folder on the way is resolved once for every path below it; only a name that is itself a
// link costs a full resolution.
const std::optional<std::string>& PathGuards::resolved(const std::string& path) const
{
    if (const auto found = resolved_.find(path); found != resolved_.end()) return found->second;
    std::optional<std::string> result;
    const auto parent = FilePath::parent(path);
    // A name that is no link stands below the folder its parent's links lead to; so does one that
    // does not exist, taken as written there.
    bool belowParent = false;
    if (parent == path) {
        result = weaklyCanonical(path);
    } else if (isKnownNoLink(path)) {
        belowParent = true;
    } else if (struct stat status{}; ::lstat(path.c_str(), &status) == 0) {
        if (S_ISLNK(status.st_mode)) result = weaklyCanonical(path);
        else belowParent = true;
    } else {
        belowParent = errno == ENOENT || errno == ENOTDIR;
    }
    if (belowParent)
        if (const auto& folder = resolved(parent)) result = childPath(*folder, FilePath::lastComponent(path));
    // References into the map stay valid as it grows.
    return resolved_.emplace(path, std::move(result)).first->second;
}

bool PathGuards::isKnownNoLink(const std::string& path) const
{
    if (kinds_ == nullptr) return false;
    const auto kind = kinds_->kindOf(path);
    return kind == EntryKinds::Kind::folder || kind == EntryKinds::Kind::other || kind == EntryKinds::Kind::missing;
}

// What `resolved` gives, without keeping it for an item known to be no link: each of the many
// items of a selection is asked only a few times, and its folder is kept.
std::optional<std::string> PathGuards::resolvedItem(const std::string& path) const
{
    if (!isKnownNoLink(path)) return resolved(path);
    const auto& folder = resolved(FilePath::parent(path));
    if (!folder) return std::nullopt;
    return childPath(*folder, FilePath::lastComponent(path));
}

// Some file system is mounted at `path` itself (a symbolic link standing there is not followed).
bool PathGuards::isMountPoint(const std::string& path) const
{
    if (!mountPoints_) {
        ++mountTableReads_;
        auto& points = mountPoints_.emplace();
        for (const auto& volume : Volumes::mountedVolumes()) points.insert(FilePath::standardized(volume.mountPoint));
    }
    if (!mountPoints_->empty()) return mountPoints_->contains(path);
    // No table to read (no /proc): the item's own word.
    struct statx status {};
    return ::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_TYPE, &status) == 0 &&
           (status.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 &&
           (status.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
}

// A folder named directly below one of the roots external volumes are mounted under.
bool PathGuards::isUnderMountRoot(const std::string& path) const
{
    const auto parent = FilePath::parent(path);
    if (parent == path) return false;
    if (!externalRoots_) {
        auto& roots = externalRoots_.emplace();
        for (const auto& root : MountRoots::externalVolumeRoots())
            roots.push_back(FilePath::standardized(root.native()));
    }
    return std::find(externalRoots_->begin(), externalRoots_->end(), parent) != externalRoots_->end();
}

SelectionGuards::SelectionGuards(const std::vector<std::filesystem::path>& items) : guards_(&kinds_)
{
    if (items.size() < EntryKinds::minimumPerFolder) return;
    std::vector<std::string> paths;
    paths.reserve(items.size());
    for (const auto& item : items) paths.push_back(guardForm(item));
    kinds_.learn(std::move(paths));
}

}  // namespace quorvex
