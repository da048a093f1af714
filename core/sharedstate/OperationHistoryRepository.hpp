#pragma once

#include "core/model/FileOperationRecord.hpp"
#include "core/sharedstate/CoordinatedJSONStore.hpp"
#include "core/sharedstate/SharedContainerStore.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorvex {

// The operation history, newest first, as "history.json" in the shared folder. Every write
// mirrors whether anything can be undone and posts "stateChanged".
//
// A record that no longer decodes is skipped, not allowed to blank out the whole history, and
// every change reads and writes the file under one exclusive lock, so that two programs
// appending at once both keep their records. A change writes the records it leaves alone back as
// the text they were stored as, so that a history holding a record of thousands of pairs costs
// little to change; the text last read or written in this process is remembered with what each
// record in it is, and a file that still reads the same, byte for byte, is not decoded again.
struct OperationHistoryRepository {
    SharedContainerStore container;
    CoordinatedJSONStore jsonStore;

    explicit OperationHistoryRepository(SharedContainerStore container, CoordinatedJSONStore jsonStore = {})
        : container(std::move(container)), jsonStore(jsonStore)
    {
    }

    // The records that decode, newest first; empty when the file is missing or is no JSON list.
    // Never writes.
    [[nodiscard]] std::vector<FileOperationRecord> loadAll() const;
    // The same records, and whether they are those an earlier read decoded from the same stored
    // text: a history of thousands of moved items is far slower to decode than to read, and most
    // reads find the file as this process last read it. Another program's change is always read.
    struct Loaded {
        std::vector<FileOperationRecord> records;
        bool remembered = false;
    };
    [[nodiscard]] Loaded load() const;
    // The same, shared with what this process remembers of the file: a holder of a history of
    // many megabytes keeps it without a copy of its own. Never null.
    using SharedRecords = std::shared_ptr<const std::vector<FileOperationRecord>>;
    struct SharedLoaded {
        SharedRecords records;
        bool remembered = false;
    };
    [[nodiscard]] SharedLoaded loadShared() const;
    [[nodiscard]] std::optional<FileOperationRecord> latestUndoable() const;

    // The changes below throw when the file cannot be written, and also when an existing history
    // cannot be read at all (rather than write over records they could not see); a history that
    // is no JSON at all is replaced.

    // A record's text as the history stores it, made ahead of its `append` (render): an operation
    // of many thousands of items can make it on another thread while it still moves them, and the
    // append then neither makes nor copies it.
    class RenderedRecord {
    private:
        friend struct OperationHistoryRepository;
        RenderedRecord(const FileOperationRecord& record, std::size_t room);
        Uuid id_;
        bool canUndo_ = false;
        std::string text_;  // the opening of the history's list, then the record's
    };
    // With room for the records stored now, so that the append does not copy it.
    [[nodiscard]] RenderedRecord render(const FileOperationRecord& record) const;

    // Puts the record first and keeps at most `maxEntries` (a negative limit counts as 0).
    void append(const FileOperationRecord& record, std::int64_t maxEntries) const;
    void append(RenderedRecord record, std::int64_t maxEntries) const;
    // The records as an append of `record` leaves them in the file, for a holder of what the file
    // holds (the dates in whole seconds, as the file keeps them); older records a large one makes
    // room for are the file's alone.
    static void putFirst(std::vector<FileOperationRecord>& records, const FileOperationRecord& record,
                         std::int64_t maxEntries);
    // Marks the first record with the id undone; with no such record nothing is written or posted.
    void markUndone(const Uuid& id) const;
    // Puts `record` in the place of the first record with its id; with no such record nothing is
    // written or posted.
    void replace(const FileOperationRecord& record) const;
    void clearAll() const;

    // An operation that can be undone is made known before its first item moves, and ends once
    // its record is written. One that ended without its record (no room for it, a crash) leaves
    // its mark: "undo the latest" then reaches no record from before it, also after a restart.
    struct UndoBarrier {
        // The newest record when the operation began; none when the history held none.
        std::optional<Uuid> newestBefore;
        // The mark could not be read: any record may be from before the operation.
        bool hidesAll = false;
        bool operator==(const UndoBarrier&) const = default;
    };
    // Throws when the mark cannot be written while a record could be undone: the operation must
    // then not begin. A mark an earlier operation left stays as it is (it hides more). The mark's file, once made, is
    // rewritten in place, so it is made also when the disk has no free inode or block left.
    void beginOperation(const Uuid& operation) const;
    // Once the operation's record is written, or when nothing of it was done. Never throws.
    void endOperation(const Uuid& operation) const;
    // The file of the mark, beside the history.
    [[nodiscard]] std::filesystem::path intentFileURL() const
    {
        return container.rootDirectory / "history_intent.json";
    }
    // The mark an operation left, if any. Never throws.
    [[nodiscard]] std::optional<UndoBarrier> undoBarrier() const;
    // How many of `records` (newest first) are newer than the operation that left `barrier`.
    [[nodiscard]] static std::size_t countNewerThan(const std::vector<FileOperationRecord>& records,
                                                    const std::optional<UndoBarrier>& barrier);

    // Whether the history holds an undoable record, else what the mirror last said (when mirrored).
    [[nodiscard]] bool hasUndoableMove() const;

    // How many times this process read the history (load, loadAll), for tests that count reads.
    [[nodiscard]] static std::uint64_t readCount();

private:
    // How many records an append keeps at most.
    [[nodiscard]] static std::size_t entriesKept(std::int64_t maxEntries);
    void keepIntentFile() const;
    static inline std::atomic<std::uint64_t> reads{0};
};

}  // namespace quorvex
