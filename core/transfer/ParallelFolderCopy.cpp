#include "core/transfer/ParallelFolderCopy.hpp"

#include "core/base/FilePath.hpp"
#include "core/base/QuorvexError.hpp"
#include "core/transfer/BufferedFileCopier.hpp"
#include "core/transfer/ConcurrentPerform.hpp"
#include "core/transfer/DestinationTakenError.hpp"
#include "core/transfer/DirectoryRemover.hpp"
#include "core/transfer/FileAttributes.hpp"
#include "core/transfer/FileErrors.hpp"
#include "core/transfer/FolderCopyWorkers.hpp"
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
    throwError(FileErrors::fromException(std::system_error(error, std::generic_category()), path));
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
    // Folders missing on the way are made, never through a link put in their place.
    const auto parent = DirectoryHandle::makeFolders(to.parent_path(), 0777);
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
bool placeSymlink(const ScannedSymlinkEntry& link, const DirectoryHandle& root, const std::string& target, bool merging)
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

// Before anything is made: a source that cannot be listed fails the whole copy.
void requireListable(const std::string& sourcePath)
{
    Listing listing(::opendir(sourcePath.c_str()));
    if (!listing) throwMapped(errno, sourcePath);
}

// One call of copyDirectoryTreeParallel over its scanned tree: the phases, in order, and what
// they share.
class FolderTreeCopy {
public:
    FolderTreeCopy(const FolderCopyArguments& arguments, const ScannedDirectoryTree& tree, std::string sourcePath)
        : arguments_(arguments), tree_(tree), merging_(arguments.isMergingExistingDestination),
          mergingMove_(merging_ && arguments.mode == TransferOperationMode::cut), sourcePath_(std::move(sourcePath)),
          sourceName_(FilePath::lastComponent(sourcePath_)),
          destinationPath_(FilePath::standardized(arguments.to.native())),
          destinationRootPath_(FilePath::withTrailingSlash(destinationPath_)), madeHere_(tree.subdirectories.size(), 0),
          outcome_(tree.scanFailures), streams_(std::max(arguments.concurrencyPlan.largeFileMaxStreams, 1))
    {
    }

    DirectoryCopyOutcome run()
    {
        phaseChanged(TransferPhase::preparingFolders, sourceName_, 0, std::nullopt, true);
        pinRoot();
        makeSkeleton();
        placeLinks();
        // Downloads run while the local files are copied.
        for (const auto& file : tree_.cloudFiles) (void)CloudFiles::startDownloading(tree_.sourcePathOf(file));
        copyLocalFiles();
        copyCloudFiles();
        finishFoldersMadeHere();
        if (mergingMove_) removeMergedSources();
        finishRoot();
        return result();
    }

private:
    // The cloud files still to copy, and each by its source path.
    struct CloudWait {
        std::unordered_map<std::string, const ScannedFileEntry*> bySourcePath;
        std::vector<fs::path> pending;
    };

    void phaseChanged(TransferPhase phase, const std::string& name, std::optional<int> prepared,
                      std::optional<int> total, bool force) const
    {
        if (arguments_.onPhaseChanged) arguments_.onPhaseChanged(phase, name, prepared, total, force);
    }

    void pinRoot()
    {
        knowsSourceTimes_ = ::lstat(sourcePath_.c_str(), &sourceStatus_) == 0;
        root_ = pinDestination(arguments_.to, merging_, knowsSourceTimes_ ? sourceStatus_.st_mode & 07777 : 0755);
        supportsPreallocation_ = BufferedFileCopier::supportsContiguousPreallocation(arguments_.to);
    }

    // The whole skeleton first, parents before children. The owner may always enter and write,
    // or the files inside could not be placed. A folder that was there already (a merge) keeps
    // its own attributes; one that is a link or a file makes whatever goes below it fail.
    void makeSkeleton()
    {
        for (std::size_t index = 0; index < tree_.subdirectories.size(); ++index) {
            if (index % folderControlStride == 0 && !arguments_.control.waitIfPausedAndCheckActive())
                throw CancellationError();
            const auto& folder = tree_.subdirectories[index];
            const int error = root_.makeDirectory(folder.relativePath, static_cast<mode_t>(folder.posixMode | S_IRWXU));
            if (error == 0) madeHere_[index] = 1;
            else if (error != EEXIST) throwMapped(error, destinationRootPath_ + folder.relativePath);
            phaseChanged(TransferPhase::preparingFolders, folder.fileName, static_cast<int>(index) + 1, std::nullopt,
                         false);
        }
    }

