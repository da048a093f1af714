#include "core/transfer/ParallelFolderCopy.hpp"

#include "core/base/FilePath.hpp"
#include "core/base/QuorvexError.hpp"
#include "core/transfer/BufferedFileCopier.hpp"
#include "core/transfer/DirectoryRemover.hpp"
#include "core/transfer/FolderCopyWorkers.hpp"
#include "core/transfer/TransferValidation.hpp"
#include "core/transfer/ConcurrentPerform.hpp"
#include "platform/CloudFiles.hpp"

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

std::string parentOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0) return "/";
    return path.substr(0, slash);
}

[[noreturn]] void throwMapped(int error, const std::string& path)
{
    throwError(TransferValidation::mapNSError(std::system_error(error, std::generic_category()), path));
}

struct DirectoryCloser {
    void operator()(DIR* directory) const { ::closedir(directory); }
};
using DirectoryHandle = std::unique_ptr<DIR, DirectoryCloser>;

// The folder holds nothing but ".DS_Store" files; false when it cannot be listed.
bool holdsOnlyMetadata(const fs::path& folder)
{
    DirectoryHandle directory(::opendir(folder.c_str()));
    if (!directory) return false;
    while (const dirent* entry = ::readdir(directory.get())) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0 || std::strcmp(name, ".DS_Store") == 0) continue;
        return false;
    }
    return true;
}

// What the link workers of one call share.
struct SymlinkStateBox {
    std::mutex lock;  // guards the fields below
    std::vector<fs::path> mergedSourceSymlinks;
    std::exception_ptr firstError;
    int preparedCount = 0;
};

// Recreates one link at target; false when a merge left what stood there.
bool placeSymlink(const ScannedSymlinkEntry& link, const std::string& target, bool merging)
{
    struct stat status {};
    const bool occupied = ::lstat(target.c_str(), &status) == 0;
    if (occupied) {
        if (merging) return false;
        (void)::unlink(target.c_str());
    }
    const fs::path text = fs::read_symlink(link.sourcePath);
    if (::symlink(text.c_str(), target.c_str()) == 0) return true;
    const int error = errno;
    if (error != ENOENT) throwMapped(error, target);
    fs::create_directories(parentOf(target));
    fs::create_symlink(text, target);
    return true;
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
        DirectoryHandle listing(::opendir(sourcePath.c_str()));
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

    fs::create_directories(arguments.to);
    const std::string destinationRootPath = FilePath::withTrailingSlash(destinationPath);
    const bool supportsPreallocation = BufferedFileCopier::supportsContiguousPreallocation(arguments.to);

    // The whole skeleton first, parents before children. The owner may always enter and write,
    // or the files inside could not be placed.
    for (std::size_t index = 0; index < tree->subdirectories.size(); ++index) {
        if (index % folderControlStride == 0 && !arguments.control.waitIfPausedAndCheckActive())
            throw CancellationError();
        const auto& folder = tree->subdirectories[index];
        const std::string path = destinationRootPath + folder.relativePath;
        if (::mkdir(path.c_str(), static_cast<mode_t>(folder.posixMode | 0700)) != 0 && errno != EEXIST)
            fs::create_directories(path);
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
                    const bool created = placeSymlink(link, target, merging);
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
    for (const auto& file : tree->cloudFiles) (void)CloudFiles::startDownloading(file.sourcePath);

    FolderCopyWorkers::StreamSemaphore streams(std::max(plan.largeFileMaxStreams, 1));
    const FolderCopyWorkers::FolderCopyContext context{arguments, destinationRootPath, supportsPreallocation,
                                                       tree->totalFileCount(), outcome, streams};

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
                const std::string destination = destinationRootPath + file.relativePath;
                struct stat status {};
                if (::lstat(destination.c_str(), &status) == 0) {
                    // Settled before the download, so a skipped file is never fetched; the worker
                    // settles the clash again when it copies.
                    const auto resolution = arguments.conflictMemory.resolve(
                        fs::path(file.sourcePath), fs::path(parentOf(destination)), arguments.mode,
                        arguments.conflictStrategy, cloudCount, arguments.conflictHandler);
                    if (resolution.is<TargetConflictResolution::Cancel>()) throw CancellationError();
                    if (resolution.is<TargetConflictResolution::Skip>()) {
                        outcome.markSkipped();
                        continue;
                    }
                }
            }
            bySourcePath.emplace(file.sourcePath, &file);
            pending.emplace_back(file.sourcePath);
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
                        found != bySourcePath.end() ? parentOf(destinationRootPath + found->second->relativePath)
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

    if (mergingMove) {
        if (!outcome.hasFailures())
            for (const auto& link : links.mergedSourceSymlinks) (void)::unlink(link.c_str());
        auto deepestFirst = sourceSubdirectories;
        std::stable_sort(deepestFirst.begin(), deepestFirst.end(), [](const fs::path& a, const fs::path& b) {
            return a.native().size() > b.native().size();
        });
        for (const auto& folder : deepestFirst) {
            if (!holdsOnlyMetadata(folder)) continue;
            // The remover takes away at most a ".DS_Store": whatever appeared since the listing stays.
            try {
                FastDirectoryRemover::removeDirectoryTree(folder, {}, {}, {}, 1, {});
            } catch (const std::exception&) {
            }
        }
    }

    verifiedAll = outcome.allVerified() && !outcome.hasFailures();

    if (knowsSourceTimes) {
        const timespec times[2] = {sourceStatus.st_atim, sourceStatus.st_mtim};
        (void)::utimensat(AT_FDCWD, destinationPath.c_str(), times, 0);
    }

    DirectoryCopyOutcome result;
    result.failures = outcome.failures();
    result.hadSkippedItems = outcome.hadSkippedItems();
    result.sourceFiles.reserve(tree->localFiles.size() + tree->cloudFiles.size());
    for (const auto& file : tree->localFiles) result.sourceFiles.emplace_back(file.sourcePath);
    for (const auto& file : tree->cloudFiles) result.sourceFiles.emplace_back(file.sourcePath);
    result.sourceSymlinks.reserve(tree->symlinks.size());
    for (const auto& link : tree->symlinks) result.sourceSymlinks.emplace_back(link.sourcePath);
    result.sourceSubdirectories = std::move(sourceSubdirectories);
    return result;
}

}  // namespace quorvex::ParallelFolderCopy
