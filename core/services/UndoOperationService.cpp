#include "core/services/UndoOperationService.hpp"

#include "core/base/FilePath.hpp"
#include "core/services/ItemRelocation.hpp"
#include "core/services/RenameText.hpp"
#include "core/transfer/TransferValidation.hpp"
#include "platform/FileMove.hpp"
#include "platform/Log.hpp"
#include "platform/Volumes.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <sys/stat.h>

#include <cerrno>
#include <set>
#include <system_error>
#include <unordered_set>

namespace quorvex {

namespace fs = std::filesystem;

namespace {

bool itemExists(const std::string& path)
{
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

bool isFolder(const std::string& path)
{
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

std::string describe(int error)
{
    return std::generic_category().message(error);
}

// Names compared as a volume that ignores case would: a rename that only changed the case of a
// name, or gave one item the name another had, must not count as a clash.
std::string lowercased(const std::string& path)
{
    return RenameText::encode(RenameText::decode(path).toLower(icu::Locale::getRoot()));
}

MoveItemFailure failure(const std::string& currentPath, QuorvexError error)
{
    return {currentPath, std::move(error), std::nullopt};
}

// An item that an operation made (a pair with one path on both sides) rather than moved.
bool wasCreatedByOperation(const MovedItemPair& pair)
{
    return pair.sourcePath == pair.destinationPath;
}

// Puts one item back at its former path, making the former folder when it is gone. A problem is
// returned, never thrown.
std::optional<QuorvexError> restoreItem(const std::string& current, const std::string& former)
{
    try {
        int error = ItemRelocation::moveItem(current, former);
        if (error == 0) return std::nullopt;
        // The rename looks at the item first, so a missing item reads as ENOENT, never as a clash.
        if (!itemExists(current)) return QuorvexError::sourceNotFound(current);
        if (error == EEXIST) return QuorvexError::undoDestinationOccupied(former);
        if (error == ENOENT) {
            std::error_code made;
            fs::create_directories(FilePath::parent(former), made);
            if (made) return QuorvexError::underlyingFailure(made.message());
            error = ItemRelocation::moveItem(current, former);
            if (error == 0) return std::nullopt;
            if (error == EEXIST) return QuorvexError::undoDestinationOccupied(former);
        }
        return QuorvexError::underlyingFailure(describe(error));
    } catch (const QuorvexException& error) {
        return QuorvexError::underlyingFailure(TransferValidation::describeShort(error.error()));
    } catch (const std::exception& error) {
        return QuorvexError::underlyingFailure(error.what());
    }
}

}  // namespace

std::string UndoOperationService::temporaryUndoName()
{
    return "." + Uuid::random().uuidString() + ".quorvex-undo.tmp";
}

UndoExecutionReport UndoOperationService::undo(const FileOperationRecord& record) const
{
    if (!record.canUndo()) throwError(QuorvexError::nothingToUndo());

    std::vector<fs::path> scope;
    scope.reserve(record.pairs.size() * 2);
    for (const auto& pair : record.pairs) {
        scope.emplace_back(pair.destinationPath);
        scope.emplace_back(FilePath::parent(pair.sourcePath));
    }
    return bookmarkManager.withSecurityScopedAccess(scope, [&] {
        auto report = record.kind == FileOperationKind::batchRename ? undoBatchRename(record) : moveBackInPlace(record);
        markUndoneIfRestored(report);
        return report;
    });
}

UndoExecutionReport UndoOperationService::undoLatest() const
{
    const auto record = historyRepository.latestUndoable();
    if (!record) throwError(QuorvexError::nothingToUndo());
    return undo(*record);
}

UndoExecutionReport UndoOperationService::moveBackInPlace(const FileOperationRecord& record) const
{
    UndoExecutionReport report{record.id, 0, {}};
    // The folders organized items leave: the organizer made them, and they go once emptied.
    std::set<std::string> leftFolders;
    std::vector<std::string> madeItems;

    for (auto pair = record.pairs.rbegin(); pair != record.pairs.rend(); ++pair) {
        if (wasCreatedByOperation(*pair)) {
            madeItems.push_back(pair->destinationPath);
            continue;
        }
        const auto& current = pair->destinationPath;
        if (auto problem = restoreItem(current, pair->sourcePath)) {
            report.failures.push_back(failure(current, std::move(*problem)));
            continue;
        }
        ++report.restoredCount;
        if (record.kind == FileOperationKind::organizeFolder) leftFolders.insert(FilePath::parent(current));
    }

    const std::string organizedFolder = FilePath::standardized(record.destinationDirectory);
    for (const auto& folder : leftFolders)
        if (FilePath::standardized(folder) != organizedFolder) ItemRelocation::removeFolderIfEffectivelyEmpty(folder);
    // A folder the operation made (grouping's new folder) goes too once nothing of its own is in it.
    for (const auto& made : madeItems)
        if (isFolder(made)) ItemRelocation::removeFolderIfEffectivelyEmpty(made);
    return report;
}

UndoExecutionReport UndoOperationService::undoBatchRename(const FileOperationRecord& record) const
{
    UndoExecutionReport report{record.id, 0, {}};
    std::unordered_set<std::string> busy;
    for (const auto& pair : record.pairs) busy.insert(lowercased(pair.destinationPath));

    struct StagedUndo {
        const MovedItemPair& pair;
        std::string tempURL;
    };
    std::vector<StagedUndo> staged;

    // Every item first leaves its name for a hidden one, so names the batch swapped or only
    // re-cased are free when the items take them back.
    for (auto pair = record.pairs.rbegin(); pair != record.pairs.rend(); ++pair) {
        const auto& current = pair->destinationPath;
        const auto& former = pair->sourcePath;
        if (!itemExists(current)) {
            report.failures.push_back(failure(current, QuorvexError::sourceNotFound(current)));
            continue;
        }
        const auto formerFolded = lowercased(former);
        const bool mayStage = formerFolded == lowercased(current) || busy.contains(formerFolded) || !itemExists(former);
        if (!mayStage) {
            report.failures.push_back(failure(current, QuorvexError::undoDestinationOccupied(former)));
            continue;
        }
        auto temporary = (fs::path(FilePath::parent(current)) / temporaryUndoName()).native();
        if (const int error = FileMove::moveNoReplace(current, temporary)) {
            report.failures.push_back(failure(current, QuorvexError::underlyingFailure(describe(error))));
            continue;
        }
        staged.push_back({*pair, std::move(temporary)});
    }

    for (const auto& item : staged) {
        const int error = FileMove::moveNoReplace(item.tempURL, item.pair.sourcePath);
        if (error == 0) {
            ++report.restoredCount;
            continue;
        }
        if (const int back = FileMove::moveNoReplace(item.tempURL, item.pair.destinationPath))
            Log::error("services", "an undone rename stays at " + item.tempURL + ": " + describe(back));
        report.failures.push_back(failure(item.pair.destinationPath, QuorvexError::underlyingFailure(describe(error))));
    }
    return report;
}

void UndoOperationService::markUndoneIfRestored(const UndoExecutionReport& report) const
{
    if (report.restoredCount < 1) return;
    try {
        historyRepository.markUndone(report.recordId);
    } catch (const std::exception& error) {
        // The items are back whatever the history says; the record merely stays offered.
        Log::error("services", std::string("cannot mark the undone record in the history: ") + error.what());
    }
}

std::optional<CrossVolumeUndoPlan> UndoOperationService::crossVolumeHighSpeedPlan(
    const FileOperationRecord& record) const
{
    if (!record.canUndo() || record.kind != FileOperationKind::move || record.pairs.empty()) return std::nullopt;

    CrossVolumeUndoPlan plan{record.id, {}, {}, {}};
    bool anyCrossDevice = false;
    for (auto pair = record.pairs.rbegin(); pair != record.pairs.rend(); ++pair) {
        const auto current = FilePath::standardized(pair->destinationPath);
        const auto former = FilePath::standardized(pair->sourcePath);
        const auto folder = FilePath::parent(former);
        struct stat folderStatus {};
        if (!itemExists(current) || FilePath::lastComponent(current) != FilePath::lastComponent(former) ||
            itemExists(former) || ::stat(folder.c_str(), &folderStatus) != 0)
            return std::nullopt;

        // A rename reaches only within one mount: a bind mount of the same disk is as far away
        // as another disk.
        const auto itemPlace = Volumes::mountIdentity(current, Volumes::Links::itself);
        const auto folderPlace = Volumes::mountIdentity(folder);
        if (!itemPlace || !folderPlace || *itemPlace != *folderPlace) anyCrossDevice = true;

        plan.sourceURLs.emplace_back(current);
        plan.explicitDestinationDirectoriesBySourcePath[current] = folder;
    }
    if (!anyCrossDevice) return std::nullopt;
    plan.primaryDestinationDirectory =
        plan.explicitDestinationDirectoriesBySourcePath.at(plan.sourceURLs.front().native());
    return plan;
}

}  // namespace quorvex
