#include "core/transfer/FileMoveService.hpp"

#include "core/base/FilePath.hpp"
#include "core/transfer/BufferedFileCopier.hpp"
#include "core/transfer/ConcurrencyPlanner.hpp"
#include "core/transfer/ConflictDecisionMemory.hpp"
#include "core/transfer/DirectoryRemover.hpp"
#include "core/transfer/DirectoryScanner.hpp"
#include "core/transfer/ItemPlacement.hpp"
#include "core/transfer/ParallelFolderCopy.hpp"
#include "core/transfer/TransferControlHandle.hpp"
#include "core/transfer/TransferValidation.hpp"
#include "platform/FileMove.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <set>
#include <system_error>

namespace quorvex {

namespace fs = std::filesystem;

namespace {

// A link counts as present even when it leads nowhere: its name is taken all the same.
bool itemExists(const fs::path& path)
{
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

std::string parentOf(const std::string& standardizedPath)
{
    const auto slash = standardizedPath.rfind('/');
    if (slash == std::string::npos || slash == 0) return "/";
    return standardizedPath.substr(0, slash);
}

QuorvexError mappedError(int error, const fs::path& path)
{
    return TransferValidation::mapNSError(std::system_error(error, std::generic_category()), path.native());
}

[[noreturn]] void throwMapped(int error, const fs::path& path) { throwError(mappedError(error, path)); }

// `status` is the source's own (lstat), absent when nothing is there. A link is moved as itself,
// so only a real folder can be moved into itself.
std::optional<QuorvexError> validateMove(const std::string& sourcePath, const struct stat* status,
                                         const std::string& destinationPath)
{
    if (status == nullptr) return QuorvexError::sourceNotFound(sourcePath);
    if (parentOf(sourcePath) == destinationPath) return QuorvexError::sameSourceAndDestination(sourcePath);
    if (!S_ISDIR(status->st_mode)) return std::nullopt;
    const std::string prefix = sourcePath == "/" ? "/" : sourcePath + "/";
    if (destinationPath == sourcePath || destinationPath.starts_with(prefix))
        return QuorvexError::cannotMoveIntoSelf(sourcePath, destinationPath);
    return std::nullopt;
}

void copyFile(const fs::path& source, const struct stat& status, const fs::path& target)
{
    // The name is taken before any byte is written, so nothing that appears there meanwhile is
    // overwritten by the copy.
    const ItemPlacement::ReservedTarget reserved(target, status.st_mode & 07777);
    TransferControlHandle control(false);
    (void)BufferedFileCopier().copyRegularFile(source, target, false, TransferSpeedProfile::balanced, control, false,
                                               std::nullopt, nullptr, {}, {});
    reserved.keep();
}

// What a folder copy may have made; taken away again unless the copy completes, and only what
// the scan listed.
class PartialFolderCopy {
public:
    PartialFolderCopy(const fs::path& root, const ScannedDirectoryTree& tree) : root_(root), tree_(tree) {}
    ~PartialFolderCopy()
    {
        if (completed_) return;
        std::vector<fs::path> files;
        files.reserve(tree_.localFiles.size() + tree_.cloudFiles.size());
        for (const auto* list : {&tree_.localFiles, &tree_.cloudFiles})
            for (const auto& file : *list) files.push_back(root_ / file.relativePath);
        std::vector<fs::path> links;
        links.reserve(tree_.symlinks.size());
        for (const auto& link : tree_.symlinks) links.push_back(root_ / link.relativePath);
        std::vector<fs::path> folders;
        folders.reserve(tree_.subdirectories.size());
        for (const auto& folder : tree_.subdirectories) folders.push_back(root_ / folder.relativePath);
        try {
            FastDirectoryRemover::removeDirectoryTree(root_, files, links, folders, 1, {});
        } catch (const std::exception&) {
            // The item's own failure is what gets reported; what stays is a copy, never the original.
        }
    }
    PartialFolderCopy(const PartialFolderCopy&) = delete;
    PartialFolderCopy& operator=(const PartialFolderCopy&) = delete;

    void complete() { completed_ = true; }

private:
    const fs::path& root_;
    const ScannedDirectoryTree& tree_;
    bool completed_ = false;
};

// The engine's folder copy, one file at a time and never asking: the folder is new, so nothing
// in it can clash.
DirectoryCopyOutcome copyFolder(const std::string& source, const struct stat& status, const fs::path& target)
{
    const auto tree = FastDirectoryScanner::scan(source, target.native());
    // Whatever the scan could not take would be left behind: better to move nothing of the folder.
    if (!tree.scanFailures.empty()) throwError(tree.scanFailures.front().error);

    // Made here, not by the copy, so that a folder which appeared at the name meanwhile is never
    // filled. The owner must be able to fill it.
    if (::mkdir(target.c_str(), (status.st_mode & 07777) | S_IRWXU) != 0) throwMapped(errno, target);
    PartialFolderCopy made(target, tree);

    TransferControlHandle control(false);
    ConflictDecisionMemory conflicts;
    const FolderCopyArguments arguments{
        .from = source,
        .to = target,
        // The source goes only once the whole copy is in place.
        .mode = TransferOperationMode::copy,
        .allowInstantClone = false,
        .speedProfile = TransferSpeedProfile::balanced,
        .concurrencyPlan = TransferConcurrencyPlan(VolumeStorageClass::serialFilesystem, 1, 1, 1),
        .preScannedTree = &tree,
        .conflictStrategy = ConflictResolutionStrategy::autoRename,
        .conflictMemory = conflicts,
        .control = control,
    };
    bool verifiedAll = false;
    auto copied = ParallelFolderCopy::copyDirectoryTreeParallel(arguments, verifiedAll);
    if (!copied.failures.empty()) throwError(copied.failures.front().error);
    if (copied.hadSkippedItems)
        throwError(QuorvexError::underlyingFailure("Verification failed after cross-volume copy."));
    made.complete();
    return copied;
}

// Copy, check, then remove the source; a source that cannot be removed leaves both in place.
void moveAcrossVolumes(const std::string& source, const struct stat& status, const fs::path& target)
{
    std::optional<DirectoryCopyOutcome> copied;
    if (S_ISDIR(status.st_mode)) copied = copyFolder(source, status, target);
    else if (S_ISLNK(status.st_mode)) ItemPlacement::recreateSymbolicLink(source, target);
    else if (S_ISREG(status.st_mode)) copyFile(source, status, target);
    else
        throwError(QuorvexError::underlyingFailure("Special file cannot be moved to another volume ("
                                                   + FilePath::lastComponent(source) + ")"));

    if (!itemExists(target)) throwError(QuorvexError::underlyingFailure("Verification failed after cross-volume copy."));
    ItemPlacement::removeMovedSource(source, copied.has_value(), false, copied ? &*copied : nullptr);
}

void moveItem(const std::string& source, const struct stat& status, const fs::path& target)
{
    const int error = FileMove::moveNoReplace(source, target);
    if (error == 0) return;
    if (error != EXDEV) throwMapped(error, target);
    moveAcrossVolumes(source, status, target);
}

}  // namespace

MoveExecutionReport FileMoveService::pasteCutItems(const fs::path& destination, ConflictResolutionStrategy strategy,
                                                   bool clearAfterPaste, std::int64_t maxHistoryEntries) const
{
    const auto session = clipboardService.currentSession();
    if (session.isEmpty()) throwError(QuorvexError::emptyCutQueue());
    std::vector<fs::path> sources;
    sources.reserve(session.items.size());
    for (const auto& item : session.items) sources.push_back(item.url());

    auto report = moveItems(sources, destination, strategy, maxHistoryEntries);
    if (!clearAfterPaste) return report;

    // The items are moved whatever happens to the session now, so the report is always returned.
    try {
        if (report.hasFailures()) {
            std::set<std::string> settled(report.skippedPaths.begin(), report.skippedPaths.end());
            for (const auto& pair : report.movedPairs) settled.insert(pair.sourcePath);
            if (!settled.empty()) clipboardService.removeItems(settled);
        } else {
            clipboardService.clear();
        }
    } catch (const std::exception& error) {
        report.sessionUpdateError =
            TransferValidation::mapNSError(error, clipboardService.container.cutSessionFileURL().native());
    }
    return report;
}

MoveExecutionReport FileMoveService::moveItems(const std::vector<fs::path>& sources, const fs::path& destination,
                                               ConflictResolutionStrategy strategy,
                                               std::int64_t maxHistoryEntries) const
{
    const std::string destinationPath = FilePath::standardized(destination.native());
    std::vector<fs::path> scope;
    scope.reserve(sources.size() + 1);
    scope.emplace_back(destinationPath);
    for (const auto& source : sources) scope.emplace_back(FilePath::standardized(source.native()));
    return bookmarkManager.withSecurityScopedAccess(
        scope, [&] { return moveBatch(sources, destinationPath, strategy, maxHistoryEntries); });
}

fs::path FileMoveService::uniqueDestinationURL(const std::string& name, const fs::path& folder, bool isDirectory)
{
    fs::path candidate = folder / name;
    if (!itemExists(candidate)) return candidate;
    return ConflictDecisionMemory::uniqueDestinationURL(name, folder, isDirectory);
}

MoveExecutionReport FileMoveService::moveBatch(const std::vector<fs::path>& sources, const std::string& destinationPath,
                                               ConflictResolutionStrategy strategy,
                                               std::int64_t maxHistoryEntries) const
{
    struct stat destinationStatus {};
    if (::stat(destinationPath.c_str(), &destinationStatus) != 0 || !S_ISDIR(destinationStatus.st_mode))
        throwError(QuorvexError::destinationNotDirectory(destinationPath));
    const fs::path destination(destinationPath);

    MoveExecutionReport report;
    // Without a prompt handler `ask` renames: this service never asks.
    ConflictDecisionMemory conflicts;
    for (std::size_t index = 0; index < sources.size(); ++index) {
        const std::string sourcePath = FilePath::standardized(sources[index].native());
        struct stat status {};
        const bool exists = ::lstat(sourcePath.c_str(), &status) == 0;
        if (auto problem = validateMove(sourcePath, exists ? &status : nullptr, destinationPath)) {
            if (problem->is<QuorvexError::SameSourceAndDestination>()) report.skippedPaths.push_back(sourcePath);
            else report.failures.push_back({sourcePath, std::move(*problem), std::nullopt});
            continue;
        }

        const int remaining = static_cast<int>(sources.size() - index - 1);
        const auto resolution =
            conflicts.resolve(sourcePath, destination, TransferOperationMode::cut, strategy, remaining, {});
        // Only the engine merges folders; a folder meeting a folder under replaceIfNewer stays here.
        const auto* proceed = resolution.as<TargetConflictResolution::Proceed>();
        if (proceed == nullptr) {
            report.skippedPaths.push_back(sourcePath);
            continue;
        }

        try {
            if (proceed->trashExistingFirst && itemExists(proceed->url))
                TransferValidation::trashOrRemoveExisting(proceed->url);
            moveItem(sourcePath, status, proceed->url);
            report.movedPairs.emplace_back(sourcePath, proceed->url.native(), proceed->wasRenamed);
        } catch (const std::exception& error) {
            report.failures.push_back(
                {sourcePath, TransferValidation::mapNSError(error, proceed->url.native()), std::nullopt});
        }
    }

    if (!report.movedPairs.empty()) {
        FileOperationRecord record(FileOperationKind::move, report.movedPairs, destinationPath, Dates::now(), false,
                                   static_cast<std::int64_t>(report.skippedPaths.size()));
        try {
            historyRepository.append(record, maxHistoryEntries);
        } catch (const std::exception&) {
            // The files moved all the same; the report still names the record.
        }
        report.record = std::move(record);
    }
    return report;
}

}  // namespace quorvex