    // The links in even shares on up to smallFileWorkers workers; the first error ends them all.
    void placeLinks()
    {
        links_.preparedCount = static_cast<int>(tree_.subdirectories.size());
        if (tree_.symlinks.empty()) return;
        const std::size_t count = tree_.symlinks.size();
        const std::size_t workers = std::min<std::size_t>(
            count, static_cast<std::size_t>(std::max(arguments_.concurrencyPlan.smallFileWorkers, 1)));
        const std::size_t chunkSize = std::max<std::size_t>(1, (count + workers - 1) / workers);
        const std::size_t chunks = (count + chunkSize - 1) / chunkSize;
        concurrentPerform(chunks, [&](std::size_t chunk) {
            placeLinkRange(chunk * chunkSize, std::min(count, (chunk + 1) * chunkSize));
        });
        if (outcome_.wasCancelled()) throw CancellationError();
        if (links_.firstError) std::rethrow_exception(links_.firstError);
    }

    // One worker's share of the links; the source links a merged move may take away are handed
    // over when it is done.
    void placeLinkRange(std::size_t begin, std::size_t end)
    {
        std::vector<fs::path> moved;
        for (std::size_t index = begin; index < end; ++index) {
            {
                std::lock_guard guard(links_.lock);
                if (links_.firstError) return;
            }
            if (index % linkControlStride == 0 && !arguments_.control.waitIfPausedAndCheckActive()) {
                outcome_.markCancelled();
                break;
            }
            const auto& link = tree_.symlinks[index];
            const std::string target = destinationRootPath_ + link.relativePath;
            try {
                const bool created = placeSymlink(link, root_, target, merging_);
                if (created) outcome_.countPlaced(1);
                if (mergingMove_ && (created || destinationHoldsSameLink(link, target)))
                    moved.emplace_back(link.sourcePath);
            } catch (...) {
                std::lock_guard guard(links_.lock);
                if (!links_.firstError) links_.firstError = std::current_exception();
                return;
            }
            int prepared = 0;
            {
                std::lock_guard guard(links_.lock);
                prepared = ++links_.preparedCount;
            }
            phaseChanged(TransferPhase::preparingFolders, link.fileName, prepared, std::nullopt, false);
        }
        std::lock_guard guard(links_.lock);
        links_.mergedSourceSymlinks.insert(links_.mergedSourceSymlinks.end(), moved.begin(), moved.end());
    }

    void copyLocalFiles()
    {
        const auto& files = tree_.localFiles;
        phaseChanged(TransferPhase::transferring, files.empty() ? sourceName_ : files.front().fileName, 0,
                     tree_.totalFileCount(), true);
        if (!files.empty()) runBatch(files);
    }

    void runBatch(const std::vector<ScannedFileEntry>& files)
    {
        const FolderCopyWorkers::FolderCopyContext context{.arguments = arguments_,
                                                           .tree = tree_,
                                                           .root = root_,
                                                           .destinationRootPath = destinationRootPath_,
                                                           .supportsPreallocation = supportsPreallocation_,
                                                           .totalFileCount = tree_.totalFileCount(),
                                                           .outcome = outcome_,
                                                           .streams = streams_,
                                                           .hardLinks = hardLinks_};
        FolderCopyWorkers::runBatch(context, files, true);
        if (outcome_.wasCancelled()) throw CancellationError();
    }

