#include "core/transfer/ParallelFolderCopy.hpp"

#include "core/base/FilePath.hpp"
#include "core/transfer/FileAttributes.hpp"
#include "core/base/QuorvexError.hpp"
#include "core/transfer/BufferedFileCopier.hpp"
#include "core/transfer/DestinationTakenError.hpp"
#include "core/transfer/DirectoryRemover.hpp"
#include "core/transfer/FolderCopyWorkers.hpp"
#include "core/transfer/TransferValidation.hpp"
#include "core/transfer/ConcurrentPerform.hpp"
#include "platform/CloudFiles.hpp"
#include "platform/DirectoryHandle.hpp"
#include "platform/FileCopy.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <unordered_map>

namespace quorvex::ParallelFolderCopy {

namespace fs = std::filesystem;
using FolderCopyWorkers::ParallelOutcome;

namespace {

constexpr std::size_t folderControlStride = 64;
constexpr std::size_t linkControlStride = 32;

[[noreturn]] void throwMapped(int error, const std::string& path)
{
    throwError(TransferValidation::mapNSError(std::system_error(error, std::generic_category()), path));
}

struct ListingCloser {
    void operator()(DIR* directory) const { ::closedir(directory); }
};
using Listing = std::unique_ptr<DIR, ListingCloser>;

// The destination folder of the copy, pinned: made exclusively unless this is a merge, in which
// case it must already be a real folder (a link standing there is never followed).
DirectoryHandle pinDestination(const fs::path& to, bool merging, mode_t sourceMode)
{
    if (merging) {
        auto root = DirectoryHandle::open(to);
        if (!root.isOpen()) throwMapped(root.error(), to.native());
        return root;
    }
    std::error_code ignored;
    fs::create_directories(to.parent_path(), ignored);
    const auto parent = DirectoryHandle::open(to.parent_path(), true);
    if (!parent.isOpen()) throwMapped(parent.error(), to.native());
    const std::string name = to.filename().native();
    // The owner must be able to fill it; its own mode comes once it is full.
    if (const int error = parent.makeDirectory(name, sourceMode | S_IRWXU)) {
        if (error == EEXIST) throw DestinationTakenError(to);
        throwMapped(error, to.native());
    }
    auto root = parent.openBeneath(name);
    if (!root.isOpen()) throwMapped(root.error(), to.native());
    return root;
}

// A folder's own mode, owner, attributes and times, from its source; once its contents are in,
// so a read-only folder could still be filled and its date is not moved by the filling.
void applyFolderAttributes(const std::string& sourcePath, int destination)
{
    const int source = FileCopy::openForReading(sourcePath, false);
    if (source < 0) return;
    struct stat status {};
    if (::fstat(source, &status) == 0 && S_ISDIR(status.st_mode))
        FileAttributes::applyToCopy(source, destination, status);
    ::close(source);
}

// What the link workers of one call share.
struct SymlinkStateBox {
    std::mutex lock;  // guards the fields below
    std::vector<fs::path> mergedSourceSymlinks;
    std::exception_ptr firstError;
    int preparedCount = 0;
};

// Recreates one link below the destination; false when a merge left what stood there.
bool placeSymlink(const ScannedSymlinkEntry& link, const DirectoryHandle& root, const std::string& target,
                  bool merging)
{
    const fs::path text = fs::read_symlink(link.sourcePath);
    const int error = root.makeSymbolicLink(text.native(), link.relativePath);
    if (error == 0) {
        FileAttributes::applyToLink(link.sourcePath, root, link.relativePath);
        return true;
    }
    if (error == EEXIST && merging) return false;
    throwMapped(error, target);
}

// In a merge, a link whose place was taken counts as moved only when what stands there is the
// same link: anything else would leave the source link as the only copy.
bool destinationHoldsSameLink(const ScannedSymlinkEntry& link, const std::string& target)
{
    std::error_code error;
    const auto existing = fs::read_symlink(target, error);
    if (error) return false;
    const auto original = fs::read_symlink(link.sourcePath, error);
    return !error && existing == original;
}

}  // namespace

DirectoryCopyOutcome copyDirectoryTreeParallel(const FolderCopyArguments& arguments, bool& verifiedAll)
{
    const auto& plan = arguments.concurrencyPlan;
    const bool merging = arguments.isMergingExistingDestination;
    const bool mergingMove = merging && arguments.mode == TransferOperationMode::cut;
    const std::string sourcePath = FilePath::standardized(arguments.from.native());
    const std::string destinationPath = FilePath::standardized(arguments.to.native());
    const std::string sourceName = FilePath::lastComponent(sourcePath);
    const auto phaseChanged = [&](TransferPhase phase, const std::string& name, std::optional<int> prepared,
                                  std::optional<int> total, bool force) {
        if (arguments.onPhaseChanged) arguments.onPhaseChanged(phase, name, prepared, total, force);
    };

    {
        Listing listing(::opendir(sourcePath.c_str()));
        if (!listing) throwMapped(errno, sourcePath);
    }

    ScannedDirectoryTree ownScan;
    const ScannedDirectoryTree* tree = arguments.preScannedTree;
    if (tree == nullptr || tree->rootPath != sourcePath) {
        ownScan = FastDirectoryScanner::scan(arguments.from, destinationPath, arguments.exclusionMatcher,
                                             &arguments.control);
        if (ownScan.wasCancelled) throw CancellationError();
        tree = &ownScan;
    }

    phaseChanged(TransferPhase::preparingFolders, sourceName, 0, std::nullopt, true);

    struct stat sourceStatus {};
    const bool knowsSourceTimes = ::lstat(sourcePath.c_str(), &sourceStatus) == 0;

    const DirectoryHandle root =
        pinDestination(arguments.to, merging, knowsSourceTimes ? sourceStatus.st_mode & 07777 : 0755);
    const std::string destinationRootPath = FilePath::withTrailingSlash(destinationPath);
    const bool supportsPreallocation = BufferedFileCopier::supportsContiguousPreallocation(arguments.to);

    // The whole skeleton first, parents before children. The owner may always enter and write,
    // or the files inside could not be placed. A folder that was there already (a merge) keeps
    // its own attributes; one that is a link or a file makes whatever goes below it fail.
    std::vector<char> madeHere(tree->subdirectories.size(), 0);
    for (std::size_t index = 0; index < tree->subdirectories.size(); ++index) {
        if (index % folderControlStride == 0 && !arguments.control.waitIfPausedAndCheckActive())
            throw CancellationError();
        const auto& folder = tree->subdirectories[index];
        const int error = root.makeDirectory(folder.relativePath, static_cast<mode_t>(folder.posixMode | S_IRWXU));
        if (error == 0) madeHere[index] = 1;
        else if (error != EEXIST) throwMapped(error, destinationRootPath + folder.relativePath);
        phaseChanged(TransferPhase::preparingFolders, folder.fileName, static_cast<int>(index) + 1, std::nullopt,
                     false);
    }

    ParallelOutcome outcome(tree->scanFailures);
    SymlinkStateBox links;
    links.preparedCount = static_cast<int>(tree->subdirectories.size());

    if (!tree->symlinks.empty()) {
        const std::size_t count = tree->symlinks.size();
        const std::size_t workers = std::min<std::size_t>(count, static_cast<std::size_t>(std::max(plan.smallFileWorkers, 1)));
        const std::size_t chunkSize = std::max<std::size_t>(1, (count + workers - 1) / workers);
        const std::size_t chunks = (count + chunkSize - 1) / chunkSize;
        concurrentPerform(chunks, [&](std::size_t chunk) {
            std::vector<fs::path> moved;
            const std::size_t end = std::min(count, (chunk + 1) * chunkSize);
            for (std::size_t index = chunk * chunkSize; index < end; ++index) {
                {
                    std::lock_guard guard(links.lock);
                    if (links.firstError) return;
                }
                if (index % linkControlStride == 0 && !arguments.control.waitIfPausedAndCheckActive()) {
                    outcome.markCancelled();
                    break;
                }
                const auto& link = tree->symlinks[index];
                const std::string target = destinationRootPath + link.relativePath;
                try {
                    const bool created = placeSymlink(link, root, target, merging);
                    if (created) outcome.countPlaced(1);
                    if (mergingMove && (created || destinationHoldsSameLink(link, target)))
                        moved.emplace_back(link.sourcePath);
                } catch (...) {
                    std::lock_guard guard(links.lock);
                    if (!links.firstError) links.firstError = std::current_exception();
                    return;
                }
                int prepared = 0;
                {
                    std::lock_guard guard(links.lock);
                    prepared = ++links.preparedCount;
                }
                phaseChanged(TransferPhase::preparingFolders, link.fileName, prepared, std::nullopt, false);
            }
            std::lock_guard guard(links.lock);
            links.mergedSourceSymlinks.insert(links.mergedSourceSymlinks.end(), moved.begin(), moved.end());
        });
        if (outcome.wasCancelled()) throw CancellationError();
        if (links.firstError) std::rethrow_exception(links.firstError);
    }

    // Downloads run while the local files are copied.
    for (const auto& file : tree->cloudFiles) (void)CloudFiles::startDownloading(tree->sourcePathOf(file));

    FolderCopyWorkers::StreamSemaphore streams(std::max(plan.largeFileMaxStreams, 1));
    FolderCopyWorkers::HardLinkCopies hardLinks;
    const FolderCopyWorkers::FolderCopyContext context{.arguments = arguments,
                                                       .tree = *tree,
                                                       .root = root,
                                                       .destinationRootPath = destinationRootPath,
                                                       .supportsPreallocation = supportsPreallocation,
                                                       .totalFileCount = tree->totalFileCount(),
                                                       .outcome = outcome,
                                                       .streams = streams,
                                                       .hardLinks = hardLinks};

    phaseChanged(TransferPhase::transferring, tree->localFiles.empty() ? sourceName : tree->localFiles.front().fileName,
                 0, tree->totalFileCount(), true);

    if (!tree->localFiles.empty()) {
        FolderCopyWorkers::runBatch(context, tree->localFiles, true);
        if (outcome.wasCancelled()) throw CancellationError();
    }

    if (!tree->cloudFiles.empty()) {
        std::unordered_map<std::string, const ScannedFileEntry*> bySourcePath;
        std::vector<fs::path> pending;
        const int cloudCount = static_cast<int>(tree->cloudFiles.size());
        for (const auto& file : tree->cloudFiles) {
            if (merging) {
                const std::string relative = tree->relativePathOf(file);
                const std::string destination = destinationRootPath + relative;
                struct stat status {};
                if (root.statusOf(relative, status) == 0) {
                    // Settled before the download, so a skipped file is never fetched; the worker
                    // settles the clash again when it copies.
                    const auto resolution = arguments.conflictMemory.resolve(
                        fs::path(tree->sourcePathOf(file)), fs::path(FilePath::parent(destination)), arguments.mode,
                        arguments.conflictStrategy, cloudCount, arguments.conflictHandler);
                    if (resolution.is<TargetConflictResolution::Cancel>()) throw CancellationError();
                    if (resolution.is<TargetConflictResolution::Skip>()) {
                        outcome.markSkipped();
                        continue;
                    }
                }
            }
            bySourcePath.emplace(tree->sourcePathOf(file), &file);
            pending.emplace_back(tree->sourcePathOf(file));
        }

        while (!pending.empty()) {
            const std::string waitingName = pending.size() == 1 ? FilePath::lastComponent(pending.front().native())
                                                                : std::to_string(pending.size()) + " iCloud";
            const auto next = CloudFileMaterializer::awaitNextMaterialized(
                pending, CloudFileMaterializer::defaultBatchStallTimeoutSeconds, arguments.control,
                [&] {
                    if (arguments.onActiveFileChanged) arguments.onActiveFileChanged(waitingName, true);
                },
                arguments.clock);

            std::vector<ScannedFileEntry> batch;
            for (const auto& url : next.ready)
                if (const auto found = bySourcePath.find(url.native()); found != bySourcePath.end())
                    batch.push_back(*found->second);
            FolderCopyWorkers::runBatch(context, batch, true);
            if (outcome.wasCancelled()) throw CancellationError();

            if (next.timedOut) {
                for (const auto& url : next.stillPending) {
                    const auto found = bySourcePath.find(url.native());
                    const std::string destinationDirectory =
                        found != bySourcePath.end()
                            ? FilePath::parent(destinationRootPath + tree->relativePathOf(*found->second))
                            : destinationPath;
                    outcome.appendFailure({url.native(),
                                           QuorvexError::cloudFileUnavailable(
                                               url.native(), CloudFileMaterializer::diagnoseCloudReason(url)),
                                           destinationDirectory});
                }
                break;
            }
            pending = next.stillPending;
        }
    }

    std::vector<fs::path> sourceSubdirectories;
    sourceSubdirectories.reserve(tree->subdirectories.size());
    for (const auto& folder : tree->subdirectories) sourceSubdirectories.emplace_back(folder.sourcePath);

    // Deepest first, so a folder's date is set after everything below it was made.
    for (std::size_t index = tree->subdirectories.size(); index-- > 0;) {
        if (!madeHere[index]) continue;
        const auto folder = root.openBeneath(tree->subdirectories[index].relativePath);
        if (folder.isOpen()) applyFolderAttributes(tree->subdirectories[index].sourcePath, folder.descriptor());
    }

    if (mergingMove) {
        // Names of hard-linked files went last: every name is checked before any is taken away.
        const auto linkedNames = outcome.takeCopiedFiles();
        std::vector<char> unchanged(linkedNames.size(), 0);
        for (std::size_t index = 0; index < linkedNames.size(); ++index)
            unchanged[index] = SourceIdentity::stillMatches(linkedNames[index].path, linkedNames[index].identity);
        for (std::size_t index = 0; index < linkedNames.size(); ++index) {
            const auto& name = linkedNames[index].path.native();
            if (unchanged[index]) {
                (void)::unlink(name.c_str());
                continue;
            }
            const auto relative = name.substr(FilePath::withTrailingSlash(sourcePath).size());
            outcome.appendFailure({name, sourceChangedDuringMove(name), FilePath::parent(destinationRootPath + relative)});
        }
        if (!outcome.hasFailures())
            for (const auto& link : links.mergedSourceSymlinks) (void)::unlink(link.c_str());
        auto deepestFirst = sourceSubdirectories;
        std::stable_sort(deepestFirst.begin(), deepestFirst.end(), [](const fs::path& a, const fs::path& b) {
            return a.native().size() > b.native().size();
        });
        // Only a folder left empty goes: whatever is still in it, or appeared since, keeps it.
        for (const auto& folder : deepestFirst) (void)::rmdir(folder.c_str());
    }

    verifiedAll = outcome.allVerified() && !outcome.hasFailures();

    if (!merging) {
        applyFolderAttributes(sourcePath, root.descriptor());
    } else if (knowsSourceTimes) {
        (void)FileCopy::setTimes(root.descriptor(), sourceStatus.st_atim, sourceStatus.st_mtim);
    }

    DirectoryCopyOutcome result;
    result.failures = outcome.failures();
    result.hadSkippedItems = outcome.hadSkippedItems();
    result.placedItemCount = outcome.placedCount();
    result.copiedFiles = outcome.takeCopiedFiles();
    result.sourceSymlinks.reserve(tree->symlinks.size());
    for (const auto& link : tree->symlinks) result.sourceSymlinks.emplace_back(link.sourcePath);
    result.sourceSubdirectories = std::move(sourceSubdirectories);
    return result;
}

}  // namespace quorvex::ParallelFolderCopy
