#pragma once

#include "core/base/Clock.hpp"
#include "core/model/ConflictPrompt.hpp"
#include "core/model/TransferOperationMode.hpp"
#include "core/model/TransferRecords.hpp"
#include "core/model/TransferRequest.hpp"
#include "core/sharedstate/OperationHistoryRepository.hpp"
#include "core/sharedstate/SecurityBookmarkManager.hpp"
#include "core/transfer/BufferedFileCopier.hpp"
#include "core/transfer/CutClipboardService.hpp"
#include "core/transfer/TopLevelItemTransfer.hpp"
#include "core/transfer/TransferControlHandle.hpp"
#include "core/transfer/TransferPreflight.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace quorvex {

// The copy and move engine behind every paste. Built once and kept for the program's life; it
// holds no state between calls, so any number of transfers may run at once on different threads.
struct HighSpeedTransferEngine {
    CutClipboardService clipboardService;
    OperationHistoryRepository historyRepository;
    SecurityBookmarkManager bookmarkManager;
    BufferedFileCopier copier;
    // Times the transfer, its progress and its waits for cloud-only items; tests put a fake here.
    Clock clock = Clock::system();

    HighSpeedTransferEngine(CutClipboardService clipboardService, OperationHistoryRepository historyRepository,
                            SecurityBookmarkManager bookmarkManager, BufferedFileCopier copier = {},
                            Clock clock = Clock::system());

    // Runs one whole transfer on the calling thread and its own workers: checks the destination,
    // scans, checks the free space, transfers every item, writes the history record and updates
    // the cut session. Per-item problems are failures in the summary; a cancellation (the handle,
    // a conflict answer, a cloud wait) returns a summary with wasCancelled and leaves the cut
    // session alone.
    //
    // Throws QuorvexException destinationNotDirectory before anything is reported, and
    // insufficientDiskSpace after the scan (with one finished snapshot reported first); in both
    // cases nothing has been moved or copied. The callbacks run on the engine's threads, never
    // under a lock of the engine, and may block.
    TransferExecutionSummary execute(const TransferRequest& request, TransferControlHandle& control,
                                     const TransferConflictPromptHandler& conflictHandler,
                                     const TransferProgressHandler& onProgress) const;

    // The questions asked before a transfer runs (see TransferPreflight).
    [[nodiscard]] TransferSizeEstimate estimateTotalBytes(const std::vector<std::filesystem::path>& urls,
                                                          const std::vector<std::string>& excludedPatterns) const;
    [[nodiscard]] bool shouldShowProgressImmediately(const TransferRequest& request, std::int64_t thresholdBytes,
                                                     bool verifyByDefault) const;
    [[nodiscard]] static bool isSameVolume(const std::filesystem::path& a, const std::filesystem::path& b);
};

}  // namespace quorvex