    // Cloud-only files, in groups as their data arrives; those that stall fail.
    void copyCloudFiles()
    {
        if (tree_.cloudFiles.empty()) return;
        auto [bySourcePath, pending] = cloudFilesToFetch();
        while (!pending.empty()) {
            const std::string waitingName = pending.size() == 1 ? FilePath::lastComponent(pending.front().native())
                                                                : std::to_string(pending.size()) + " iCloud";
            const auto next = CloudFileMaterializer::awaitNextMaterialized(
                pending, CloudFileMaterializer::defaultBatchStallTimeoutSeconds, arguments_.control,
                [&] {
                    if (arguments_.onActiveFileChanged) arguments_.onActiveFileChanged(waitingName, true);
                },
                arguments_.clock);

            std::vector<ScannedFileEntry> batch;
            for (const auto& url : next.ready)
                if (const auto found = bySourcePath.find(url.native()); found != bySourcePath.end())
                    batch.push_back(*found->second);
            runBatch(batch);

            if (next.timedOut) {
                failStalledCloudFiles(next.stillPending, bySourcePath);
                break;
            }
            pending = next.stillPending;
        }
    }

    CloudWait cloudFilesToFetch()
    {
        CloudWait wait;
        const int cloudCount = static_cast<int>(tree_.cloudFiles.size());
        for (const auto& file : tree_.cloudFiles) {
            if (merging_ && skipsOnClash(file, cloudCount)) continue;
            wait.bySourcePath.emplace(tree_.sourcePathOf(file), &file);
            wait.pending.emplace_back(tree_.sourcePathOf(file));
        }
        return wait;
    }

    // In a merge, a clash is settled before the download, so a skipped file is never fetched;
    // the worker settles the clash again when it copies.
    bool skipsOnClash(const ScannedFileEntry& file, int cloudCount)
    {
        const std::string relative = tree_.relativePathOf(file);
        struct stat status {};
        if (root_.statusOf(relative, status) != 0) return false;
        const std::string destination = destinationRootPath_ + relative;
        const auto resolution = arguments_.conflictMemory.resolve(
            fs::path(tree_.sourcePathOf(file)), fs::path(FilePath::parent(destination)), arguments_.mode,
            arguments_.conflictStrategy, cloudCount, arguments_.conflictHandler);
        if (resolution.is<TargetConflictResolution::Cancel>()) throw CancellationError();
        if (!resolution.is<TargetConflictResolution::Skip>()) return false;
        outcome_.markSkipped();
        return true;
    }

    void failStalledCloudFiles(const std::vector<fs::path>& stalled,
                               const std::unordered_map<std::string, const ScannedFileEntry*>& bySourcePath)
    {
        for (const auto& url : stalled) {
            const auto found = bySourcePath.find(url.native());
            const std::string destinationDirectory =
                found != bySourcePath.end()
                    ? FilePath::parent(destinationRootPath_ + tree_.relativePathOf(*found->second))
                    : destinationPath_;
            outcome_.appendFailure(
                {url.native(),
                 QuorvexError::cloudFileUnavailable(url.native(), CloudFileMaterializer::diagnoseCloudReason(url)),
                 destinationDirectory});
        }
    }

    // Deepest first, so a folder's date is set after everything below it was made.
    void finishFoldersMadeHere() const
    {
        for (std::size_t index = tree_.subdirectories.size(); index-- > 0;) {
            if (!madeHere_[index]) continue;
            const auto folder = root_.openBeneath(tree_.subdirectories[index].relativePath);
            if (folder.isOpen()) applyFolderAttributes(tree_.subdirectories[index].sourcePath, folder.descriptor());
        }
    }

    // A merged move takes away what it moved: the files unless changed since they were read, the
    // links when nothing failed and only while still links (what the user put in a link's place
    // since is theirs, and kept), the folders left empty.
    void removeMergedSources()
    {
        removeMovedFiles();
        const bool filesMoved = !outcome_.hasFailures();
        for (const auto& link : links_.mergedSourceSymlinks) {
            if (!SourceIdentity::isLinkOrGone(link)) keepChanged(link.native());
            else if (filesMoved) (void)::unlink(link.c_str());
        }
        auto deepestFirst = sourceSubdirectories();
        std::stable_sort(deepestFirst.begin(), deepestFirst.end(),
                         [](const fs::path& a, const fs::path& b) { return a.native().size() > b.native().size(); });
        // Only a folder left empty goes: whatever is still in it, or appeared since, keeps it.
        for (const auto& folder : deepestFirst) (void)::rmdir(folder.c_str());
    }

