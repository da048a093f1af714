/*
 * Answers questions about size, permissions and progress display before a transfer starts, by
 * reading file status only. Paths are standardized first, so that lookups and comparisons by text
 * agree. The functions that take a bookmark manager open one scope over the items, their folders
 * and, where it matters, the destination, and hold it while they look. An exception inside that
 * scope becomes a neutral answer: a plain item count, no missing access, or no immediate window.
 */
#include "core/transfer/TransferPreflight.hpp"

#include "core/base/FilePath.hpp"
#include "core/transfer/DirectoryScanner.hpp"
#include "core/transfer/TransferExclusionMatcher.hpp"
#include "core/transfer/TransferValidation.hpp"
#include "platform/MountRoots.hpp"
#include "platform/Volumes.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <map>
#include <set>

namespace quorvex::TransferPreflight {

namespace fs = std::filesystem;

namespace {

std::string standardized(const fs::path& url) { return FilePath::standardized(url.native()); }

// The items, their folders and any further paths, for one scoped access.
std::vector<fs::path> scopeOf(const std::vector<std::string>& items, const std::vector<std::string>& more = {})
{
    std::vector<fs::path> urls;
    for (const auto& item : items) urls.emplace_back(item);
    for (const auto& item : items) urls.emplace_back(FilePath::parent(item));
    for (const auto& path : more) urls.emplace_back(path);
    return urls;
}

std::vector<std::string> standardizedAll(const std::vector<fs::path>& urls)
{
    std::vector<std::string> paths;
    paths.reserve(urls.size());
    for (const auto& url : urls) paths.push_back(standardized(url));
    return paths;
}

// The first folder on the way to `folder` (itself included) that this user cannot search.
std::string unsearchableFolder(const std::string& folder)
{
    // Walks down from the root and stops at the first folder that fails: for /a/b/c with no search
    // permission on /a/b it returns /a/b. When each check passes, the folder itself is the answer.
    fs::path current = "/";
    for (const auto& part : fs::path(folder).relative_path()) {
        current /= part;
        if (::faccessat(AT_FDCWD, current.c_str(), X_OK, AT_EACCESS) != 0) return current.string();
    }
    return folder;
}

}  // namespace

bool isVolumeContainer(const std::string& folder)
{
    if (folder == "/") return true;
    // The roots are standardized before the comparison because it is a plain text match against an
    // already standardized folder.
    const auto roots = MountRoots::externalVolumeRoots();
    return std::any_of(roots.begin(), roots.end(), [&](const fs::path& root) { return standardized(root) == folder; });
}

bool isSameVolume(const fs::path& a, const fs::path& b) { return Volumes::isSameMount(a, b); }

TransferSizeEstimate estimateTotalBytes(const SecurityBookmarkManager& bookmarks, const std::vector<fs::path>& urls,
                                        const std::vector<std::string>& excludedPatterns)
{
    const auto paths = standardizedAll(urls);
    // Built outside the try block so that the handler can still return it; a partly summed
    // estimate is dropped.
    const TransferSizeEstimate fallback{0, static_cast<int>(urls.size())};
    try {
        const TransferExclusionMatcher matcher(excludedPatterns);
        const auto securityScope = bookmarks.access(scopeOf(paths));
        TransferSizeEstimate estimate;
        for (const auto& path : paths) {
            struct stat followed {};
            struct stat own {};
            // stat follows a link and lstat does not; both are needed to tell a real folder from a
            // link to one.
            const bool exists = ::stat(path.c_str(), &followed) == 0;
            const bool hasOwnStatus = ::lstat(path.c_str(), &own) == 0;
            const bool isLink = hasOwnStatus && S_ISLNK(own.st_mode);
            // A link to a folder is not walked. It takes the other branch and counts as one file
            // of no bytes.
            if (exists && S_ISDIR(followed.st_mode) && !isLink) {
                const auto tree = FastDirectoryScanner::scan(path, "", matcher);
                estimate.totalBytes += tree.totalBytes;
                // An empty or fully excluded folder still counts as one, so two such folders and
                // one file give a count of 3.
                estimate.fileCount += std::max(tree.totalFileCount(), 1);
            } else {
                if (exists && hasOwnStatus && !isLink && own.st_size > 0) estimate.totalBytes += own.st_size;
                estimate.fileCount += 1;
            }
        }
        return estimate;
    } catch (const std::exception&) {
        return fallback;
    }
}

bool isDenied(const fs::path& url, AccessPermission permission)
{
    struct stat status {};
    // The path cannot even be looked up. EACCES here means a folder on the way refuses the search,
    // which is answered for read only; asking for write gives false.
    if (::stat(url.c_str(), &status) != 0) return errno == EACCES && permission == AccessPermission::read;
    // Search permission is asked of folders only; on a file the same bit means execute, which a
    // copy does not need.
    const int search = S_ISDIR(status.st_mode) ? X_OK : 0;
    const int wanted = (permission == AccessPermission::read ? R_OK : W_OK) | search;
    // The effective user: what the file system will hold against this process.
    return ::faccessat(AT_FDCWD, url.c_str(), wanted, AT_EACCESS) != 0 && errno == EACCES;
}

std::optional<MissingAccess> firstDeniedAccess(const std::vector<fs::path>& paths)
{
    for (const auto& path : paths) {
        struct stat status {};
        // errno is read directly after the failed stat, before another call can change it.
        if (::stat(path.c_str(), &status) != 0 && errno == EACCES)
            return MissingAccess{unsearchableFolder(FilePath::parent(FilePath::standardized(path.native()))),
                                 AccessPermission::read};
        if (isDenied(path, AccessPermission::read)) return MissingAccess{path, AccessPermission::read};
        std::error_code error;
        // A file is asked for reading alone. The overload taking an error code reports a failed
        // lookup as false instead of throwing.
        if (fs::is_directory(path, error) && isDenied(path, AccessPermission::write))
            return MissingAccess{path, AccessPermission::write};
    }
    return std::nullopt;
}

std::vector<MissingAccess> missingAccess(const SecurityBookmarkManager& bookmarks, const std::vector<fs::path>& sources,
                                         const fs::path& destinationDirectory, TransferOperationMode mode)
{
    const auto paths = standardizedAll(sources);
    const auto destination = standardized(destinationDirectory);
    try {
        const auto securityScope = bookmarks.access(scopeOf(paths, {destination}));
        std::vector<MissingAccess> missing;
        std::set<std::string> recorded;
        const auto record = [&](const std::string& path, AccessPermission permission) {
            // The first entry for a path wins. If a folder was recorded as unreadable, a later
            // write denial on the same folder adds nothing.
            if (recorded.insert(path).second) missing.push_back({path, permission});
        };

        // Thousands of items share a few folders: each folder is asked once.
        std::map<std::string, bool> unwritableFolders;
        // Remembers both answers, so a thousand items cut from one folder cost one permission
        // check on it.
        const auto unwritable = [&](const std::string& folder) {
            const auto known = unwritableFolders.find(folder);
            if (known != unwritableFolders.end()) return known->second;
            return unwritableFolders.emplace(folder, isDenied(folder, AccessPermission::write)).first->second;
        };
        for (const auto& path : paths) {
            // The item's own status answers for the followed one unless it is a link.
            struct stat status {};
            bool exists = ::lstat(path.c_str(), &status) == 0;
            const bool isLink = exists && S_ISLNK(status.st_mode);
            // For a link, status and errno now describe its target. A dangling link leaves exists
            // false but isLink true, and so is still checked below.
            if (isLink) exists = ::stat(path.c_str(), &status) == 0;
            // Taken before the call to parent, which could overwrite errno.
            const bool unsearchable = !exists && errno == EACCES;
            const auto parent = FilePath::parent(path);
            // A missing item is no permission problem and is passed over; it is recorded only if a
            // folder on the way blocked the lookup.
            if (!exists && !isLink) {
                if (unsearchable) record(unsearchableFolder(parent), AccessPermission::read);
                continue;
            }
            const bool isFolder = exists && S_ISDIR(status.st_mode) && !isLink;
            const auto unreadable = TransferValidation::verifySourceReadable(path, isFolder, isLink);
            // Other reasons for being unreadable are left out, since this list holds permissions
            // alone.
            if (unreadable && unreadable->is<QuorvexError::PermissionDenied>()) record(path, AccessPermission::read);
            // Removing an item changes the entries of its folder, so a cut needs write permission
            // there; a copy does not.
            if (mode == TransferOperationMode::cut && unwritable(parent)) record(parent, AccessPermission::write);
        }

        struct stat status {};
        // A destination that is absent or not a folder adds no entry.
        if (::stat(destination.c_str(), &status) == 0 && S_ISDIR(status.st_mode) &&
            isDenied(destination, AccessPermission::write))
            record(destination, AccessPermission::write);
        return missing;
    } catch (const std::exception&) {
        // Denials found before the exception are discarded too.
        return {};
    }
}

bool shouldShowProgressImmediately(const SecurityBookmarkManager& bookmarks, const TransferRequest& request,
                                   std::int64_t thresholdBytes, bool verifyByDefault)
{
    // The two answers that need no file access come first.
    if (verifyByDefault) return true;
    if (request.sourceURLs.size() >= 3) return true;

    const auto paths = standardizedAll(request.sourceURLs);
    const auto destination = standardized(request.destinationDirectory);
    try {
        const auto securityScope = bookmarks.access(scopeOf(paths, {destination}));
        for (const auto& path : paths) {
            struct stat source {};
            if (::stat(path.c_str(), &source) != 0) continue;  // gone: nothing to show for it
            // Between volumes a rename cannot work, so even a small file has its bytes copied.
            if (!isSameVolume(path, destination)) return true;
            if (S_ISDIR(source.st_mode)) {
                // A folder of the same name at the destination opens the window for a cut as well.
                // Without a clash, a folder cut within one volume lets the loop go on to the next
                // item.
                struct stat clash {};
                const auto sameName = fs::path(destination) / FilePath::lastComponent(path);
                if (::stat(sameName.c_str(), &clash) == 0) return true;
                // No folder is cloned whole here: a copy scans it and copies it file by file.
                if (request.mode == TransferOperationMode::copy) return true;
            } else if (source.st_size >= thresholdBytes) {
                // The limit is inclusive: a file of exactly thresholdBytes opens the window.
                return true;
            }
        }
        // Reached, for example, by two files below the threshold on the destination's own volume.
        return false;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace quorvex::TransferPreflight
