#include "core/services/UndoOperationService.hpp"

#include "core/base/FilePath.hpp"
#include "core/services/ItemRelocation.hpp"
#include "core/services/RenameJournal.hpp"
#include "core/services/RenameText.hpp"
#include "core/transfer/TransferValidation.hpp"
#include "platform/DirectoryHandle.hpp"
#include "platform/FileMove.hpp"
#include "platform/Log.hpp"
#include "platform/Volumes.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>
#include <thread>
#include <unordered_set>

namespace quorvex {

namespace fs = std::filesystem;

namespace {

bool itemExists(const std::string& path)
{
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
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

std::string changedSinceText(const std::string& currentPath)
{
    return "Changed since the rename: another item has taken its name at " + currentPath;
}

// One folder of an undo held open, so that items sharing it (all of them, mostly, in an
// organize or a move) are renamed by name in it instead of by two whole paths each.
class HeldFolder {
public:
    // The folder at `path` (reached as a path would reach it), or null when it cannot be opened.
    const DirectoryHandle* at(const std::string& path)
    {
        if (handle_.isOpen() && path == path_) return &handle_;
        handle_ = DirectoryHandle::open(path, true);
        path_ = handle_.isOpen() ? path : std::string();
        return handle_.isOpen() ? &handle_ : nullptr;
    }

private:
    std::string path_;
    DirectoryHandle handle_;
};

struct HeldFolders {
    HeldFolder current;
    HeldFolder former;
};

// Puts one item back at its former path, making the former folder when it is gone. A problem is
// returned, never thrown.
std::optional<QuorvexError> restoreItem(const std::string& current, const std::string& former, HeldFolders& held)
{
    try {
        // By name in the held folders; whatever fails there is tried again by path below, which
        // also tells the failure apart and makes a missing former folder.
        const auto* from = held.current.at(FilePath::parent(current));
        const auto* into = from != nullptr ? held.former.at(FilePath::parent(former)) : nullptr;
        if (into != nullptr) {
            // The rename itself straight away; only a move across volumes needs the paths.
            const auto name = FilePath::lastComponent(current);
            int error = FileMove::moveNoReplaceAt(from->descriptor(), name.c_str(), into->descriptor(),
                                                  FilePath::lastComponent(former).c_str());
            if (error == EXDEV) error = ItemRelocation::moveItem(name, former, into, from->descriptor());
            if (error == 0) return std::nullopt;
        }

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

UndoOperationService::UndoOperationService(OperationHistoryRepository historyRepository,
                                           SecurityBookmarkManager bookmarkManager)
    : historyRepository(std::move(historyRepository)), bookmarkManager(std::move(bookmarkManager))
{
    RenameJournal::recoverInterrupted(this->historyRepository);
}

std::string UndoOperationService::temporaryUndoName()
{
    return "." + Uuid::random().uuidString() + ".quorvex-undo.tmp";
}

UndoExecutionReport UndoOperationService::undo(const FileOperationRecord& record) const
{
    if (!record.canUndo()) throwError(QuorvexError::nothingToUndo());

    std::vector<fs::path> scope;
    scope.reserve(record.pairs.size() + 1);
    // The items mostly came from one folder: it is listed once for each run of them.
    std::string lastFolder;
    for (const auto& pair : record.pairs) {
        scope.emplace_back(pair.destinationPath);
        auto folder = FilePath::parent(pair.sourcePath);
        if (folder != lastFolder) scope.emplace_back(lastFolder = std::move(folder));
    }
    const auto securityScope = bookmarkManager.access(scope);
    // A batch rename's undo marks its record itself, before its journal goes.
    if (record.kind == FileOperationKind::batchRename) return undoBatchRename(record);
    return moveBackInPlace(record);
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
    // The folders the operation made (a grouping's new folder, an organize's category folders).
    std::vector<const MovedItemPair*> madeFolders;
    HeldFolders held;
    // Once one item is back the record is undone whatever follows: the history is rewritten while
    // the rest move rather than after them.
    std::jthread marking;
    bool markedAlongside = false;

    for (auto pair = record.pairs.rbegin(); pair != record.pairs.rend(); ++pair) {
        if (record.isMadeFolderMarker(*pair)) {
            madeFolders.push_back(&*pair);
            continue;
        }
        const auto& current = pair->destinationPath;
        if (auto problem = restoreItem(current, pair->sourcePath, held)) {
            report.failures.push_back(failure(current, std::move(*problem)));
            continue;
        }
        if (++report.restoredCount == 1) {
            try {
                marking = std::jthread([this, id = record.id] { markUndone(id); });
                markedAlongside = true;
            } catch (const std::system_error& error) {
                Log::error("services", std::string("the undone record is marked afterwards: ") + error.what());
            }
        }
    }
    if (report.restoredCount > 0 && !markedAlongside) markUndone(record.id);

    // Such a folder goes once nothing of its own is in it, and only while it is still the folder
    // that was made: one the user has (or made anew) under that name stays.
    for (const auto* made : madeFolders)
        if (made->identity || record.kind == FileOperationKind::move)
            ItemRelocation::removeFolderIfEffectivelyEmpty(made->destinationPath, made->identity);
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
        RecordedIdentity identity;  // of the item as found now
    };
    // Every item first leaves its name for a hidden one, so names the batch swapped or only
    // re-cased are free when the items take them back. Which items leave, and their hidden names,
    // are settled before the first rename, so that the journal knows them all.
    std::vector<StagedUndo> planned;
    for (auto pair = record.pairs.rbegin(); pair != record.pairs.rend(); ++pair) {
        const auto& current = pair->destinationPath;
        const auto& former = pair->sourcePath;
        const auto there = RenameJournal::identityAt(AT_FDCWD, current);
        if (!there) {
            report.failures.push_back(failure(current, QuorvexError::sourceNotFound(current)));
            continue;
        }
        // Another item that took the renamed one's name since is not ours to rename (a record
        // from before identities were kept has none, and is taken as it stands).
        if (pair->identity && *there != *pair->identity) {
            report.failures.push_back(failure(current, QuorvexError::underlyingFailure(changedSinceText(current))));
            continue;
        }
        const auto formerFolded = lowercased(former);
        const bool mayStage = formerFolded == lowercased(current) || busy.contains(formerFolded) || !itemExists(former);
        if (!mayStage) {
            report.failures.push_back(failure(current, QuorvexError::undoDestinationOccupied(former)));
            continue;
        }
        planned.push_back({*pair, (fs::path(FilePath::parent(current)) / temporaryUndoName()).native(), *there});
    }
    if (planned.empty()) return report;

    std::vector<RenameJournal::Entry> entries;
    entries.reserve(planned.size());
    for (const auto& item : planned)
        entries.push_back({item.pair.destinationPath, item.tempURL, item.pair.sourcePath, item.identity});
    RenameJournal journal(historyRepository, RenameJournal::Kind::undo, record.id, entries);

    std::vector<const StagedUndo*> staged;
    for (const auto& item : planned) {
        const auto& current = item.pair.destinationPath;
        if (const int error = FileMove::moveNoReplace(current, item.tempURL)) {
            report.failures.push_back(failure(current, QuorvexError::underlyingFailure(describe(error))));
            continue;
        }
        RenameJournal::noteRename();
        staged.push_back(&item);
    }
    journal.enterSecondPhase();

    for (const auto* item : staged) {
        const int error = FileMove::moveNoReplace(item->tempURL, item->pair.sourcePath);
        if (error == 0) {
            RenameJournal::noteRename();
            ++report.restoredCount;
            continue;
        }
        auto message = describe(error);
        if (const int back = FileMove::moveNoReplace(item->tempURL, item->pair.destinationPath)) {
            Log::error("services", "an undone rename stays at " + item->tempURL + ": " + describe(back));
            message += "; the item is kept as " + item->tempURL;
        }
        report.failures.push_back(failure(item->pair.destinationPath, QuorvexError::underlyingFailure(message)));
    }
    if (report.restoredCount > 0) markUndone(report.recordId);
    journal.finish();
    return report;
}

void UndoOperationService::markUndone(const Uuid& recordId) const
{
    try {
        historyRepository.markUndone(recordId);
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
