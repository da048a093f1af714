#pragma once

#include "core/base/Clock.hpp"
#include "core/base/QuorvexError.hpp"
#include "core/model/TransferOperationMode.hpp"
#include "core/model/TransferRecords.hpp"
#include "core/transfer/TransferControlHandle.hpp"
#include "platform/Uuid.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quorvex {

// The live progress of one running transfer, fed by every thread of the engine and turned into
// snapshots on request. Every operation takes the record's lock for its duration and nothing
// else; none calls out while holding it, so a caller makes the snapshot here and hands it to
// its progress callback afterwards. Updates naming an entry by index leave the entries alone
// when the index is outside them.
class TelemetryState {
public:
    // Starts in `scanning` at the clock's present moment. files: one entry per top-level item,
    // in source order.
    TelemetryState(Uuid transferId, TransferOperationMode mode, std::string destinationDirectory,
                   std::vector<TransferFileProgress> files, Clock clock = Clock::system());
    TelemetryState(const TelemetryState&) = delete;
    TelemetryState& operator=(const TelemetryState&) = delete;

    // A scan tick: items found and bytes counted since the last tick.
    void addScanProgress(int itemsDelta, std::int64_t bytesDelta, const std::string& activeName);
    // True at most once per 0.08 s; the first call always passes.
    [[nodiscard]] bool shouldEmitThrottledUpdate();
    void updateFileTotalBytes(std::size_t index, std::int64_t totalBytes);
    // The scan's exact byte total replaces the ticks'; the transfer proper starts now.
    void finishScanning(std::int64_t totalBytes, int discoveredFilesCount);
    // Absent counts leave their counter alone. Entering `transferring` restarts the measured
    // time, so scanning and folder preparation count neither for the average nor the first sample.
    void updatePhase(TransferPhase phase, const std::string& activeName, std::optional<int> preparedCount,
                     std::optional<int> totalItems);
    void updateFileDestination(std::size_t index, const std::string& destinationPath, TransferFileState state);
    // Bytes count for the whole transfer and, when fileIndex names an entry, for that entry.
    void addTransferredBytes(std::int64_t delta, std::size_t fileIndex);
    void incrementCompletedNestedFiles(int count, const std::string& fileName);
    void markFileCompleted(std::size_t index, bool usedFastPath, bool verified,
                           const std::optional<std::string>& sha256Hex);
    // One failed row per failure, sized from the file when it can be read. describe gives the
    // row's error text; it runs before the lock is taken.
    void appendNestedFailureEntries(const std::vector<MoveItemFailure>& failures,
                                    const std::function<std::string(const QuorvexError&)>& describe);
    // Rows not yet finished become cancelled; finished, skipped and failed rows stay.
    void markAllPendingCancelled();

    // The fields the engine sets directly while it works.
    void setActiveFile(const std::string& name, bool isDownloadingFromCloud);
    void setDownloadingFromCloud(bool isDownloadingFromCloud);
    // The entry is being verified; the current file becomes its name and no cloud wait is shown.
    void markFileVerifying(std::size_t index);
    void markFileSkipped(std::size_t index);
    // `error` is the failure (for a folder, its first item's, with `nestedFailureCount` items failed).
    void markFileFailed(std::size_t index, const std::string& errorMessage,
                        std::optional<CloudUnavailableReason> cloudReason,
                        std::optional<QuorvexError> error = std::nullopt, int nestedFailureCount = 0);

    // Paused, finished and cancelled as the transfer's run state says.
    [[nodiscard]] TransferProgressSnapshot snapshot(const TransferControlHandle& control);

private:
    [[nodiscard]] TransferFileProgress* entry(std::size_t index);

    std::mutex lock_;  // guards every field below
    Clock clock_;
    Uuid transferId_;
    TransferOperationMode mode_;
    std::string destinationDirectory_;
    std::int64_t totalBytes_ = 0;
    Clock::TimePoint transferStartTime_;
    std::vector<TransferFileProgress> files_;
    std::int64_t transferredBytes_ = 0;
    std::string currentFileName_;
    bool isDownloadingFromCloud_ = false;
    TransferPhase phase_ = TransferPhase::scanning;
    int discoveredItemsCount_ = 0;
    int preparedItemsCount_ = 0;
    // Absent until the throttle first lets an update through.
    std::optional<Clock::TimePoint> lastEmitTime_;
    Clock::TimePoint lastProgressTime_;
    Clock::TimePoint lastSampleTime_;
    std::int64_t lastSampleBytes_ = 0;
    double smoothedBytesPerSecond_ = 0;
    // MiB/s, oldest first.
    std::vector<double> speedHistoryMBps_;
    bool usedFastPath_ = false;
};

}  // namespace quorvex
