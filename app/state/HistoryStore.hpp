#pragma once

#include "core/model/FileOperationRecord.hpp"
#include "core/sharedstate/OperationHistoryRepository.hpp"
#include "core/sharedstate/StateFileWrites.hpp"

#include <QObject>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace quorvex {

// The one owner of the operation history in the application: holds the records, newest first,
// as last read, with what this program wrote since, and says when they changed. The services
// write the file and hand back the record they wrote; the store takes that record rather than
// read the file again, which it reads only when the channel announces a change (the
// coordinator's reload), and then only when another program changed it. Main thread only.
class HistoryStore : public QObject {
    Q_OBJECT

public:
    explicit HistoryStore(OperationHistoryRepository repository, QObject* parent = nullptr);

    // Valid until the next change, which frees them: a caller that changes the history, or lets
    // the event loop run, before it is done reading holds shared() instead.
    [[nodiscard]] const std::vector<FileOperationRecord>& records() const { return *records_; }
    // The same records, never changed, for a holder that keeps them past the next change (shared,
    // never copied).
    [[nodiscard]] const OperationHistoryRepository::SharedRecords& shared() const { return records_; }
    [[nodiscard]] const OperationHistoryRepository& repository() const { return repository_; }

    // A record a service wrote: first, with at most `maxEntries` kept, as the file keeps them.
    void add(const FileOperationRecord& record, std::int64_t maxEntries);
    // A record a service marked undone.
    void markUndone(const Uuid& id);
    // Empties the file and the records held; the records are gone from view even when the file
    // could not be written, and then this throws what the write threw.
    void clear();
    // The records read on a change notice. Records equal to those held are taken without a
    // signal, so that the store shares what the repository remembers rather than keep a copy.
    void set(std::vector<FileOperationRecord> records);
    void set(OperationHistoryRepository::SharedRecords records);
    // The mark an operation left without its record, as last read: "undo the latest" reaches
    // nothing from before it.
    [[nodiscard]] const std::optional<OperationHistoryRepository::UndoBarrier>& undoBarrier() const
    {
        return undoBarrier_;
    }
    void setUndoBarrier(std::optional<OperationHistoryRepository::UndoBarrier> barrier);
    // The file as this store last read it, followed through what this program wrote since: a
    // change notice that finds it so needs no read.
    [[nodiscard]] const KnownStateFile& knownFile() const { return known_; }
    void know(const std::optional<StateFileIdentity>& identity) { known_.identity = identity; }
    // This program wrote what the store was not handed (what an undo left to do, the mark of an
    // operation without its record): the file is read again.
    void forget();

signals:
    void changed();
    // The file must be read: the owner reloads.
    void needsReading();

private:
    OperationHistoryRepository repository_;
    OperationHistoryRepository::SharedRecords records_ = std::make_shared<const std::vector<FileOperationRecord>>();
    std::optional<OperationHistoryRepository::UndoBarrier> undoBarrier_;
    KnownStateFile known_;
};

}  // namespace quorvex
