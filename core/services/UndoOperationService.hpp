#pragma once

#include "core/model/FileOperationRecord.hpp"
#include "core/model/TransferRecords.hpp"
#include "core/sharedstate/OperationHistoryRepository.hpp"
#include "core/sharedstate/SecurityBookmarkManager.hpp"
#include "platform/Executor.hpp"
#include "platform/Uuid.hpp"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorvex {

class IdentitiesReadAhead;

// What one undo brought back.
struct UndoExecutionReport {
    Uuid recordId;
    int restoredCount = 0;
    // Each one names the item's current path.
    std::vector<MoveItemFailure> failures;
    // Why the record could not be marked undone: it is still offered, and must not be undone again.
    std::optional<QuorvexError> historyError;

    [[nodiscard]] bool isFullSuccess() const { return failures.empty(); }

    bool operator==(const UndoExecutionReport&) const = default;
};

// The undo of a move whose items now lie on another volume than the folders they came from,
// handed to the transfer engine: the items where they are now, latest moved first, and the
// folder each goes back to.
struct CrossVolumeUndoPlan {
    Uuid recordId;
    std::vector<std::filesystem::path> sourceURLs;
    std::filesystem::path primaryDestinationDirectory;
    std::map<std::string, std::filesystem::path> explicitDestinationDirectoriesBySourcePath;

    bool operator==(const CrossVolumeUndoPlan&) const = default;
};

// Reverses what the history recorded: moves (grouping, flattening, pastes) and organizing go back
// where they came from, a batch rename gets its former names again. Synchronous; the caller runs
// it off the main thread. Nothing is ever moved over another item: an item whose former place is
// taken stays and is reported.
struct UndoOperationService {
    OperationHistoryRepository historyRepository;
    SecurityBookmarkManager bookmarkManager;
    // Runs what an undo does beside its moves (identities read ahead, the history's mark).
    Executor executor = threadPerWork();

    // The application builds its one instance at start-up: a batch rename, a run that moved items
    // (grouping, flattening, organizing) or an undo that was cut short is recovered then
    // (JournalRecovery::recoverInterrupted).
    UndoOperationService(OperationHistoryRepository historyRepository, SecurityBookmarkManager bookmarkManager);

    // Throws QuorvexException nothingToUndo when the record cannot be undone, and whatever opening
    // the security scope throws (then nothing moved). Marks the record undone when anything came
    // back; per-item problems are in the report. An item that another item has replaced at its
    // place since (its recorded identity differs: another inode, or the same inode born anew) is
    // left alone and reported as changed since. Folders a flatten removed come back with their
    // recorded mode, owner (where permitted) and dates.
    UndoExecutionReport undo(const FileOperationRecord& record) const;

    // The newest undoable record of the history; nothingToUndo when there is none.
    UndoExecutionReport undoLatest() const;

    // Absent unless the record is an undoable move whose every item is still where the move put
    // it under its own name, its former place is free and its former folder exists, and at least
    // one item lies on another volume than that folder. Changes nothing.
    [[nodiscard]] std::optional<CrossVolumeUndoPlan> crossVolumeHighSpeedPlan(const FileOperationRecord& record) const;

    // The hidden name an item of a batch rename takes on its way back: "." + a new UUID + the
    // undo's hidden-name suffix (RenameJournal::hiddenNameSuffixes).
    [[nodiscard]] static std::string temporaryUndoName();

private:
    [[nodiscard]] UndoExecutionReport moveBackInPlace(const FileOperationRecord& record,
                                                      IdentitiesReadAhead& ahead) const;
    [[nodiscard]] UndoExecutionReport undoBatchRename(const FileOperationRecord& record) const;
    [[nodiscard]] std::optional<QuorvexError> markUndone(const Uuid& recordId) const;
    // After an undo that brought some of the record's items back and not others: the record keeps
    // those still where the operation put them, to undo later; once none is, it is undone, unless
    // a folder the operation made could not be removed (`stuckFolders`): the record keeps it.
    [[nodiscard]] std::optional<QuorvexError> keepStillToUndo(const FileOperationRecord& record,
                                                              const std::vector<std::string>& stuckFolders = {}) const;
};

}  // namespace quorvex
