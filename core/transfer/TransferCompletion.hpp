#pragma once

#include "core/base/QuorvexError.hpp"
#include "core/base/TestSeam.hpp"
#include "core/model/FileOperationRecord.hpp"
#include "core/sharedstate/OperationHistoryRepository.hpp"
#include "core/transfer/CutClipboardService.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvex {

// How the cut session follows a finished run.
enum class CutSessionUpdate {
    none,           // left as it is
    removeSettled,  // the moved and the skipped items leave it; failed ones and later ones stay
    clear,          // emptied
};

// What follows once the items of a transfer or a move are in place: the history entry (or the
// undone record marked) and the cut session trimmed. The files are where they are whatever
// fails here, so a failure is reported, never thrown. Shared by the engine and the move service.
namespace TransferCompletion {

struct Run {
    FileOperationKind kind = FileOperationKind::move;
    std::string destinationPath;
    const std::vector<MovedItemPair>& completedPairs;
    const std::vector<std::string>& skippedPaths;
    // An undo marks this record undone instead of writing one.
    std::optional<Uuid> undoneRecordID;
    std::int64_t maxHistoryEntries = 50;
    CutSessionUpdate sessionUpdate = CutSessionUpdate::none;
    // The mark made before the first item moved (OperationHistoryRepository::beginOperation),
    // ended once the record is written or when nothing was done.
    std::optional<Uuid> intent;
};

struct Outcome {
    // Only a record that was written.
    std::optional<FileOperationRecord> record;
    std::optional<QuorvexError> historyError;
    // The cut session as the run left it; absent when the run did not write it.
    std::optional<CutSession> session;
    std::optional<QuorvexError> sessionUpdateError;
};

// Where a test kills a run whose items are placed and whose record is not written yet.
extern TestSeam<> beforeRecording;

// Nothing goes to the history when nothing was placed.
[[nodiscard]] Outcome finish(const OperationHistoryRepository& history, const CutClipboardService& clipboard,
                             const Run& run);

}  // namespace TransferCompletion

}  // namespace quorvex