    void removeMovedFiles()
    {
        // Names of hard-linked files went last: every name is checked before any is taken away.
        const auto linkedNames = outcome_.takeCopiedFiles();
        std::vector<char> unchanged(linkedNames.size(), 0);
        for (std::size_t index = 0; index < linkedNames.size(); ++index)
            unchanged[index] = SourceIdentity::stillMatches(linkedNames[index].path, linkedNames[index].identity);
        for (std::size_t index = 0; index < linkedNames.size(); ++index) {
            const auto& name = linkedNames[index].path.native();
            if (unchanged[index]) (void)::unlink(name.c_str());
            else keepChanged(name);
        }
    }

    // A source item that changed after it was copied stays where it is, and the move says so.
    void keepChanged(const std::string& path)
    {
        const auto relative = path.substr(FilePath::withTrailingSlash(sourcePath_).size());
        outcome_.appendFailure(
            {path, sourceChangedDuringMove(path), FilePath::parent(destinationRootPath_ + relative)});
    }

    // A new destination folder takes everything of its source once it is full; a merged one only
    // its times.
    void finishRoot() const
    {
        if (!merging_) {
            applyFolderAttributes(sourcePath_, root_.descriptor());
        } else if (knowsSourceTimes_) {
            (void)FileCopy::setTimes(root_.descriptor(), sourceStatus_.st_atim, sourceStatus_.st_mtim);
        }
    }

    [[nodiscard]] std::vector<fs::path> sourceSubdirectories() const
    {
        std::vector<fs::path> folders;
        folders.reserve(tree_.subdirectories.size());
        for (const auto& folder : tree_.subdirectories) folders.emplace_back(folder.sourcePath);
        return folders;
    }

    DirectoryCopyOutcome result()
    {
        DirectoryCopyOutcome result;
        result.failures = outcome_.failures();
        result.hadSkippedItems = outcome_.hadSkippedItems();
        result.placedItemCount = outcome_.placedCount();
        result.verifiedAll = outcome_.allVerified() && !outcome_.hasFailures();
        result.copiedFiles = outcome_.takeCopiedFiles();
        result.sourceSymlinks.reserve(tree_.symlinks.size());
        for (const auto& link : tree_.symlinks) result.sourceSymlinks.emplace_back(link.sourcePath);
        result.sourceSubdirectories = sourceSubdirectories();
        return result;
    }

    const FolderCopyArguments& arguments_;
    const ScannedDirectoryTree& tree_;
    const bool merging_;
    const bool mergingMove_;
    const std::string sourcePath_;  // standardized
    const std::string sourceName_;
    const std::string destinationPath_;      // standardized
    const std::string destinationRootPath_;  // the same, with a trailing slash
    struct stat sourceStatus_ {};
    bool knowsSourceTimes_ = false;
    DirectoryHandle root_;
    bool supportsPreallocation_ = false;
    std::vector<char> madeHere_;  // per subfolder: made by this copy, not found there
    ParallelOutcome outcome_;
    SymlinkStateBox links_;
    FolderCopyWorkers::StreamSemaphore streams_;
    FolderCopyWorkers::HardLinkCopies hardLinks_;
};

}  // namespace

DirectoryCopyOutcome copyDirectoryTreeParallel(const FolderCopyArguments& arguments)
{
    const std::string sourcePath = FilePath::standardized(arguments.from.native());
    requireListable(sourcePath);
    ScannedDirectoryTree ownScan;
    const ScannedDirectoryTree* tree = arguments.preScannedTree;
    if (tree == nullptr || tree->rootPath != sourcePath) {
        ownScan = FastDirectoryScanner::scan(arguments.from, FilePath::standardized(arguments.to.native()),
                                             arguments.exclusionMatcher, &arguments.control);
        if (ownScan.wasCancelled) throw CancellationError();
        tree = &ownScan;
    }
    return FolderTreeCopy(arguments, *tree, sourcePath).run();
}

}  // namespace quorvex::ParallelFolderCopy
