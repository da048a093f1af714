#include "core/transfer/FileMoveService.hpp"

#include "core/base/FilePath.hpp"
#include "core/transfer/BufferedFileCopier.hpp"
#include "core/transfer/ConcurrencyPlanner.hpp"
#include "core/transfer/ConflictDecisionMemory.hpp"
#include "core/transfer/DirectoryRemover.hpp"
#include "core/transfer/DirectoryScanner.hpp"
#include "core/transfer/FileErrors.hpp"
#include "core/transfer/ItemIdentity.hpp"
#include "core/transfer/ItemPlacement.hpp"
#include "core/transfer/ParallelFolderCopy.hpp"
#include "core/transfer/TransferCompletion.hpp"
#include "core/transfer/TransferControlHandle.hpp"
#include "core/transfer/TransferValidation.hpp"
#include "platform/FileMove.hpp"
#include "platform/LexicalPath.hpp"
#include "platform/Log.hpp"
#include "platform/UniqueNames.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

namespace quorvex {

namespace fs = std::filesystem;

namespace {

// The errno of a failed step, read by the service's own rules where the item's failure is recorded.
[[noreturn]] void throwErrno(int error, const fs::path& target)
{
    throw fs::filesystem_error("cannot move the item", target, std::error_code(error, std::generic_category()));
}

// `status` is the source's own (lstat), absent when nothing is there. A link is moved as itself,
// so only a real folder can be moved into itself.
std::optional<QuorvexError> validateMove(const std::string& sourcePath, const struct stat* status,
                                         const std::string& destinationPath)
{
    if (status == nullptr) return QuorvexError::sourceNotFound(sourcePath);
    if (FilePath::parent(sourcePath) == destinationPath) return QuorvexError::sameSourceAndDestination(sourcePath);
    if (!S_ISDIR(status->st_mode)) return std::nullopt;
    if (LexicalPath::isAtOrBelow(destinationPath, sourcePath))
        return QuorvexError::cannotMoveIntoSelf(sourcePath, destinationPath);
    return std::nullopt;
}

// The copy never replaces: a name taken meanwhile fails the move, and the source stays.
SourceIdentity copyFile(const fs::path& source, const fs::path& target)
{
    TransferControlHandle control(false);
    try {
        return BufferedFileCopier()
            .copyRegularFile({.source = source, .destination = target, .control = control})
            .source;
    } catch (const DestinationTakenError&) {
        throwErrno(EEXIST, target);
    }
}

// What a folder copy may have made; taken away again unless the copy completes, and only what
// the scan listed.
class PartialFolderCopy {
public:
    PartialFolderCopy(const fs::path& root, const ScannedDirectoryTree& tree) : root_(root), tree_(tree) {}
    ~PartialFolderCopy()
    {
        if (completed_ || !made_) return;
        std::vector<fs::path> files;
        files.reserve(tree_.localFiles.size() + tree_.cloudFiles.size());
        for (const auto* list : {&tree_.localFiles, &tree_.cloudFiles})
            for (const auto& file : *list) files.push_back(root_ / tree_.relativePathOf(file));
        std::vector<fs::path> links;
        links.reserve(tree_.symlinks.size());
        for (const auto& link : tree_.symlinks) links.push_back(root_ / link.relativePath);
        std::vector<fs::path> folders;
        folders.reserve(tree_.subdirectories.size());
        for (const auto& folder : tree_.subdirectories) folders.push_back(root_ / folder.relativePath);
        try {
            FastDirectoryRemover::removeDirectoryTree(root_, files, links, folders, 1, {});
        } catch (const std::exception& failure) {
            // The item's own failure is what gets reported; what stays is a copy, never the original.
            Log::error("transfer", "a partial copy stays at " + root_.string() + ": " + failure.what());
        }
    }
    PartialFolderCopy(const PartialFolderCopy&) = delete;
    PartialFolderCopy& operator=(const PartialFolderCopy&) = delete;

