#pragma once

#include "core/base/QuorvexError.hpp"
#include "core/model/FileOperationRecord.hpp"
#include "core/model/TransferPreferences.hpp"
#include "core/model/TransferRecords.hpp"
#include "core/sharedstate/OperationHistoryRepository.hpp"
#include "core/sharedstate/SecurityBookmarkManager.hpp"
#include "core/transfer/CutClipboardService.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorvex {

// What one run of the move service did.
struct MoveExecutionReport {
    // The history entry written for the run; absent when nothing moved or it could not be written.
    std::optional<FileOperationRecord> record;
    std::vector<MovedItemPair> movedPairs;
    std::vector<std::string> skippedPaths;
    std::vector<MoveItemFailure> failures;
    // The items moved, but the history could not be written.
    std::optional<QuorvexError> historyError;
    // A paste moved its items but could not update the cut session afterwards: the session
    // still lists what this report says was moved or skipped.
    std::optional<QuorvexError> sessionUpdateError;

    [[nodiscard]] int movedCount() const { return static_cast<int>(movedPairs.size()); }
    [[nodiscard]] bool hasFailures() const { return !failures.empty(); }

    bool operator==(const MoveExecutionReport&) const = default;
};

// Moves items into a folder one after another on the calling thread: the conflict strategy is
// applied without asking, an item on another volume is copied and then removed, and the whole
// run gets one history entry. No progress, pause or verification; the transfer engine does that
// for the pastes the user starts.
struct FileMoveService {
    CutClipboardService clipboardService;
    OperationHistoryRepository historyRepository;
    SecurityBookmarkManager bookmarkManager;

    FileMoveService(CutClipboardService clipboardService, OperationHistoryRepository historyRepository,
                    SecurityBookmarkManager bookmarkManager)
        : clipboardService(std::move(clipboardService)), historyRepository(std::move(historyRepository)),
          bookmarkManager(std::move(bookmarkManager))
    {
    }

    // Moves the staged items, in session order, whatever the session's mode. With
    // `clearAfterPaste`, the session is emptied, or, when some items failed, only the moved and
    // skipped ones leave it. Throws QuorvexException emptyCutQueue for an empty session,
    // destinationNotDirectory, and the errors of opening the security scope; every problem of one
    // item ends up in the report, and so does a failed history or session update.
    MoveExecutionReport pasteCutItems(const std::filesystem::path& destination, ConflictResolutionStrategy strategy,
                                      bool clearAfterPaste, std::int64_t maxHistoryEntries = 50) const;

    // The same move for any items; the cut session is not touched.
    MoveExecutionReport moveItems(const std::vector<std::filesystem::path>& sources,
                                  const std::filesystem::path& destination, ConflictResolutionStrategy strategy,
                                  std::int64_t maxHistoryEntries = 50) const;

    // `folder`/`name` when nothing is there, else the first free "base (n).ext" from n = 2
    // (UniqueNames).
    [[nodiscard]] static std::filesystem::path uniqueDestinationURL(const std::string& name,
                                                                    const std::filesystem::path& folder,
                                                                    bool isDirectory);

private:
    [[nodiscard]] MoveExecutionReport run(const std::vector<std::filesystem::path>& sources,
                                          const std::filesystem::path& destination, ConflictResolutionStrategy strategy,
                                          std::int64_t maxHistoryEntries, bool trimCutSession) const;
    [[nodiscard]] MoveExecutionReport moveBatch(const std::vector<std::filesystem::path>& sources,
                                                const std::string& destinationPath,
                                                ConflictResolutionStrategy strategy) const;
};

}  // namespace quorvex
