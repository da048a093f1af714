#pragma once

#include "core/base/TestSeam.hpp"
#include "core/model/FileOperationRecord.hpp"
#include "core/services/JournalFile.hpp"
#include "core/sharedstate/OperationHistoryRepository.hpp"
#include "platform/FileMove.hpp"
#include "platform/Uuid.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex {

// What a run that moves the user's items by plain renames (grouping, flattening, organizing, and
// the undo of a move or an organize) is about to do, written beside the history (JournalFile) as
// it goes. Every item stands under a visible name at every moment of such a run, but a run that
// is killed never writes its history record: the next start (JournalRecovery) writes it from the
// journal and what it finds on disk, so that the moves can be seen and undone, or, for an undo,
// leaves a record of what is still to undo.
//
// An item is noted before it moves, so that a kill between the move and the note never loses
// it; recovery looks where each went by its identity. Steps are written into a shared mapping of
// the file (no system call per item): a kill leaves them all. A run holds its journal locked
// while it lives; recovery leaves a locked journal alone.
class MoveJournal {
public:
    // The journal of a run that will append `record` (its kind, id, destination folder; the pairs
    // come one by one) with the history limit `maxHistoryEntries`; `folders` are those the run
    // touches, as opened for it. A run that knows what it will move names each item in `planned`,
    // and the folders it made for them before the journal began in `made`.
    MoveJournal(const OperationHistoryRepository& history, const FileOperationRecord& record,
                std::int64_t maxHistoryEntries, std::vector<JournalFile::Folder> folders,
                std::vector<JournalFile::Move> planned = {}, std::vector<JournalFile::Folder> made = {});
    // The same with the `plannedCount` items it will move handed over one at a time, several
    // times each: neither a list of them nor a whole copy of the journal's header is held.
    MoveJournal(const OperationHistoryRepository& history, const FileOperationRecord& record,
                std::int64_t maxHistoryEntries, std::vector<JournalFile::Folder> folders, std::size_t plannedCount,
                const JournalFile::MoveAt& plannedAt, std::vector<JournalFile::Folder> made);
    // A journal whose file is made and its room reserved now, and whose header begin() writes: a
    // run that makes a folder before it can name it learns first whether a journal can be kept.
    explicit MoveJournal(const OperationHistoryRepository& history);
    // The header of a journal made so, as the first constructor writes it.
    void begin(const FileOperationRecord& record, std::int64_t maxHistoryEntries,
               std::vector<JournalFile::Folder> folders, std::vector<JournalFile::Move> planned,
               std::vector<JournalFile::Folder> made);
    // The journal of the undo of the record `undoneRecordId`, whose items lie in `folders`; `made`
    // names, without identity, the folders the record removed that are missing now, which the undo
    // may make again: a journal cut before its notes of them still tells them.
    MoveJournal(const OperationHistoryRepository& history, const Uuid& undoneRecordId,
                std::vector<JournalFile::Folder> folders, std::vector<JournalFile::Folder> made = {});
    // Without `finish()` the journal stays for the next start.
    ~MoveJournal();
    MoveJournal(const MoveJournal&) = delete;
    MoveJournal& operator=(const MoveJournal&) = delete;

    // One item about to move from `source` to `destination` (or a numbered name beside it), the
    // paths standardized; `identity` is the item's before the move.
    void noteMoving(std::string_view source, std::string_view destination,
                    const std::optional<RecordedIdentity>& identity, bool isFolder = false);
    // One folder the run made, as it is.
    void noteMadeFolder(std::string_view path, const std::optional<RecordedIdentity>& identity);
    // One folder removed, as it was.
    void noteRemoved(const RemovedFolder& folder);
    // Items left where they were, all told so far.
    void noteSkipped(std::int64_t skippedCount);
    // The run has written its history record (or has nothing to record): the journal goes.
    void finish();

    // Where the journals lie beside the history: "moves-<UUID>.journal".
    struct FileNames {
        static constexpr std::string_view prefix = "moves-";
        static constexpr std::string_view end = ".journal";
    };

    // Test seam: runs after each change of the disk a journalled run makes (a forked child ends
    // itself there to play a run that is killed).
    static TestSeam<> afterEachStep;
    // Called by the runs after each item moved, folder made or folder removed.
    static void noteStep() { afterEachStep(); }

private:
    MoveJournal(const OperationHistoryRepository& history, const JournalFile::Header& header,
                std::size_t plannedCount = 0, const JournalFile::MoveAt& plannedAt = {});
    void reserve();
    void writeStart(const JournalFile::Header& header, std::size_t plannedCount, const JournalFile::MoveAt& plannedAt);
    void write(std::string_view text);
    void stop(const std::string& why);
    void unmap();

    std::filesystem::path file_;
    int descriptor_ = -1;  // -1 when no journal could be written
    char* map_ = nullptr;  // the file mapped, or null when steps are written with write(2)
    std::size_t mapped_ = 0;
    std::size_t used_ = 0;
    std::string step_;    // the step being written, its buffer reused
    bool begun_ = false;  // its header was written
    std::optional<FileMove::ScopedPlaceholderDate> placeholders_;
};

}  // namespace quorvex
