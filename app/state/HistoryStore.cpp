/*
 * Holds the history as an immutable, shared list and replaces it whole on each edit. add and
 * markUndone copy the list, change the copy and hand it to set, whose pointer overload swaps it in
 * and emits changed() when the content differs. A reader that kept the old pointer goes on with an
 * unchanged list.
 */
#include "app/state/HistoryStore.hpp"

#include "core/sharedstate/StateFolderThread.hpp"

#include <algorithm>
#include <utility>

namespace quorvex {

// known_ takes its path from the member repository_, which is declared before it and so already
// built; the parameter has been moved from by then.
HistoryStore::HistoryStore(OperationHistoryRepository repository, QObject* parent)
    : QObject(parent), repository_(std::move(repository)), known_(repository_.container.historyFileURL())
{
}

void HistoryStore::forget()
{
    known_.identity.reset();
    emit needsReading();
}

void HistoryStore::add(const FileOperationRecord& record, std::int64_t maxEntries)
{
    auto records = *records_;
    OperationHistoryRepository::putFirst(records, record, maxEntries);
    set(std::move(records));
}

void HistoryStore::markUndone(const Uuid& id)
{
    auto records = *records_;
    const auto found = std::find_if(records.begin(), records.end(),
                                    [&](const FileOperationRecord& record) { return record.id == id; });
    // An unknown id ends here, with no copy swapped in and no signal.
    if (found == records.end()) return;
    found->isUndone = true;
    set(std::move(records));
}

void HistoryStore::clear()
{
    try {
        // On the state's own thread: the loop never waits long on the disk.
        StateFolderThread::run([repository = repository_] { repository.clearAll(); });
    } catch (...) {
        set(std::vector<FileOperationRecord>{});
        // The undo barrier keeps its value on this path: only a clearAll that returned reaches the
        // reset below.
        throw;
    }
    undoBarrier_.reset();
    set(std::vector<FileOperationRecord>{});
}

void HistoryStore::setUndoBarrier(std::optional<OperationHistoryRepository::UndoBarrier> barrier)
{
    if (barrier == undoBarrier_) return;
    undoBarrier_ = barrier;
    emit changed();
}

void HistoryStore::set(std::vector<FileOperationRecord> records)
{
    if (records == *records_) return;
    set(std::make_shared<const std::vector<FileOperationRecord>>(std::move(records)));
}

void HistoryStore::set(OperationHistoryRepository::SharedRecords records)
{
    if (records == nullptr || records == records_) return;
    // Compared before the move, which lets go of the old list.
    const bool changed = *records != *records_;
    records_ = std::move(records);
    if (changed) emit this->changed();
}

}  // namespace quorvex
