/*
 * Gathers what a conflict prompt shows about two items and judges which one is newer. inspect()
 * reads one path from the file system into metadata, compare() turns two such records into a hint,
 * and the prompt's constructor stores both records with their hint. shouldReplaceIfNewer() applies
 * the same time tolerance to reach a yes or no. Apart from inspect() and its child count, nothing
 * here touches the disk.
 */
#include "core/model/ConflictPrompt.hpp"

#include "core/base/FilePath.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace quorvex {

namespace {

std::optional<int> countVisibleChildren(const std::string& folderPath)
{
    DIR* folder = ::opendir(folderPath.c_str());
    // No value means the folder could not be opened, which differs from 0 for a folder without
    // visible children.
    if (folder == nullptr) return std::nullopt;
    int count = 0;
    while (const dirent* entry = ::readdir(folder)) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        // Finder bookkeeping files are not content the user would recognize.
        if (std::strcmp(name, ".DS_Store") == 0 || std::strncmp(name, "._", 2) == 0) continue;
        ++count;
    }
    ::closedir(folder);
    return count;
}

Date dateOf(const struct timespec& time)
{
    return Date(std::chrono::duration_cast<Date::duration>(std::chrono::seconds(time.tv_sec) +
                                                           std::chrono::nanoseconds(time.tv_nsec)));
}

// Source date minus destination date, when both are known.
std::optional<double> secondsBetween(const ConflictItemMetadata& source, const ConflictItemMetadata& destination)
{
    if (!source.modificationDate || !destination.modificationDate) return std::nullopt;
    return std::chrono::duration<double>(*source.modificationDate - *destination.modificationDate).count();
}

}  // namespace

ConflictItemMetadata ConflictItemMetadata::inspect(const std::filesystem::path& url)
{
    ConflictItemMetadata metadata;
    metadata.path = FilePath::standardized(url.native());
    metadata.fileName = FilePath::lastComponent(metadata.path);

    const std::string parentPath = FilePath::parent(metadata.path);
    metadata.parentFolderName = FilePath::lastComponent(parentPath);
    // Keeps the name from being blank when the parent path has no last component.
    if (metadata.parentFolderName.empty()) metadata.parentFolderName = parentPath;

    // The folder test follows a link, as the file manager's existence test does.
    struct stat target {};
    // A link to a folder counts as a folder here, yet its size and date below are the link's own.
    // A broken link makes stat() fail and counts as a file.
    metadata.isDirectory = ::stat(metadata.path.c_str(), &target) == 0 && S_ISDIR(target.st_mode);

    // Size and date describe the item itself, a link included.
    struct stat item {};
    // If this fails, as for a missing item, size and date keep their initial values and the
    // comparison works without a date.
    if (::lstat(metadata.path.c_str(), &item) == 0) {
        // A folder's own size says nothing about its contents.
        metadata.fileSize = S_ISDIR(item.st_mode) ? 0 : static_cast<std::int64_t>(item.st_size);
        metadata.modificationDate = dateOf(item.st_mtim);
    }

    if (metadata.isDirectory) metadata.childCount = countVisibleChildren(metadata.path);
    return metadata;
}

namespace ConflictEvaluator {

// Item types are settled first, so times and sizes are compared only between two non-folders.
ConflictComparisonHint compare(const ConflictItemMetadata& source, const ConflictItemMetadata& destination)
{
    if (source.isDirectory)
        return destination.isDirectory ? ConflictComparisonHint::bothDirectories : ConflictComparisonHint::typeMismatch;
    if (destination.isDirectory) return ConflictComparisonHint::typeMismatch;
    // A difference exactly equal to the tolerance still counts as the same time. When either date
    // is unknown the block is skipped and size alone decides, so the "same timestamp" hints also
    // cover that case.
    if (const auto seconds = secondsBetween(source, destination)) {
        if (*seconds > timestampToleranceSeconds) return ConflictComparisonHint::sourceNewer;
        if (*seconds < -timestampToleranceSeconds) return ConflictComparisonHint::destinationNewer;
    }
    return source.fileSize == destination.fileSize ? ConflictComparisonHint::sameTimestampAndSize
                                                   : ConflictComparisonHint::sameTimestampDifferentSize;
}

bool shouldReplaceIfNewer(const ConflictItemMetadata& source, const ConflictItemMetadata& destination)
{
    // Folders are not replaced under this rule, whether one or both items are folders.
    if (source.isDirectory || destination.isDirectory) return false;
    if (const auto seconds = secondsBetween(source, destination)) {
        if (*seconds > timestampToleranceSeconds) return true;
        if (*seconds < -timestampToleranceSeconds) return false;
    }
    // With times equal or unknown, a different size counts as a reason to replace; equal sizes
    // leave the destination alone.
    return source.fileSize != destination.fileSize;
}

}  // namespace ConflictEvaluator

// The hint is computed from the members because the parameters have already been moved from. The
// class must therefore declare source_ and destination_ before comparisonHint_. A negative
// remaining count is stored as 0.
TransferConflictPrompt::TransferConflictPrompt(Uuid id, ConflictItemMetadata source, ConflictItemMetadata destination,
                                               TransferOperationMode mode, int remainingCount)
    : id_(id), source_(std::move(source)), destination_(std::move(destination)),
      comparisonHint_(ConflictEvaluator::compare(source_, destination_)), mode_(mode),
      remainingCount_(std::max(remainingCount, 0))
{
}

}  // namespace quorvex