    void complete() { completed_ = true; }
    // The copy found the name taken: what stands there is not ours to take away.
    void disown() { made_ = false; }

private:
    const fs::path& root_;
    const ScannedDirectoryTree& tree_;
    bool completed_ = false;
    bool made_ = true;
};

// The engine's folder copy, one file at a time and never asking: the folder is new, so nothing
// in it can clash.
DirectoryCopyOutcome copyFolder(const std::string& source, const fs::path& target)
{
    const auto tree = FastDirectoryScanner::scan(source, target.native());
    // Whatever the scan could not take would be left behind: better to move nothing of the folder.
    if (!tree.scanFailures.empty()) throwError(tree.scanFailures.front().error);

    // The copy makes the folder exclusively, so one which appeared at the name meanwhile is
    // never filled.
    PartialFolderCopy made(target, tree);

    TransferControlHandle control(false);
    ConflictDecisionMemory conflicts;
    const FolderCopyArguments arguments{
        .from = source,
        .to = target,
        // A move that is no merge removes nothing as it goes: the source goes only once the
        // whole copy is in place, and only the files as the copy read them.
        .mode = TransferOperationMode::cut,
        .allowInstantClone = false,
        .speedProfile = TransferSpeedProfile::balanced,
        .concurrencyPlan = TransferConcurrencyPlan(VolumeStorageClass::serialFilesystem, 1, 1, 1),
        .preScannedTree = &tree,
        .conflictStrategy = ConflictResolutionStrategy::autoRename,
        .conflictMemory = conflicts,
        .control = control,
    };
    std::optional<DirectoryCopyOutcome> outcome;
    try {
        outcome = ParallelFolderCopy::copyDirectoryTreeParallel(arguments);
    } catch (const DestinationTakenError&) {
        made.disown();
        throwErrno(EEXIST, target);
    }
    auto& copied = *outcome;
    if (!copied.failures.empty()) throwError(copied.failures.front().error);
    if (copied.hadSkippedItems) throwError(QuorvexError::copyNotVerified(source));
    made.complete();
    return std::move(copied);
}

// Copy, check, then remove the source; a source that cannot be removed leaves both in place.
void moveAcrossVolumes(const std::string& source, const struct stat& status, const fs::path& target)
{
    std::optional<DirectoryCopyOutcome> copied;
    std::optional<SourceIdentity> copiedSource;
    if (S_ISDIR(status.st_mode)) {
        copied = copyFolder(source, target);
    } else if (S_ISLNK(status.st_mode)) {
        try {
            copiedSource = ItemPlacement::recreateSymbolicLink(source, target);
        } catch (const DestinationTakenError&) {
            throwErrno(EEXIST, target);
        }
    } else if (S_ISREG(status.st_mode)) {
        copiedSource = copyFile(source, target);
    } else throwError(QuorvexError::specialFileNotMoved(source));

    if (!UniqueNames::isOccupied(target)) throwError(QuorvexError::copyNotVerified(source));
    if (copied) ItemPlacement::removeMovedFolder(source, false, &*copied);
    else ItemPlacement::removeMovedFile(source, copiedSource ? &*copiedSource : nullptr);
}

void moveItem(const std::string& source, const struct stat& status, const fs::path& target)
{
    const int error = FileMove::moveNoReplace(source, target);
    if (error == 0) return;
    if (error != EXDEV) throwErrno(error, target);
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

    return run(sources, destination, strategy, maxHistoryEntries, clearAfterPaste);
}

MoveExecutionReport FileMoveService::moveItems(const std::vector<fs::path>& sources, const fs::path& destination,
                                               ConflictResolutionStrategy strategy,
                                               std::int64_t maxHistoryEntries) const
{
    return run(sources, destination, strategy, maxHistoryEntries, false);
}

MoveExecutionReport FileMoveService::run(const std::vector<fs::path>& sources, const fs::path& destination,
                                         ConflictResolutionStrategy strategy, std::int64_t maxHistoryEntries,
                                         bool trimCutSession) const
{
    const std::string destinationPath = FilePath::standardized(destination.native());
    // The scope standardizes each path itself.
    std::vector<std::string_view> scope;
    scope.reserve(sources.size() + 1);
    scope.emplace_back(destinationPath);
    for (const auto& source : sources) scope.emplace_back(source.native());
    MoveExecutionReport report;
    {
        const auto securityScope = bookmarkManager.access(scope);
        report = moveBatch(sources, destinationPath, strategy);
    }

    // The items are moved whatever happens to the history or the session now, so the report is
    // always returned. Without failures every staged item was settled.
    auto sessionUpdate = CutSessionUpdate::none;
    if (trimCutSession)
        sessionUpdate = report.hasFailures() ? CutSessionUpdate::removeSettled : CutSessionUpdate::clear;
    auto completion = TransferCompletion::finish(historyRepository, clipboardService,
                                                 {.kind = FileOperationKind::move,
                                                  .destinationPath = destinationPath,
                                                  .completedPairs = report.movedPairs,
                                                  .skippedPaths = report.skippedPaths,
                                                  .undoneRecordID = std::nullopt,
                                                  .maxHistoryEntries = maxHistoryEntries,
                                                  .sessionUpdate = sessionUpdate});
    report.record = std::move(completion.record);
    report.historyError = std::move(completion.historyError);
    report.sessionUpdateError = std::move(completion.sessionUpdateError);
    return report;
}

fs::path FileMoveService::uniqueDestinationURL(const std::string& name, const fs::path& folder, bool isDirectory)
{
    fs::path candidate = folder / name;
    if (!UniqueNames::isOccupied(candidate)) return candidate;
    return UniqueNames::firstFree(folder, name, isDirectory);
}

MoveExecutionReport FileMoveService::moveBatch(const std::vector<fs::path>& sources, const std::string& destinationPath,
                                               ConflictResolutionStrategy strategy) const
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
            if (proceed->trashExistingFirst && UniqueNames::isOccupied(proceed->url))
                TransferValidation::trashOrRemoveExisting(proceed->url);
            moveItem(sourcePath, status, proceed->url);
            auto& pair = report.movedPairs.emplace_back(sourcePath, proceed->url.native(), proceed->wasRenamed);
            // As the item stands now, so that an undo tells it from one the user puts there later.
            pair.identity = ItemIdentity::identityAt(AT_FDCWD, proceed->url.native());
        } catch (const std::exception& error) {
            report.failures.push_back({sourcePath, FileErrors::forMove(error, proceed->url), std::nullopt});
        }
    }
    return report;
}

}  // namespace quorvex
