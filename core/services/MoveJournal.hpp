#pragma once

#include "core/base/TestSeam.hpp"
#include "core/model/FileOperationRecord.hpp"
#include "core/sharedstate/OperationHistoryRepository.hpp"
#include "platform/Uuid.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quorvex {

// What a run that moves the user's items by plain renames (grouping, flattening, organizing, and
// the undo of a move or an organize) has done so far, written beside the history as it goes.
// Every item stands under a visible name at every moment of such a run, but a run that is killed
// never writes its history record: the next start (`recoverInterrupted`) writes it from the
// journal, so that the moves can be seen and undone, or, for an undo, marks the record undone
// when anything came back.
//
// One line per step, each with a checksum of its own, written into a shared mapping of the file
// (no system call per item): a journal cut short or damaged still gives every intact line. One whose first line cannot
// be read is set aside, never deleted. A run holds its journal locked while it lives; recovery leaves a locked journal
// alone. An item's line names its paths below the run's destination folder, where they lie there.
class MoveJournal {
public:
    // The journal of a run that will append `record` (its kind, id, destination folder; the pairs
    // come one by one) with the history limit `maxHistoryEntries`.
    MoveJournal(const OperationHistoryRepository& history, const FileOperationRecord& record,
                std::int64_t maxHistoryEntries);
    // The journal of the undo of the record `undoneRecordId`.
    MoveJournal(const OperationHistoryRepository& history, const Uuid& undoneRecordId);
    // Without `finish()` the journal stays for the next start.
    ~MoveJournal();
    MoveJournal(const MoveJournal&) = delete;
    MoveJournal& operator=(const MoveJournal&) = delete;

    // One item moved (or one folder made, as its marker pair).
    void noteMoved(const MovedItemPair& pair);
    // The same told by its parts, the paths standardized.
    void noteMoved(std::string_view sourcePath, std::string_view destinationPath, bool wasRenamedForConflict,
                   const std::optional<RecordedIdentity>& identity);
    // One more item moved that the journal need not list (an undo tells enough by its first).
    void noteMovedUnlisted();
    // One folder removed, as it was.
    void noteRemoved(const RemovedFolder& folder);
    // Items left where they were, all told so far.
    void noteSkipped(std::int64_t skippedCount);
    // The run has written its history record (or has nothing to record): the journal goes.
    void finish();

    // Writes what the journals of killed runs say into the history. Never throws; what it did goes
    // to the log.
    static void recoverInterrupted(const OperationHistoryRepository& history);

    // Test seam: runs after each step a journalled run notes (a forked child ends itself there to
    // play a run that is killed).
    static TestSeam<> afterEachStep;

private:
    MoveJournal(const OperationHistoryRepository& history, const std::string& header);
    void writeLine(std::string_view text);
    void stop(const std::string& why);
    void unmap();

    std::filesystem::path file_;
    int descriptor_ = -1;  // -1 when no journal could be written
    char* map_ = nullptr;  // the file mapped, or null when lines are written with write(2)
    std::size_t mapped_ = 0;
    std::size_t used_ = 0;
    std::string base_;  // the destination folder with its slash; its items' lines name them below it
};

}  // namespace quorvex
