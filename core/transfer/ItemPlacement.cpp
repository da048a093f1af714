/*
 * Recreates links at a new name and takes away sources whose content already stands elsewhere.
 * Files are compared with the identity noted when they were read, and one that no longer matches
 * stays and is reported by an exception. The identity that recreating a link returns is meant for
 * the later removal of that link, so creation comes first. A source that is already gone counts as
 * removed.
 */
#include "core/transfer/ItemPlacement.hpp"

#include "core/base/QuorvexError.hpp"
#include "core/transfer/ConcurrencyPlanner.hpp"
#include "core/transfer/DestinationTakenError.hpp"
#include "core/transfer/FileAttributes.hpp"
#include "core/transfer/FileErrors.hpp"
#include "platform/DirectoryHandle.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace quorvex::ItemPlacement {

namespace fs = std::filesystem;

TestSeam<const fs::path&> beforeRemoving;

namespace {

[[noreturn]] void throwSystemError(int error, const fs::path& path, const char* what)
{
    throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

}  // namespace

SourceIdentity recreateSymbolicLink(const fs::path& source, const fs::path& target)
{
    // Read before its text, so that a link put in its place meanwhile is not taken for it.
    struct stat status {};
    if (::lstat(source.c_str(), &status) != 0) throwSystemError(errno, source, "Could not read the link");
    std::error_code error;
    const auto text = fs::read_symlink(source, error);
    if (error) throw fs::filesystem_error("Could not read the link", source, error);
    // The link is made and given its attributes through this one open folder, so both steps reach
    // the same place even if the path to it changes in between.
    const auto folder = DirectoryHandle::open(target.parent_path(), true);
    if (!folder.isOpen()) throwSystemError(folder.error(), target, "Could not create the link");
    const std::string name = target.filename().native();
    if (const int failure = folder.makeSymbolicLink(text.native(), name)) {
        // A taken name has its own exception type, so a caller can tell a clash from other
        // failures.
        if (failure == EEXIST) throw DestinationTakenError(target);
        throwSystemError(failure, target, "Could not create the link");
    }
    FileAttributes::applyToLink(source.native(), folder, name);
    return SourceIdentity::of(status);
}

void removeEmptiedFolder(const fs::path& folder)
{
    // rmdir itself refuses a folder with entries, so no separate check could go stale before the
    // removal. ENOTEMPTY and EEXIST both report such a folder; it stays, and the caller isn't
    // told.
    if (::rmdir(folder.c_str()) != 0 && errno != ENOTEMPTY && errno != EEXIST && errno != ENOENT)
        throwSystemError(errno, folder, "Could not remove the folder");
}

void removeMovedFile(const fs::path& source, const SourceIdentity* identity)
{
    beforeRemoving(source);
    struct stat status {};
    if (::lstat(source.c_str(), &status) != 0) {
        if (errno == ENOENT) return;
        throwError(FileErrors::fromException(std::system_error(errno, std::generic_category()), source.native()));
    }
    // Without an identity there is nothing to compare, and the item is removed as it stands.
    if (identity != nullptr && !SourceIdentity::stillMatches(source, *identity))
        throwError(sourceChangedDuringMove(source.native()));
    if (::unlink(source.c_str()) != 0 && errno != ENOENT)
        throwError(FileErrors::fromException(std::system_error(errno, std::generic_category()), source.native()));
}

void removeMovedFolder(const fs::path& source, bool isMerging, const DirectoryCopyOutcome* copied,
                       const FastDirectoryRemover::Progress& onProgress)
{
    try {
        if (isMerging) {
            // Neither `copied` nor `onProgress` is used for a merge: this call only tries the
            // folder itself.
            removeEmptiedFolder(source);
            return;
        }
        static const DirectoryCopyOutcome nothing;
        const auto& listed = copied != nullptr ? *copied : nothing;
        std::vector<fs::path> unchanged;
        unchanged.reserve(listed.copiedFiles.size());
        // Holds the first changed path only, files before links. With files a, b and c of which b
        // changed, a and c are still passed on for removal, and the error names b.
        std::optional<std::string> changed;
        for (const auto& file : listed.copiedFiles) {
            if (SourceIdentity::stillMatches(file.path, file.identity)) unchanged.push_back(file.path);
            else if (!changed) changed = file.path.native();
        }
        // A link recreated at the destination goes only while it is still a link: what the user
        // put in its place since is theirs.
        std::vector<fs::path> links;
        links.reserve(listed.sourceSymlinks.size());
        for (const auto& link : listed.sourceSymlinks) {
            if (SourceIdentity::isLinkOrGone(link)) links.push_back(link);
            else if (!changed) changed = link.native();
        }
        try {
            FastDirectoryRemover::removeDirectoryTree(source, unchanged, links, listed.sourceSubdirectories,
                                                      TransferConcurrencyPlanner::cleanupWorkerCount(source),
                                                      onProgress);
        } catch (const std::exception&) {
            // A changed file keeps its folders: that, not the folder left standing, is the news.
            if (!changed) throw;
        }
        // Thrown after the removal was tried, so one changed item doesn't keep the unchanged ones
        // from going.
        if (changed) throwError(sourceChangedDuringMove(*changed));
    } catch (const QuorvexException&) {
        // Already in its final form: mapping it again below would lose which item changed and name
        // the whole source folder instead.
        throw;
    } catch (const std::exception& error) {
        throwError(FileErrors::fromException(error, source.native()));
    }
}

}  // namespace quorvex::ItemPlacement
