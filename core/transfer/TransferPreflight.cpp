#include "core/transfer/TransferPreflight.hpp"

#include "core/base/FilePath.hpp"
#include "core/transfer/DirectoryScanner.hpp"
#include "core/transfer/TransferExclusionMatcher.hpp"
#include "core/transfer/TransferValidation.hpp"
#include "platform/MountRoots.hpp"
#include "platform/Volumes.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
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

bool isWritable(const std::string& path) { return ::access(path.c_str(), W_OK) == 0; }

}  // namespace

bool isVolumeContainer(const std::string& folder)
{
    if (folder == "/") return true;
    const auto roots = MountRoots::externalVolumeRoots();
    return std::any_of(roots.begin(), roots.end(), [&](const fs::path& root) { return standardized(root) == folder; });
}

bool isSameVolume(const fs::path& a, const fs::path& b)
{
    return Volumes::isSameMount(a, b);
}

TransferSizeEstimate estimateTotalBytes(const SecurityBookmarkManager& bookmarks, const std::vector<fs::path>& urls,
                                        const std::vector<std::string>& excludedPatterns)
{
    const auto paths = standardizedAll(urls);
    const TransferSizeEstimate fallback{0, static_cast<int>(urls.size())};
    try {
        const TransferExclusionMatcher matcher(excludedPatterns);
        return bookmarks.withSecurityScopedAccess(scopeOf(paths), [&] {
            TransferSizeEstimate estimate;
            for (const auto& path : paths) {
                struct stat followed {};
                struct stat own {};
                const bool exists = ::stat(path.c_str(), &followed) == 0;
                const bool hasOwnStatus = ::lstat(path.c_str(), &own) == 0;
                const bool isLink = hasOwnStatus && S_ISLNK(own.st_mode);
                if (exists && S_ISDIR(followed.st_mode) && !isLink) {
                    const auto tree = FastDirectoryScanner::scan(path, "", matcher);
                    estimate.totalBytes += tree.totalBytes;
                    estimate.fileCount += std::max(tree.totalFileCount(), 1);
                } else {
                    if (exists && hasOwnStatus && !isLink && own.st_size > 0) estimate.totalBytes += own.st_size;
                    estimate.fileCount += 1;
                }
            }
            return estimate;
        });
    } catch (const std::exception&) {
        return fallback;
    }
}

std::vector<fs::path> missingAccessDirectories(const SecurityBookmarkManager& bookmarks,
                                               const std::vector<fs::path>& sources,
                                               const fs::path& destinationDirectory, TransferOperationMode mode)
{
    const auto paths = standardizedAll(sources);
    const auto destination = standardized(destinationDirectory);
    try {
        return bookmarks.withSecurityScopedAccess(scopeOf(paths, {destination}), [&] {
            std::vector<fs::path> folders;
            std::set<std::string> recorded;
            const auto record = [&](const std::string& folder) {
                if (recorded.insert(folder).second) folders.emplace_back(folder);
            };

            for (const auto& path : paths) {
                struct stat status {};
                const bool exists = ::stat(path.c_str(), &status) == 0;
                const bool isLink = TransferValidation::isSymbolicLink(path);
                if (!exists && !isLink) continue;
                const auto parent = FilePath::parent(path);
                const auto folderToAsk = isVolumeContainer(parent) ? path : parent;
                const bool isFolder = exists && S_ISDIR(status.st_mode) && !isLink;
                const bool readable = !TransferValidation::verifySourceReadable(path, isFolder, isLink);
                const bool needsFolder = mode == TransferOperationMode::cut
                                             && !isWritable(parent) && !TransferValidation::isReadOnlyVolume(parent);
                if (!readable || needsFolder) record(folderToAsk);
            }

            struct stat status {};
            if (::stat(destination.c_str(), &status) == 0 && S_ISDIR(status.st_mode)
                && !TransferValidation::isReadOnlyVolume(destination) && !isWritable(destination))
                record(destination);
            return folders;
        });
    } catch (const std::exception&) {
        return {};
    }
}

bool shouldShowProgressImmediately(const SecurityBookmarkManager& bookmarks, const TransferRequest& request,
                                   std::int64_t thresholdBytes, bool verifyByDefault)
{
    if (verifyByDefault) return true;
    if (request.sourceURLs.size() >= 3) return true;

    const auto paths = standardizedAll(request.sourceURLs);
    const auto destination = standardized(request.destinationDirectory);
    try {
        return bookmarks.withSecurityScopedAccess(scopeOf(paths, {destination}), [&] {
            for (const auto& path : paths) {
                struct stat source {};
                if (::stat(path.c_str(), &source) != 0) continue;  // gone: nothing to show for it
                if (!isSameVolume(path, destination)) return true;
                if (S_ISDIR(source.st_mode)) {
                    struct stat clash {};
                    const auto sameName = fs::path(destination) / FilePath::lastComponent(path);
                    if (::stat(sameName.c_str(), &clash) == 0) return true;
                    // No folder is cloned whole here: a copy scans it and copies it file by file.
                    if (request.mode == TransferOperationMode::copy) return true;
                } else if (source.st_size >= thresholdBytes) {
                    return true;
                }
            }
            return false;
        });
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace quorvex::TransferPreflight
