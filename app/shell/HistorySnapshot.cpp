#include "app/shell/HistorySnapshot.hpp"

#include "core/sharedstate/DecodedFileMemo.hpp"
#include "platform/FileCoordination.hpp"

#include <memory>
#include <optional>
#include <utility>

namespace quorvex {

HistorySnapshot HistorySnapshot::read(const OperationHistoryRepository& history)
{
    static DecodedFileMemo<std::vector<FileOperationRecord>> decoded;
    const auto file = history.container.historyFileURL();
    // Held across the reads so that the repository's own read cannot give up on a locked folder
    // and leave an empty list remembered for the bytes.
    const auto patience = history.jsonStore.lockPatience;
    const auto lock = patience ? std::make_unique<CoordinationLock>(file, CoordinationLock::Mode::reading, *patience)
                               : std::make_unique<CoordinationLock>(file, CoordinationLock::Mode::reading);
    if (lock->timedOut()) return HistorySnapshot{history.loadAll(), false};
    auto read = decoded.read(file, [&] { return std::optional(history.loadAll()); });
    return HistorySnapshot{std::move(*read.value), read.remembered};
}

}  // namespace quorvex
