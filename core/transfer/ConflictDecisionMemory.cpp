/*
 * Decides what happens when an item is to be placed in a folder where its name may be taken:
 * place, replace, merge, rename, skip or cancel. A free target is settled without locking. Clashes
 * are handled one at a time under a lock, where a fixed strategy answers directly and "ask" uses a
 * remembered answer or prompts for one. The code only returns a resolution; moving or replacing
 * files is left to the caller.
 */
#include "core/transfer/ConflictDecisionMemory.hpp"

#include "core/base/FilePath.hpp"
#include "platform/UniqueNames.hpp"

#include <system_error>
#include <utility>

namespace quorvex {

namespace fs = std::filesystem;

namespace {

// A link to a folder is a link: merging into it would write wherever it points.
bool isFolder(const fs::path& path)
{
    // The overload with an error code does not throw, so a path that cannot be examined simply
    // counts as no folder.
    std::error_code error;
    return fs::is_directory(fs::symlink_status(path, error));
}

// The first flag passed to proceed marks a renamed copy, the second a replacement; a plain
// placement sets neither.
TargetConflictResolution makeAutoRenameResolution(const fs::path& source, const fs::path& destinationDirectory)
{
    const std::string name = FilePath::lastComponent(FilePath::standardized(source.native()));
    return TargetConflictResolution::proceed(
        ConflictDecisionMemory::uniqueDestinationURL(name, destinationDirectory, isFolder(source)), true, false);
}

}  // namespace

fs::path ConflictDecisionMemory::uniqueDestinationURL(const std::string& name, const fs::path& folder, bool isDirectory)
{
    return UniqueNames::firstFree(folder, name, isDirectory);
}

TargetConflictResolution ConflictDecisionMemory::resolve(const fs::path& source, const fs::path& destinationDirectory,
                                                         TransferOperationMode mode,
                                                         ConflictResolutionStrategy strategy, int remainingCount,
                                                         const TransferConflictPromptHandler& promptHandler)
{
    const std::string sourcePath = FilePath::standardized(source.native());
    const fs::path target = destinationDirectory / FilePath::lastComponent(sourcePath);
    const auto placeNew = [&target] { return TargetConflictResolution::proceed(target, false, false); };
    const auto replace = [&target] { return TargetConflictResolution::proceed(target, false, true); };
    const auto merge = [&target] { return TargetConflictResolution::mergeDirectory(target); };
    const auto rename = [&] { return makeAutoRenameResolution(source, destinationDirectory); };

    // This look without the lock lets items that clash with nothing pass while another worker
    // waits at a prompt.
    if (!UniqueNames::isOccupied(target)) return placeNew();
    // Copying an item into the folder it lies in can only mean a duplicate.
    if (mode == TransferOperationMode::copy &&
        FilePath::parent(sourcePath) == FilePath::standardized(destinationDirectory.native()))
        return rename();

    // Held while the prompt is open, so that only one question is asked at a time and a waiting
    // worker sees an answer meant for all before it would ask again.
    std::lock_guard guard(promptLock_);
    // Another worker may have cleared the target while this one waited.
    if (!UniqueNames::isOccupied(target)) return placeNew();

    const auto sourceItem = ConflictItemMetadata::inspect(source);
    const auto targetItem = ConflictItemMetadata::inspect(target);
    const bool bothFolders = sourceItem.isDirectory && targetItem.isDirectory;
    // Two folders are merged whatever their dates, since one folder's date says little about the
    // files inside. Any other pair is replaced or, when the source does not qualify as newer,
    // skipped.
    const auto replaceIfNewer = [&] {
        if (bothFolders) return merge();
        return ConflictEvaluator::shouldReplaceIfNewer(sourceItem, targetItem) ? replace()
                                                                               : TargetConflictResolution::skip();
    };

    // Fixed strategies return from here and neither read nor change the remembered answers.
    switch (strategy) {
    case ConflictResolutionStrategy::replaceIfNewer: return replaceIfNewer();
    case ConflictResolutionStrategy::autoRename: return rename();
    case ConflictResolutionStrategy::skip: return TargetConflictResolution::skip();
    case ConflictResolutionStrategy::replaceWithTrash: return replace();
    case ConflictResolutionStrategy::ask: break;
    }

    // Folder pairs and all other clashes are remembered apart, so "merge all" for folders does not
    // decide about files. A file that meets a folder uses the file memory. This is a reference, so
    // the assignment below is what stores the answer.
    auto& decisionForAll = bothFolders ? folderDecisionForAll_ : fileDecisionForAll_;
    std::optional<TransferConflictDecision> decision = decisionForAll;
    if (!decision) {
        // With nobody to ask, renaming keeps both items. Nothing is remembered.
        if (!promptHandler) return rename();
        const auto response = promptHandler(TransferConflictPrompt(sourceItem, targetItem, mode, remainingCount));
        // Cancelling is an answer about this transfer now, never a rule for later clashes.
        if (response.applyToAll && response.decision != TransferConflictDecision::cancelTransfer)
            decisionForAll = response.decision;
        decision = response.decision;
    }

    switch (*decision) {
    // Merging needs two folders; for any other pair the same answer means replacing the target.
    case TransferConflictDecision::mergeFolders: return bothFolders ? merge() : replace();
    case TransferConflictDecision::replaceWithTrash: return replace();
    case TransferConflictDecision::replaceIfNewer: return replaceIfNewer();
    case TransferConflictDecision::autoRename: return rename();
    case TransferConflictDecision::skip: return TargetConflictResolution::skip();
    case TransferConflictDecision::cancelTransfer: return TargetConflictResolution::cancel();
    }
    // Reached only by a value outside the enumeration, which stops the transfer and touches
    // nothing.
    return TargetConflictResolution::cancel();
}

}  // namespace quorvex
